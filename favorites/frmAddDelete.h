// The favorites removal dialog: a check list of the favorites, "check all",
// OK to remove the checked ones, Cancel (also Esc) to leave them. It hides
// when closed and stays loaded until the main window unloads it.
#pragma once

#include "favorites/CheckListBox.h"
#include "forms/Form.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <functional>

namespace vantile::forms {
class KeyedCollection;
}

namespace vantile {

class frmAddDelete : public forms::Form {
    Q_OBJECT
public:
    frmAddDelete();

    // Set by the owner before the load: the favorites list that the dialog
    // edits, the window it stays above, and what runs after a removal.
    forms::KeyedCollection* favorites = nullptr;
    std::function<QWidget*()> ownerWindow;
    std::function<void()> onRemoved;

    QLabel* Label1;        // the instruction above the list
    CheckListBox* List1;   // the favorites, each with its check box
    QPushButton* Command1; // checks every entry
    QFrame* Frame1;        // the line above OK and Cancel
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    void List1_ItemCheck(int index);
    void Command1_Click();
    void cmdOK_Click();
    void cmdCancel_Click();

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_Unload(int& Cancel) override;

private:
    void ConnectEvents();
};

} // namespace vantile
