// A list box with a check box in front of every entry. ItemCheck is raised
// after every change of a check mark, by the user or by code, before the
// change returns.
#pragma once

#include <QListWidget>

namespace vantile {

class CheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CheckListBox(QWidget* parent = nullptr);

    void Clear();
    // Appends an unchecked entry.
    void AddItem(const QString& text);
    int ListCount() const { return count(); }
    QString List(int index) const;
    bool Checked(int index) const;
    void SetChecked(int index, bool checked);

signals:
    void ItemCheck(int index);

private:
    bool m_filling = false;
};

} // namespace vantile
