// The main window: drive, folder and file lists on the left, the six-button
// thumbnail page with its scroll bar on the right, the progress bar, the
// cancel and show buttons and the file count below, and two menus.
#pragma once

#include "forms/Form.h"
#include "forms/GraphicalButton.h"
#include "thumbs/ImageList.h"
#include "forms/Lists.h"
#include "forms/MenuArray.h"
#include "forms/PictureBox.h"
#include "forms/ScrollBar.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <array>

namespace vantile {

class frmMain : public forms::Form {
    Q_OBJECT
public:
    frmMain();

    // Controls, named as in the layout; each widget's objectName is its name.
    QFrame* Frame1;                 // the frame that holds the three lists on the left
    forms::DriveListBox* Drive;
    forms::DirListBox* Dir;
    forms::FileListBox* File;
    forms::PictureBox* Picture1;    // the thumbnail page, holding the six buttons
    std::array<forms::GraphicalButton*, 6> Command1; // the page's thumbnail buttons, two a row
    forms::PictureBox* Picture3;    // hidden: the square canvas a thumbnail is drawn on
    forms::PictureBox* Picture2;    // hidden: a thumbnail's source canvas; transparent pixels show its colour
    forms::ScrollBar* VScroll1;     // the thumbnail page's scroll bar
    forms::PictureBox* Picture4;    // the progress bar of a thumbnail run
    QPushButton* cmdCancel;
    QPushButton* cmdShow;
    QLabel* Label1;                 // the count of the folder's pictures
    ImageList ImageList1;           // the thumbnail store, entries numbered from 1

    QMenu* mnuBookMark;
    QAction* mnuBookMark_Add;
    QAction* mnuBookMark_Del;
    QAction* mnuBookMark_1;              // the separator before the favorites
    forms::MenuArray* mnuBookMark_Fold;  // the favorites' entries; element 0, hidden, is the template
    QMenu* mnuHelp;
    QAction* mnuHelp_About;

    // Raised by one at every folder change, so that a long task can tell that
    // the file list it started from has been replaced.
    int folderChanges = 0;
    // Set when the window starts unloading.
    bool closing = false;
    // The folder-change count when the latest build run started. A run that a
    // second run interrupted (from its event-loop pass) finishes on the second
    // run's store when no folder change came after the second run began.
    int latestRunFolder = 0;

    // Drive and folder selection.
    void Drive_Change();
    void Dir_Change();

    // Full-screen viewer: the file list reports a click.
    void File_Click();

    // Thumbnails.
    void cmdShow_Click();
    void cmdCancel_Click();
    void Command1_Click(int index);
    void VScroll1_Change();
    void VScroll1_Scroll();
    void MakeThumbnails();
    void ShowThumbnails();

    // Favorites menu.
    void mnuBookMark_Click();
    void mnuBookMark_Add_Click();
    void mnuBookMark_Del_Click();
    void mnuBookMark_Fold_Click(int index);

    // Help menu.
    void mnuHelp_About_Click();

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    // The constructor's steps.
    void CreateControls();
    void CreateMenus();
    void OpenStartFolder();
    void ConnectEvents();

    // Parts of the thumbnail run and the folder change.
    // Empties and hides every thumbnail button (repainting each at once).
    void ClearThumbnailButtons(bool repaintNow);
    // Fills the progress bar to done / total.
    // Draws the bar to done / total; repaints only when its edge reaches
    // another pixel since `shownEdge`, the edge last shown.
    void ShowProgress(int done, int total, float& shownEdge);
    // Gives the page's scroll bar the range of the store's thumbnails.
    void SetPageRange();
};

} // namespace vantile
