/*
 * Builds the main window and runs its start, its end and its changes of drive and folder. The
 * constructor makes the controls and menus, fills the lists and connects the handlers; Form_Load
 * then sets the shared values in Module and runs the drive and folder handlers once by hand. From
 * there a new drive is passed to the folder list, and a new folder to the file list, whose count
 * decides whether thumbnails can be asked for. A folder change also empties the thumbnail store
 * and raises folderChanges, by which a build run still in progress learns that its file list has
 * been replaced.
 */
#include "app/frmMain.h"

#include "about/frmAbout.h"
#include "app/Module.h"
#include "favorites/Favorites.h"
#include "favorites/frmAddDelete.h"
#include "forms/Application.h"
#include "forms/CommandButton.h"
#include "system/Error.h"
#include "forms/Events.h"
#include "system/Paths.h"
#include "viewer/frmFullScreen.h"

#include "VersionInfo.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QMenuBar>

namespace vantile {

using forms::Px;

// The order of the steps matters: OpenStartFolder fills lists that CreateControls has made, and
// ConnectEvents needs the controls and the menu entries to exist already.
frmMain::frmMain() : forms::Form(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                    Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                    Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromUtf8(system::VersionInfo::Title));
    setWindowIcon(QApplication::windowIcon());
    CreateControls();
    CreateMenus();
    OpenStartFolder();
    // The window is held at its layout's size hint and cannot be resized, so the controls can keep
    // the absolute positions given in CreateControls.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Connected last, so that signals sent while the lists are being filled reach no handler.
    ConnectEvents();
}

void frmMain::CreateControls()
{
    QWidget* c = client();
    setClientSize(Px(5535), Px(4455));

    Frame1 = new QFrame(c);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFrameShape(QFrame::NoFrame);
    // The frame starts 240 units above the client area and its children are placed to match:
    // Drive, at 240 inside the frame, lands on the window's top edge.
    Frame1->setGeometry(0, Px(-240), Px(2175), Px(4335));

    Drive = new forms::DriveListBox(Frame1);
    Drive->setObjectName(QStringLiteral("Drive"));
    Drive->setGeometry(Px(120), Px(240), Px(1935), Px(300));
    Drive->setAccessibleName(QStringLiteral("ドライブ"));

    Dir = new forms::DirListBox(Frame1);
    Dir->setObjectName(QStringLiteral("Dir"));
    Dir->setGeometry(Px(120), Px(600), Px(1935), Px(1560));
    Dir->setAccessibleName(QStringLiteral("フォルダ"));

    File = new forms::FileListBox(Frame1);
    File->setObjectName(QStringLiteral("File"));
    File->setGeometry(Px(120), Px(2160), Px(1935), Px(2070));
    File->setAccessibleName(QStringLiteral("画像ファイル"));

    Picture1 = new forms::PictureBox(c);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(Px(2160), 0, Px(2950), Px(4030));
    Picture1->setAccessibleName(QStringLiteral("サムネイル"));
    Picture1->setBackColor(palette().color(QPalette::Button));

    // Two buttons a row, three rows: button 3 has column 3 % 2 = 1 and row 3 / 2 = 1, so it sits
    // at (1440, 1320). Each button is 15 units larger than the step in both directions, so
    // neighbours overlap by that much.
    for (int k = 0; k < int(Command1.size()); ++k) {
        auto* b = new forms::GraphicalButton(Picture1);
        b->setObjectName(QStringLiteral("Command1(%1)").arg(k));
        b->setGeometry(Px(1440 * (k % 2)), Px(1320 * (k / 2)), Px(1455), Px(1335));
        Command1[k] = b;
    }

    // Never shown, but its size and colour count: MakeThumbnails takes the side of a thumbnail
    // from this box's scale width and the thumbnail's background from its back colour.
    Picture3 = new forms::PictureBox(Picture1);
    Picture3->setObjectName(QStringLiteral("Picture3"));
    Picture3->setGeometry(0, 0, Px(1110), Px(1110));
    Picture3->setAutoRedraw(true);
    Picture3->setAutoSize(true);
    Picture3->setBackColor(palette().color(QPalette::Button));
    Picture3->hide();

    Picture2 = new forms::PictureBox(Picture1);
    Picture2->setObjectName(QStringLiteral("Picture2"));
    Picture2->setGeometry(Px(1440), 0, Px(450), Px(450));
    Picture2->setAutoRedraw(true);
    Picture2->setAutoSize(true);
    Picture2->hide();

    VScroll1 = new forms::ScrollBar(Qt::Vertical, c);
    VScroll1->setObjectName(QStringLiteral("VScroll1"));
    VScroll1->setGeometry(Px(5160), 0, Px(255), Px(3975));
    // An empty range, with the bar disabled, until SetPageRange finds more thumbnails than the
    // page has buttons.
    VScroll1->setMin(0);
    VScroll1->setMax(0);
    VScroll1->setBarValue(0);
    VScroll1->setSmallChange(1);
    VScroll1->setLargeChange(5);
    VScroll1->setEnabled(false);
    VScroll1->setAccessibleName(QStringLiteral("サムネイルのページ"));

    Picture4 = new forms::ProgressBox(c);
    Picture4->setObjectName(QStringLiteral("Picture4"));
    Picture4->setGeometry(Px(120), Px(4080), Px(2535), Px(255));
    Picture4->setBorder(true);
    Picture4->setAutoRedraw(true);
    Picture4->setForeColor(QColor(0, 0, 255));
    Picture4->setFillColor(palette().color(QPalette::Highlight));
    Picture4->setBackColor(palette().color(QPalette::Button));
    Picture4->setToolTip(QStringLiteral("プロセスバー"));
    Picture4->setAccessibleName(QStringLiteral("プロセスバー"));

    cmdCancel = new forms::CommandButton(QStringLiteral("中止(&S)"), c);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(Px(2640), Px(4080), Px(975), Px(255));

    cmdShow = new forms::CommandButton(QStringLiteral("表示(&V)"), c);
    cmdShow->setObjectName(QStringLiteral("cmdShow"));
    cmdShow->setGeometry(Px(3720), Px(4080), Px(975), Px(255));

    Label1 = new QLabel(QStringLiteral("0"), c);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(Px(4800), Px(4080), Px(615), Px(255));
    Label1->setFrameShape(QFrame::Box);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A label paints no background of its own by default; without this the Window colour set below
    // would not show.
    Label1->setAutoFillBackground(true);
    QPalette lp = Label1->palette();
    lp.setColor(QPalette::Window, palette().color(QPalette::Base));
    Label1->setPalette(lp);
    Label1->setToolTip(QStringLiteral("フォルダ内の表示できる画像ファイル数"));
}

