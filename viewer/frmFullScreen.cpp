#include "viewer/frmFullScreen.h"

#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/Events.h"
#include "platform/Keyboard.h"
#include "platform/Lists.h"
#include "platform/Paths.h"
#include "platform/PictureLoader.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <cmath>
#include <cstring>

namespace vantile {

using platform::ScrollBar;

frmFullScreen::frmFullScreen()
    // No frame or title; a tool window stays out of the task bar.
    : platform::Form(Qt::Window | Qt::FramelessWindowHint | Qt::Tool)
{
    setObjectName(QStringLiteral("frmFullScreen"));
    setWindowTitle(QStringLiteral("Form2"));

    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    client()->setPalette(black);
    client()->setAutoFillBackground(true);

    Picture1 = new FullScreenPicture(client());
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setBackColor(Qt::black);
    Picture1->setFocusPolicy(Qt::StrongFocus);
    // A held arrow key steps once: its releases reach the picture marked as
    // repeats however late the X server's pairs arrive.
    new platform::KeyRepeatPairing(Picture1);

    // Created after the picture, so the bars lie above it.
    VScroll = new ScrollBar(Qt::Vertical, client());
    VScroll->setObjectName(QStringLiteral("VScroll"));
    HScroll = new ScrollBar(Qt::Horizontal, client());
    HScroll->setObjectName(QStringLiteral("HScroll"));
    for (ScrollBar* bar : {VScroll, HScroll}) {
        bar->setMin(0);
        bar->setSmallChange(SmallChange);
        bar->setLargeChange(LargeChange);
        // The keys belong to the picture: a click on a bar leaves the focus there.
        bar->setFocusPolicy(Qt::NoFocus);
        bar->hide();
    }

    client()->installEventFilter(this);
}

// At load, once the owner has handed over the file list.
void frmFullScreen::Form_Load() { ConnectEvents(); }

void frmFullScreen::ConnectEvents()
{
    connect(Picture1, &platform::PictureBox::Click, this, platform::Handler(this, &frmFullScreen::Picture1_Click));
    connect(Picture1, &platform::PictureBox::KeyPress, this, platform::Handler(this, &frmFullScreen::Picture1_KeyPress));
    connect(Picture1, &platform::PictureBox::KeyUp, this, platform::Handler(this, &frmFullScreen::Picture1_KeyUp));
    connect(VScroll, &ScrollBar::Change, this, platform::Handler(this, &frmFullScreen::VScroll_Change));
    connect(VScroll, &ScrollBar::Scroll, this, platform::Handler(this, &frmFullScreen::VScroll_Scroll));
    connect(HScroll, &ScrollBar::Change, this, platform::Handler(this, &frmFullScreen::HScroll_Change));
    connect(HScroll, &ScrollBar::Scroll, this, platform::Handler(this, &frmFullScreen::HScroll_Scroll));
    // Form_Click comes from eventFilter: a click on the window's own black area.
    if (platform::FileListBox* list = fileList ? fileList() : nullptr)
        connect(list->model(), &QAbstractItemModel::modelReset, this, platform::Handler(this, &frmFullScreen::File_ListReset));
}

bool frmFullScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == client() && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint pos = me->position().toPoint();
        // Presses and releases that the picture or a bar left unhandled reach
        // the window too; only those on the black area itself count.
        const bool onBackground = me->button() == Qt::LeftButton && client()->rect().contains(pos) &&
                                  client()->childAt(pos) == nullptr;
        if (event->type() == QEvent::MouseButtonPress) {
            m_pressOnBackground = onBackground;
        } else {
            const bool click = m_pressOnBackground && onBackground;
            m_pressOnBackground = false;
            if (click)
                Form_Click();
        }
        return true;
    }
    return platform::Form::eventFilter(watched, event);
}

void frmFullScreen::closeEvent(QCloseEvent* event)
{
    // Unloading here would leave the next open a fresh window of no size;
    // shut-down unloads the viewer through Unload, which never comes here.
    event->ignore();
    if (isVisible())
        Form_Click();
}

void frmFullScreen::SizeToScreen()
{
    if (const QScreen* s = QGuiApplication::primaryScreen())
        setGeometry(s->geometry());
}

