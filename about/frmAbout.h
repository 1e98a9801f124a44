// The About dialog: title, version and legal notice from the version record,
// beside the main window's icon, and a button that opens the home page.
#pragma once

#include "forms/Form.h"

#include <QIcon>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QPushButton;

namespace vantile {

class frmAbout : public forms::Form {
    Q_OBJECT
public:
    frmAbout();

    // The icon shown beside the title: the main window's, set by the owner;
    // without it the application's.
    std::function<QIcon()> ownerIcon;

    QLabel* imgIcon;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QPushButton* cmdHomePage;
    QLabel* labDisclaimer;
    QPushButton* cmdOK;

    void cmdOK_Click();
    void cmdHomePage_Click();

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ConnectEvents();
};

// A number in the format "0#": at least two digits, a leading zero added
// where needed (5 gives "05", 123 gives "123").
QString FormatZeroHash(int number);

// The version label: "バージョン  ", the major number, "." and the minor number
// in "0#", then "." and the revision in "0#" unless the revision is 0.
QString VersionLabel(int major, int minor, int revision);

// What the home-page button opens, and why it cannot, if it cannot.
struct HomePage {
    QString address;
    // Why the manual cannot be opened (missing, not a regular file); empty
    // when the address goes to the opener.
    QString problem;
};

// The home page for `comments`, the version record's text: a web address as
// it is. Otherwise (a local file address or nothing) the first of `comments`'
// own file and `manuals` that is there, checked without ever blocking to be
// a regular file (a FIFO there is refused); when none is there, the first of
// them with the reason.
HomePage FindHomePage(const QString& comments, const QStringList& manuals);
// The same for this build: the version record's comments, then the manual
// where the install puts it relative to the program's folder, then the
// source tree's.
HomePage FindHomePage();
// FindHomePage().address.
QString HomePageAddress();

} // namespace vantile