namespace {
// Pixels of menu background between a trailing separator and the frame.
constexpr int SeparatorRoomBelow = 4;
} // namespace

void frmMain::CreateMenus()
{
    QMenuBar* bar = menuBar();
    mnuBookMark = bar->addMenu(QStringLiteral("お気に入り(&X)"));
    mnuBookMark->setObjectName(QStringLiteral("mnuBookMark"));
    // The separator stays also when no favorite follows it; a favorite cut to
    // fit the screen shows its whole path as tooltip.
    mnuBookMark->setSeparatorsCollapsible(false);
    // The style draws the menu's frame over its last rows, where a separator
    // with nothing below it would merge into the frame: room below keeps its
    // line apart.
    mnuBookMark->setContentsMargins(0, 0, 0, SeparatorRoomBelow);
    mnuBookMark->setToolTipsVisible(true);
    mnuBookMark_Add = mnuBookMark->addAction(QStringLiteral("このフォルダのパスを登録(&A)"));
    mnuBookMark_Add->setObjectName(QStringLiteral("mnuBookMark_Add"));
    mnuBookMark_Del = mnuBookMark->addAction(QStringLiteral("フォルダのパスを削除(&D)..."));
    mnuBookMark_Del->setObjectName(QStringLiteral("mnuBookMark_Del"));
    // Disabled only until the menu first opens: mnuBookMark_Click sets it from the number of
    // favorites each time.
    mnuBookMark_Del->setEnabled(false);
    mnuBookMark_1 = mnuBookMark->addSeparator();
    mnuBookMark_1->setObjectName(QStringLiteral("mnuBookMark_1"));
    mnuBookMark_Fold = new forms::MenuArray(mnuBookMark, QStringLiteral("mnuBookMark_Fold"), this);
    (*mnuBookMark_Fold)[0]->setVisible(false);
    mnuHelp = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelp_About = mnuHelp->addAction(QStringLiteral("バージョン情報(&A)"));
    mnuHelp_About->setObjectName(QStringLiteral("mnuHelp_About"));
}

void frmMain::OpenStartFolder()
{
    // The folder list starts on the process's current folder, or, when that
    // has gone or cannot be listed, on its nearest parent that can (else the
    // root). Nothing here may stop the start: a list left empty is filled by
    // the drive change of the start-up.
    try {
        Dir->setFolder(system::NearestListableFolder(system::CurrentFolder()));
        // Set by hand, since the folder list's Change signal is not connected yet. When setFolder
        // throws, this is skipped as well.
        File->setPath(Dir->path());
    } catch (const system::Error&) {
        // No folder left to list: the lists stay empty.
    }
}