int frmFullScreen::innerWidth() const { return int(std::lround(width() * devicePixelRatioF())); }
int frmFullScreen::innerHeight() const { return int(std::lround(height() * devicePixelRatioF())); }

QRect frmFullScreen::barGeometry(const ScrollBar* bar) const { return bar == VScroll ? m_vBarRect : m_hBarRect; }

void frmFullScreen::placeBar(ScrollBar* bar, double left, double top, int width, int height)
{
    // Same grid rule as the picture: the floor of the offset.
    const QRect device(int(std::floor(left)), int(std::floor(top)), width, height);
    (bar == VScroll ? m_vBarRect : m_hBarRect) = device;
    const qreal ratio = devicePixelRatioF();
    const int l = DeviceToLogical(device.x(), ratio), t = DeviceToLogical(device.y(), ratio);
    const int r = DeviceToLogical(device.x() + device.width(), ratio);
    const int b = DeviceToLogical(device.y() + device.height(), ratio);
    bar->setGeometry(l, t, r - l, b - t);
}

void frmFullScreen::CenterPicture()
{
    const double W = innerWidth(), H = innerHeight();
    Picture1->moveTo((W - Picture1->pictureWidth()) / 2.0, (H - Picture1->pictureHeight()) / 2.0);
}

void frmFullScreen::OpenPicture(const QString& path)
{
    using platform::MousePointer;
    platform::SetScreenMousePointer(MousePointer::Hourglass);
    m_rest.cancel();
    // A hidden window takes the screen's size again: the screen may have
    // changed since it was last shown.
    if (!isVisible())
        SizeToScreen();
    // Let the previous picture go before decoding the next, so that stepping
    // through large photographs never holds two of them.
    Picture1->setPicture(platform::LoadPicture());
    m_shownPath = path;
    m_neighbourStep = m_steppingBack ? -1 : 1;
    QByteArray restFile;
    int restFrom = -1;
    {
        // Prepared ahead (waiting for it if its decode is still running),
        // else decoded now, a large JPEG perhaps only as far as the window
        // reaches; a failure found ahead is reported here.
        std::optional<PreparedPicture> prepared = m_prefetch.take(path);
        if (!prepared)
            prepared = DecodeForViewer(path, innerHeight());
        if (!prepared->problem.isEmpty()) {
            // The previous picture must not stand in for this one.
            ReleaseAndHide();
            platform::SetScreenMousePointer(MousePointer::Default);
            platform::ShowErrorMessage(prepared->problem);
            return;
        }
        Picture1->setPicture(prepared->picture);
        restFile = std::move(prepared->restFile);
        restFrom = prepared->restFrom;
    } // the box holds the only reference now
    CenterPicture();
    // Full screen rather than maximised, so that the task bar is covered too.
    setWindowState(windowState() | Qt::WindowFullScreen);
    Show();
    DecideVScroll();
    DecideHScroll();
    platform::SetScreenMousePointer(MousePointer::Default);
    Picture1->setFocus(Qt::OtherFocusReason);
    // The rest of the shown picture first: the neighbour is prepared once it is in.
    if (restFrom > 0)
        m_rest.start(restFile, QSize(Picture1->pictureWidth(), Picture1->pictureHeight()), restFrom);
    else
        PrepareNeighbour();
}

void frmFullScreen::Picture1_RestDecoded()
{
    std::optional<RestOfPicture::Rows> rest = m_rest.take();
    if (!rest || !isVisible())
        return;
    if (rest->ok) {
        // Into the shown picture, which the box holds alone meanwhile.
        QImage picture = Picture1->picture();
        Picture1->setPicture(QImage());
        const size_t bytes = size_t(picture.bytesPerLine());
        for (int y = 0; y < rest->rows.height(); ++y)
            std::memcpy(picture.scanLine(rest->first + y), rest->rows.constScanLine(y), bytes);
        rest.reset();
        Picture1->setPicture(picture);
        PrepareNeighbour();
        return;
    }
    // The library found a fault below the first screenful: the picture
    // loader's own outcome, as when the file is read whole.
    using platform::MousePointer;
    platform::SetScreenMousePointer(MousePointer::Hourglass);
    QImage whole;
    try {
        whole = platform::LoadPicture(m_shownPath);
    } catch (const platform::Error& e) {
        ReleaseAndHide();
        platform::SetScreenMousePointer(MousePointer::Default);
        platform::ShowErrorMessage(e.description());
        return;
    }
    const QSize before(Picture1->pictureWidth(), Picture1->pictureHeight());
    Picture1->setPicture(QImage());
    Picture1->setPicture(whole);
    if (whole.size() != before) {
        CenterPicture();
        DecideVScroll();
        DecideHScroll();
    }
    platform::SetScreenMousePointer(MousePointer::Default);
    PrepareNeighbour();
}

