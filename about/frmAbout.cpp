#include "about/frmAbout.h"

#include "about/ShellX.h"
#include "forms/Application.h"
#include "forms/Events.h"
#include "system/Paths.h"
#include "forms/FormSeams.h"

#include "VersionInfo.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QUrl>

#include <unistd.h>

#ifndef VANTILE_SOURCE_MANUAL
#define VANTILE_SOURCE_MANUAL ""
#endif
#ifndef VANTILE_MANUAL_FROM_PROGRAM
#define VANTILE_MANUAL_FROM_PROGRAM "../share/doc/Vantile/index.html"
#endif

namespace vantile {

using forms::Px;
namespace VersionInfo = system::VersionInfo;

// The version numbers are 16-bit values in the version record.
static_assert(VersionInfo::Major >= 0 && VersionInfo::Major <= 32767);
static_assert(VersionInfo::Minor >= 0 && VersionInfo::Minor <= 32767);
static_assert(VersionInfo::Revision >= 0 && VersionInfo::Revision <= 32767);

QString FormatZeroHash(int number)
{
    const QString digits = QString::number(qAbs(qint64(number))).rightJustified(2, QLatin1Char('0'));
    return number < 0 ? QLatin1Char('-') + digits : digits;
}

QString VersionLabel(int major, int minor, int revision)
{
    QString text = QStringLiteral("バージョン  ") + QString::number(major) + QLatin1Char('.') + FormatZeroHash(minor);
    if (revision != 0)
        text += QLatin1Char('.') + FormatZeroHash(revision);
    return text;
}

HomePage FindHomePage(const QString& comments, const QStringList& manuals)
{
    QStringList files = manuals;
    if (!comments.isEmpty()) {
        const QUrl address(comments);
        if (!address.isLocalFile())
            return {comments, QString()};
        files.prepend(address.toLocalFile());
    }
    if (files.isEmpty())
        return {comments, QString()};
    QString file = files.first();
    for (const QString& f : files) {
        if (system::KindOfPath(f) != system::PathKind::Missing) {
            file = f;
            break;
        }
    }
    // Encoded, so that the address holds no blank and goes to the shell whole.
    const QString address = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded);
    // The manual is a file from outside: only a regular file goes to the
    // opener, and the check never waits on a FIFO or a device.
    QString problem;
    const int fd = system::OpenRegularFile(file, &problem);
    if (fd >= 0)
        ::close(fd);
    return {address, fd >= 0 ? QString() : problem};
}

HomePage FindHomePage()
{
    const QString beside = QDir(system::seams().appFolder()).filePath(QString::fromUtf8(VANTILE_MANUAL_FROM_PROGRAM));
    return FindHomePage(QString::fromUtf8(VersionInfo::Comments),
                        {QDir::cleanPath(beside), QString::fromUtf8(VANTILE_SOURCE_MANUAL)});
}

QString HomePageAddress() { return FindHomePage().address; }

frmAbout::frmAbout()
    : forms::Form(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                     Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("バージョン情報"));
    QWidget* c = client();
    setClientSize(Px(5805), Px(1725));
    // A fixed-size dialog: the window manager offers neither resizing nor
    // maximizing.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    imgIcon = new QLabel(c);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setGeometry(Px(240), Px(240), Px(495), Px(495));
    imgIcon->setScaledContents(true);

    lblTitle = new QLabel(QStringLiteral("ソフトウェア"), c);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setGeometry(Px(960), Px(240), Px(4575), Px(255));

    lblVersion = new QLabel(QStringLiteral("バージョン"), c);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setGeometry(Px(960), Px(480), Px(4575), Px(255));

    cmdHomePage = new QPushButton(QStringLiteral("ホームページ"), c);
    cmdHomePage->setObjectName(QStringLiteral("cmdHomePage"));
    cmdHomePage->setGeometry(Px(960), Px(720), Px(1695), Px(375));
    // Enter on the focused button presses that button.
    cmdHomePage->setAutoDefault(true);

    labDisclaimer = new QLabel(c);
    labDisclaimer->setObjectName(QStringLiteral("labDisclaimer"));
    labDisclaimer->setGeometry(Px(960), Px(1200), Px(3135), Px(375));
    labDisclaimer->setAlignment(Qt::AlignCenter);
    labDisclaimer->setWordWrap(true);

    cmdOK = new QPushButton(QStringLiteral("OK"), c);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(Px(4320), Px(1200), Px(1310), Px(345));
    cmdOK->setDefault(true);

    // cmdOK comes first in the tab order, so it has the focus when the dialog opens.
    setTabOrder(cmdOK, cmdHomePage);
    cmdOK->setFocus();

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    ConnectEvents();
}

void frmAbout::ConnectEvents()
{
    connect(cmdOK, &QPushButton::clicked, this, forms::Handler(this, &frmAbout::cmdOK_Click));
    connect(cmdHomePage, &QPushButton::clicked, this, forms::Handler(this, &frmAbout::cmdHomePage_Click));
}

void frmAbout::Form_Load()
{
    const QString title = QString::fromUtf8(VersionInfo::Title);
    const QIcon icon = ownerIcon ? ownerIcon() : QApplication::windowIcon();
    imgIcon->setPixmap(icon.pixmap(imgIcon->size()));
    imgIcon->setAccessibleName(title + QStringLiteral("のアイコン"));
    setWindowTitle(title + QStringLiteral("のバージョン情報"));
    lblTitle->setText(QStringLiteral("ソフトウェア  ") + title);
    lblVersion->setText(VersionLabel(VersionInfo::Major, VersionInfo::Minor, VersionInfo::Revision));
    labDisclaimer->setText(QString::fromUtf8(VersionInfo::LegalNotice));

    // It keeps this place between showings.
    CenterOnScreen();
}

void frmAbout::Form_Unload(int& Cancel)
{
    // While shown, every unload request only hides the dialog; once hidden
    // (at shut-down) it lets the unload go ahead.
    if (Visible()) {
        cmdOK->setFocus();
        Hide();
        Cancel = 1;
    }
}

void frmAbout::keyPressEvent(QKeyEvent* event)
{
    // Enter that no focused button took, and Esc, press cmdOK: it is both
    // the default and the cancel button.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            cmdOK->click();
            return;
        }
        break;
    default:
        break;
    }
    forms::Form::keyPressEvent(event);
}

void frmAbout::cmdOK_Click() { Unload(); }

void frmAbout::cmdHomePage_Click()
{
    // The dialog closes whether or not anything opened; a page that could not
    // be opened is reported first.
    const HomePage page = FindHomePage();
    if (!page.problem.isEmpty())
        forms::MsgBox(QStringLiteral("ホームページを開けませんでした。\r\n%1\r\n%2").arg(page.address, page.problem),
                         forms::MsgIcon::Warning);
    else if (!ShellX(page.address, 0, 0, false))
        forms::MsgBox(QStringLiteral("ホームページを開けませんでした。\r\n%1").arg(page.address), forms::MsgIcon::Warning);
    Unload();
}

} // namespace vantile
