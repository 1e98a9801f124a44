// The drive, folder and file lists. Setting a list's value from code raises
// its change (or click) event before the setter returns. The drive and folder
// lists raise nothing for the value they already have; the file list reports
// every selection set, the one it has included.
#pragma once

#include "forms/FormSeams.h"

#include <QComboBox>
#include <QHash>
#include <QListView>
#include <QListWidget>
#include <QStringList>

class QStringListModel;

namespace vantile::forms {

class DriveListBox : public QComboBox {
    Q_OBJECT
public:
    explicit DriveListBox(QWidget* parent = nullptr);

    // The selected drive, in the list's text form.
    QString drive() const;
    // Selects the drive whose value (or bare root path) is `value`; raises
    // Change when the selection moves. Fails for a drive the list does not hold.
    void setDrive(const QString& value);
    // Re-reads the system's drives, keeping the selection where it can.
    void refreshDrives();
    QList<system::DriveInfo> drives() const { return m_drives; }

signals:
    void Change();

protected:
    void showPopup() override;

private:
    // Makes `drives` the list and its entries (the selection is the caller's).
    void fillItems(const QList<system::DriveInfo>& drives);
    QList<system::DriveInfo> m_drives;
    bool m_filling = false;
};

class DirListBox : public QListWidget {
    Q_OBJECT
public:
    explicit DirListBox(QWidget* parent = nullptr);

    QString path() const { return m_path; }
    // A drive value (as the drive list gives it) shows that drive's current
    // folder; any other absolute path shows that folder. Fails with an Error
    // for a drive or folder that cannot be read. Raises Change when the folder
    // shown changes.
    void setPath(const QString& pathOrDrive);
    // Shows a folder given by path, even one that reads like a drive value
    // (the root "/" of a drive without a name).
    void setFolder(const QString& folder);
    // The folder of entry `row` (the chain from the root, then the subfolders).
    QString entryPath(int row) const;
    // The row of the folder shown, -1 before any.
    int currentFolderRow() const;
    // The text drawn for entry `row`: its name, ending in "..." when the
    // name is too long for the list's width.
    QString shownText(int row) const;
    // How far entries of this level (0 for the root) are indented, in pixels.
    int indentOf(int level) const;

signals:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void openEntry(int row);
    void highlightCurrentFolder();
    bool m_highlightAfterRelease = false;
    void showFolder(const QString& target, const QList<system::DriveInfo>& drives);
    void fill(const QString& folder, const QStringList& subfolders, const QString& driveRoot);
    QString m_path;
    QHash<QString, QString> m_currentByDrive; // drive root -> last folder shown there
};

class FileListBox : public QListView {
    Q_OBJECT
public:
    explicit FileListBox(QWidget* parent = nullptr);

    QString path() const { return m_path; }
    // Re-reads the folder; leaves no selection and raises no Click.
    // Fails with an Error when the folder cannot be read.
    void setPath(const QString& folder);
    QString pattern() const { return m_pattern; }
    void setPattern(const QString& pattern);
    int listCount() const;
    QString list(int index) const;
    // Entry `index` as drawn: elided with "..." when too long for the list.
    QString shownText(int index) const;
    int listIndex() const;
    // Selects entry `index` and raises Click before returning, also when it
    // was selected already; -1 clears the selection and raises nothing.
    void setListIndex(int index);
    // Whether a file name matches the pattern (case-blind).
    bool matches(const QString& name) const;

signals:
    void Click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_path;
    QString m_pattern;
    QStringList m_suffixes;             // "*.ext" patterns, lower-case ".ext"
    QList<QRegularExpression> m_others; // any other wildcard pattern
    QStringListModel* m_model;
    bool m_settingByCode = false;
    bool m_mouseDown = false; // between a press and its release
};

// The files of `folder` whose names `list` matches, sorted case-blind with
// ties broken by the exact name; hidden files left out.
QStringList ReadMatchingFiles(const QString& folder, const FileListBox& list);

} // namespace vantile::forms