void frmFullScreen::PrepareNeighbour()
{
    const platform::FileListBox* list = fileList ? fileList() : nullptr;
    if (!list) {
        m_prefetch.clear();
        return;
    }
    const int index = list->listIndex() + m_neighbourStep;
    if (index < 0 || index >= list->listCount() || list->listIndex() < 0) {
        m_prefetch.clear();
        return;
    }
    m_prefetch.prepare(platform::JoinPath(list->path(), list->list(index)));
}

void frmFullScreen::File_ListReset() { m_prefetch.clear(); }

void frmFullScreen::DecideVScroll()
{
    const int W = innerWidth(), H = innerHeight();
    const int w = Picture1->pictureWidth(), h = Picture1->pictureHeight();
    if (!(H - h < 0)) {
        VScroll->hide();
        return;
    }
    VScroll->setMax(h - H);
    // Against the picture's right edge; held on screen where that edge is the
    // screen's own, since the bar would stand wholly past it.
    double left = Picture1->left() + w;
    if (std::floor(left) >= W)
        left = W - BarThickness;
    placeBar(VScroll, left, 0, BarThickness, H);
    VScroll->setBarValue(0);
    Picture1->setTop(0);
    VScroll->show();
}

void frmFullScreen::DecideHScroll()
{
    const int W = innerWidth(), H = innerHeight();
    const int w = Picture1->pictureWidth();
    if (!(W - w < 0)) {
        HScroll->hide();
        return;
    }
    HScroll->show();
    HScroll->setBarValue(0);
    Picture1->setLeft(0);
    if (VScroll->isVisibleTo(this)) {
        HScroll->setMax(-(w - W + BarThickness));
        VScroll->setMax(VScroll->max() + BarThickness);
        placeBar(VScroll, W - BarThickness, 0, BarThickness, H - BarThickness);
        placeBar(HScroll, 0, H - BarThickness, W - BarThickness, BarThickness);
    } else {
        HScroll->setMax(-(w - W));
        placeBar(HScroll, 0, H - BarThickness, W, BarThickness);
    }
}

void frmFullScreen::VScroll_Change() { Picture1->setTop(-VScroll->barValue()); }
void frmFullScreen::VScroll_Scroll() { Picture1->setTop(-VScroll->barValue()); }
void frmFullScreen::HScroll_Change() { Picture1->setLeft(HScroll->barValue()); }
void frmFullScreen::HScroll_Scroll() { Picture1->setLeft(HScroll->barValue()); }

void frmFullScreen::Picture1_KeyUp(int KeyCode, int Shift)
{
    (void)Shift; // Shift+Right steps like Right
    platform::FileListBox* list = fileList ? fileList() : nullptr;
    if (!list)
        return;
    const int index = list->listIndex();
    if (KeyCode == platform::KeyCodes::Right) {
        if (list->listCount() > index + 1)
            list->setListIndex(index + 1); // opens the next picture before returning
        else
            platform::Beep();
    } else if (KeyCode == platform::KeyCodes::Left) {
        if (index - 1 >= 0) {
            // The open that this runs prepares the picture before it.
            struct Reset {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{m_steppingBack};
            m_steppingBack = true;
            list->setListIndex(index - 1);
        } else
            platform::Beep();
    }
}

void frmFullScreen::Picture1_KeyPress(int KeyAscii)
{
    (void)KeyAscii;
    Form_Click();
}

void frmFullScreen::Picture1_Click() { Form_Click(); }

void frmFullScreen::ReleaseAndHide()
{
    m_prefetch.clear();
    m_rest.cancel();
    Picture1->setPicture(platform::LoadPicture());
    Hide();
}

void frmFullScreen::Form_Click()
{
    ReleaseAndHide();
    // Events that arrived meanwhile (another click, another key) run now.
    platform::DoEvents();
}

} // namespace vantile
