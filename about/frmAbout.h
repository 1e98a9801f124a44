// The About dialog: title, version and legal notice from the version record,
// beside the main window's icon, and a button that opens the home page.
#pragma once

#include "platform/Form.h"

#include <QIcon>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

namespace vantile {

class frmAbout : public platform::Form {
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

// The address that the home-page button opens: `comments` (the version
// record's), except when it is a local file address whose file does not
// exist (a build that runs without being installed) and `fallbackFile`
// exists; then the address of `fallbackFile`.
QString HomePageAddress(const QString& comments, const QString& fallbackFile);
// The same for this build: the version record's comments, and the manual in
// the source tree as the fallback.
QString HomePageAddress();

} // namespace vantile