void frmMain::ConnectEvents()
{
    // Each handler runs through the error boundary (platform/Application.h).
    using forms::Handler;
    connect(Drive, &forms::DriveListBox::Change, this, Handler(this, &frmMain::Drive_Change));
    connect(Dir, &forms::DirListBox::Change, this, Handler(this, &frmMain::Dir_Change));
    connect(File, &forms::FileListBox::Click, this, Handler(this, &frmMain::File_Click));
    connect(cmdShow, &QPushButton::clicked, this, Handler(this, &frmMain::cmdShow_Click));
    connect(cmdCancel, &QPushButton::clicked, this, Handler(this, &frmMain::cmdCancel_Click));
    // The clicked signal does not tell which button sent it, so each connection captures its own
    // index k by value.
    for (int k = 0; k < int(Command1.size()); ++k)
        connect(Command1[k], &QToolButton::clicked, this,
                [this, k] { forms::RunHandler([&] { Command1_Click(k); }); });
    connect(VScroll1, &forms::ScrollBar::Change, this, Handler(this, &frmMain::VScroll1_Change));
    connect(VScroll1, &forms::ScrollBar::Scroll, this, Handler(this, &frmMain::VScroll1_Scroll));
    // Connected to aboutToShow so that the delete entry's state is settled before the menu
    // appears.
    connect(mnuBookMark, &QMenu::aboutToShow, this, Handler(this, &frmMain::mnuBookMark_Click));
    connect(mnuBookMark_Add, &QAction::triggered, this, Handler(this, &frmMain::mnuBookMark_Add_Click));
    connect(mnuBookMark_Del, &QAction::triggered, this, Handler(this, &frmMain::mnuBookMark_Del_Click));
    connect(mnuBookMark_Fold, &forms::MenuArray::Click, this, Handler(this, &frmMain::mnuBookMark_Fold_Click));
    connect(mnuHelp_About, &QAction::triggered, this, Handler(this, &frmMain::mnuHelp_About_Click));
}

void frmMain::Form_Load()
{
    Module::frmAbout().Hide();
    Module::frmFullScreen().Hide();
    // The last index of Command1. It has to be set before the loop below and before Dir_Change,
    // because ClearThumbnailButtons uses it as its bound; a value above 5 would index past the
    // array.
    Module::intLastButton = 5;
    // Set before Drive_Change, which falls back to this drive when the current one cannot be read.
    Module::strLastDrive = Drive->drive();
    const int last = Module::intLastButton;
    for (int i = 0; i <= last; ++i)
        Command1[i]->hide();
    // The button's enabled state doubles as the cancel flag of a build run: MakeThumbnails enables
    // it at its start and stops once it finds it disabled.
    cmdCancel->setEnabled(false);
    Drive_Change();
    VScroll1->setEnabled(false);
    Module::frmFullScreen().SizeToScreen();
    LoadFavorites();
    // The folder change runs once, so that list, count and button agree.
    Dir_Change();

    // Centred on the screen when first shown.
    CenterOnScreen();
}

void frmMain::Form_Unload(int& Cancel)
{
    (void)Cancel; // the main window always closes
    // Raised before anything is unloaded: a build run that is serving this event from its loop
    // checks the flag on return and leaves without touching the controls.
    closing = true;
    SaveFavorites();
    Module::frmFullScreen.Unload();
    Module::frmAddDelete.Unload();
    Module::frmAbout.Unload();
}

void frmMain::Drive_Change()
{
    try {
        Dir->setPath(Drive->drive());
        // Reached only when setPath has not thrown, so a drive that failed never becomes the one
        // to go back to.
        Module::strLastDrive = Drive->drive();
    } catch (const system::Error& e) {
        forms::ShowErrorMessage(e.description());
        try {
            // Puts the drive list back in step with the folder list. mnuBookMark_Fold_Click
            // detects this return by comparing the selected drive with the one it asked for.
            Drive->setDrive(Module::strLastDrive);
        } catch (const system::Error&) {
            // The last good drive has left the list: nothing to go back to.
        }
    }
}

void frmMain::Dir_Change()
{
    // Raised first, and also when the new folder then fails to open, so that a build run under way
    // stops in either case.
    ++folderChanges;
    try {
        File->setPath(Dir->path());
    } catch (const system::Error& e) {
        forms::ShowErrorMessage(e.description());
    }
    // Read after the catch as well: when setPath fails, the button, bar colour and label still
    // follow what the file list holds.
    const int count = File->listCount();
    if (count == 0) {
        cmdShow->setEnabled(false);
        Picture4->setBackColor(palette().color(QPalette::Button));
    } else {
        cmdShow->setEnabled(true);
        Picture4->setBackColor(palette().color(QPalette::Base));
    }
    Label1->setText(QString::number(File->listCount()));
    ClearThumbnailButtons(false);
    VScroll1->setEnabled(false);
    // A build run interrupted by this change finds latestRunFolder different from folderChanges
    // and leaves the page hidden, unless a later run has refilled the store for the new folder.
    ImageList1.Clear();
}

} // namespace vantile
