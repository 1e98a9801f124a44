#include "viewer/frmFullScreen.h"

#include "forms/Application.h"
#include "system/Error.h"
#include "forms/Events.h"
#include "forms/Keyboard.h"
#include "forms/Lists.h"
#include "forms/Screens.h"
#include "system/Paths.h"
#include "pictures/PictureLoader.h"
#include "decoding/DecoderClient.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

#include <sys/mman.h>

namespace vantile {

using forms::ScrollBar;

frmFullScreen::frmFullScreen()
    // No frame or title; a tool window stays out of the task bar.
    : forms::Form(Qt::Window | Qt::FramelessWindowHint | Qt::Tool)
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
    new forms::KeyRepeatPairing(Picture1);

    // Created after the picture, so the bars lie above it.
    VScroll = new ScrollBar(Qt::Vertical, client());
    VScroll->setObjectName(QStringLiteral("VScroll"));
    HScroll = new ScrollBar(Qt::Horizontal, client());
    HScroll->setObjectName(QStringLiteral("HScroll"));
    VScroll->setAccessibleName(QStringLiteral("縦スクロールバー"));
    HScroll->setAccessibleName(QStringLiteral("横スクロールバー"));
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
    connect(Picture1, &forms::PictureBox::Click, this, forms::Handler(this, &frmFullScreen::Picture1_Click));
    connect(Picture1, &forms::PictureBox::KeyPress, this, forms::Handler(this, &frmFullScreen::Picture1_KeyPress));
    connect(Picture1, &forms::PictureBox::KeyUp, this, forms::Handler(this, &frmFullScreen::Picture1_KeyUp));
    connect(VScroll, &ScrollBar::Change, this, forms::Handler(this, &frmFullScreen::VScroll_Change));
    connect(VScroll, &ScrollBar::Scroll, this, forms::Handler(this, &frmFullScreen::VScroll_Scroll));
    connect(HScroll, &ScrollBar::Change, this, forms::Handler(this, &frmFullScreen::HScroll_Change));
    connect(HScroll, &ScrollBar::Scroll, this, forms::Handler(this, &frmFullScreen::HScroll_Scroll));
    // Form_Click comes from eventFilter: a click on the window's own black area.
    if (forms::FileListBox* list = fileList ? fileList() : nullptr)
        connect(list->model(), &QAbstractItemModel::modelReset, this, forms::Handler(this, &frmFullScreen::File_ListReset));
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
    return forms::Form::eventFilter(watched, event);
}

bool frmFullScreen::event(QEvent* event)
{
    const bool handled = forms::Form::event(event);
    if (event->type() == QEvent::Resize || event->type() == QEvent::ScreenChangeInternal)
        KeepMonitorGeometry();
    return handled;
}

void frmFullScreen::KeepMonitorGeometry()
{
    // Qt counts a window manager's configure in the scaled pixels of the
    // monitor the window stood on before it, and takes the monitor the same
    // configure moved it to only afterwards. A window that the manager puts
    // on the unscaled monitor first and then full screen on a scaled one
    // keeps the device size as its scaled size (1920 x 1080 at 1.5: a window
    // half as large again as its monitor) until told its geometry again.
    // Only where the window system has the window exactly on the monitor, so
    // that a size the manager chose for reasons of its own is not fought.
    QScreen* s = m_sizedScreen;
    if (!s || !isVisible() || screen() != s || geometry() == s->geometry())
        return;
    if (forms::DeviceGeometry(*this) != forms::DeviceGeometry(s))
        return;
    setGeometry(s->geometry());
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
    QScreen* s = forms::ScreenHolding(ownerWindow ? ownerWindow() : nullptr);
    if (!s)
        return;
    forms::PutOnScreen(*this, s);
    setGeometry(s->geometry());
    m_sizedScreen = s;
    // Counted in device pixels as the window system has them: the scaled
    // size times the ratio can be a pixel more (683 x 1.5 for 1024 rows).
    m_deviceSize = forms::DeviceGeometry(s).size();
}

int frmFullScreen::innerWidth() const { return m_deviceSize.width(); }
int frmFullScreen::innerHeight() const { return m_deviceSize.height(); }

QRect frmFullScreen::barGeometry(const ScrollBar* bar) const { return bar == VScroll ? m_vBarRect : m_hBarRect; }

void frmFullScreen::placeBar(ScrollBar* bar, double left, double top, int width, int height)
{
    // Same grid rule as the picture: the floor of the offset.
    const QRect device(int(std::floor(left)), int(std::floor(top)), width, height);
    (bar == VScroll ? m_vBarRect : m_hBarRect) = device;
    bar->setDeviceGeometry(device);
}

void frmFullScreen::CenterPicture()
{
    const double W = innerWidth(), H = innerHeight();
    Picture1->moveTo((W - Picture1->pictureWidth()) / 2.0, (H - Picture1->pictureHeight()) / 2.0);
    DecodeVisibleRows();
}

namespace {

// Rows of [0, height) outside `shown`, in order.
QList<RowRange> rowsMissing(const QList<RowRange>& shown, int height)
{
    QList<RowRange> sorted = shown;
    std::sort(sorted.begin(), sorted.end());
    QList<RowRange> missing;
    int at = 0;
    for (const RowRange& r : sorted) {
        if (r.first > at)
            missing.append({at, std::min(r.first, height)});
        at = std::max(at, r.second);
    }
    if (at < height)
        missing.append({at, height});
    return missing;
}

} // namespace

void frmFullScreen::DecodeRestOfPicture()
{
    QList<RowRange> missing = rowsMissing(Picture1->shownRows(), Picture1->pictureHeight());
    // Below the shown rows first, where the user scrolls from the top.
    std::stable_sort(missing.begin(), missing.end(), [&](const RowRange& a, const RowRange& b) {
        return (a.first > 0) > (b.first > 0);
    });
    m_rest.start(Picture1->picture(), missing);
}

void frmFullScreen::DecodeVisibleRows()
{
    if (!m_restPending || Picture1->picture().isNull())
        return;
    const int h = Picture1->pictureHeight();
    const int top = std::clamp(int(std::floor(-Picture1->top())), 0, h);
    const int end = std::clamp(top + innerHeight(), top, h);
    QList<RowRange> shown = Picture1->shownRows();
    if (rowsMissing(shown + QList<RowRange>{{0, top}, {end, h}}, h).isEmpty())
        return; // all in view are decoded
    if (const std::optional<bool> ended = m_rest.take()) {
        RestOfPictureEnded(*ended); // already whole
        return;
    }
    // The worker stops; the rows in view now, here, then the rest again.
    m_rest.stop();
    // In place: the box shows these rows only once decoded.
    if (!decoding::DecodeJpegRows(decoding::Role::Viewer, Picture1->picture(), top, end)) {
        RestOfPictureEnded(false);
        return;
    }
    shown.append({top, end});
    Picture1->setShownRows(shown);
    DecodeRestOfPicture();
}

namespace {

// Whether the window system's buffers for a full-screen window still fit in
// the address space beside the picture: three screens of 32-bit pixels (the
// one shown, the one painted and one the compositor may still hold). Qt's
// Wayland backing store does not survive a buffer it cannot map, so a
// picture that leaves no room for them is refused like one that does not
// fit. The room is only looked for (mapped without access and let go), not
// taken.
bool WindowBuffersFit(QSize device)
{
    // One row and column more: the scaled window rounded back may have them.
    const std::size_t bytes = std::size_t(3) * std::size_t(device.width() + 1) * std::size_t(device.height() + 1) * 4;
    void* room = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return false;
    munmap(room, bytes);
    return true;
}

} // namespace

void frmFullScreen::OpenPicture(const QString& path)
{
    using forms::MousePointer;
    forms::SetScreenMousePointer(MousePointer::Hourglass);
    // The worker lets go of the previous picture before the next is decoded.
    m_rest.stop();
    m_restPending = false;
    const bool centring = std::exchange(m_centringExpected, false);
    // A hidden window takes the screen's size again: the screen may have
    // changed since it was last shown.
    if (!isVisible())
        SizeToScreen();
    // The previous picture leaves the box; it is let go before a decode here,
    // so that stepping through large photographs never holds two of them, or
    // off this thread once a picture prepared ahead takes its place.
    QImage previous = Picture1->picture();
    Picture1->setPicture(pictures::ReleasedPicture());
    m_shownPath = path;
    m_neighbourStep = m_steppingBack ? -1 : 1;
    int restFrom = -1;
    {
        // Prepared ahead (waiting for it if its decode is still running),
        // else decoded now, a large JPEG perhaps only as far as the window
        // reaches; a failure found ahead is reported here.
        std::optional<PreparedPicture> prepared = m_prefetch.take(path);
        const bool held = !previous.isNull();
        if (prepared)
            m_prefetch.releaseLater(std::move(previous));
        previous = QImage();
        if (!prepared && held)
            decoding::WaitForReleasedPixels(); // its memory back before the decode
        // Once centred, other rows are in view: CenterPicture decodes them
        // (of the top only the first row now).
        const int firstRows = centring ? 1 : innerHeight();
        if (!prepared && decodedAhead)
            prepared = decodedAhead(path, firstRows);
        if (!prepared)
            prepared = DecodeForViewer(path, firstRows);
        if (!prepared->problem.isEmpty()) {
            // The previous picture must not stand in for this one.
            ReleaseAndHide();
            forms::SetScreenMousePointer(MousePointer::Default);
            forms::ShowErrorMessage(prepared->problem);
            return;
        }
        if (!WindowBuffersFit(m_deviceSize)) {
            prepared.reset();
            ReleaseAndHide();
            forms::SetScreenMousePointer(MousePointer::Default);
            forms::ShowErrorMessage(QStringLiteral("%1 を読み込めません: 画像が大きすぎます (メモリが足りません)。")
                                        .arg(system::DisplayPath(path)));
            return;
        }
        Picture1->setPicture(prepared->picture);
        Picture1->setAccessibleName(QFileInfo(system::DisplayPath(path)).fileName());
        restFrom = prepared->restFrom;
        if (restFrom > 0)
            Picture1->setShownRows({{0, restFrom}});
    } // the box holds the only reference now
    CenterPicture();
    // Full screen rather than maximised, so that the task bar is covered too.
    setWindowState(windowState() | Qt::WindowFullScreen);
    Show();
    DecideVScroll();
    DecideHScroll();
    forms::SetScreenMousePointer(MousePointer::Default);
    Picture1->setFocus(Qt::OtherFocusReason);
    // The rest of the shown picture first: the neighbour is prepared once it is in.
    if (restFrom > 0) {
        m_restPending = true;
        DecodeRestOfPicture();
    } else {
        PrepareNeighbour();
    }
}

void frmFullScreen::Picture1_RestDecoded()
{
    const std::optional<bool> ok = m_rest.take();
    if (!ok || !isVisible() || !m_restPending)
        return;
    RestOfPictureEnded(*ok);
}

void frmFullScreen::RestOfPictureEnded(bool ok)
{
    m_restPending = false;
    decoding::ForgetJpegFile(Picture1->picture());
    if (ok) {
        // Written in place: every row may be painted now.
        Picture1->setShownRows({});
        PrepareNeighbour();
        return;
    }
    // The library found a fault outside the rows shown first: the picture
    // loader's own outcome, as when the file is read whole. The shown picture
    // goes first, so that two are never held.
    using forms::MousePointer;
    forms::SetScreenMousePointer(MousePointer::Hourglass);
    const QSize before(Picture1->pictureWidth(), Picture1->pictureHeight());
    Picture1->setPicture(QImage());
    QImage whole;
    try {
        whole = decoding::LoadPicture(decoding::Role::Viewer, m_shownPath);
    } catch (const system::Error& e) {
        ReleaseAndHide();
        forms::SetScreenMousePointer(MousePointer::Default);
        forms::ShowErrorMessage(e.description());
        return;
    }
    Picture1->setPicture(whole);
    if (whole.size() != before) {
        CenterPicture();
        DecideVScroll();
        DecideHScroll();
    }
    forms::SetScreenMousePointer(MousePointer::Default);
    PrepareNeighbour();
}

void frmFullScreen::PrepareNeighbour()
{
    const forms::FileListBox* list = fileList ? fileList() : nullptr;
    if (!list) {
        m_prefetch.clear();
        return;
    }
    const int index = list->listIndex() + m_neighbourStep;
    if (index < 0 || index >= list->listCount() || list->listIndex() < 0) {
        m_prefetch.clear();
        return;
    }
    m_prefetch.prepare(system::JoinPath(list->path(), list->list(index)));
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
    forms::FileListBox* list = fileList ? fileList() : nullptr;
    if (!list)
        return;
    const int index = list->listIndex();
    if (KeyCode == forms::KeyCodes::Right) {
        if (list->listCount() > index + 1)
            list->setListIndex(index + 1); // opens the next picture before returning
        else
            forms::Beep();
    } else if (KeyCode == forms::KeyCodes::Left) {
        if (index - 1 >= 0) {
            // The open that this runs prepares the picture before it.
            struct Reset {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{m_steppingBack};
            m_steppingBack = true;
            list->setListIndex(index - 1);
        } else
            forms::Beep();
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
    m_rest.cancel(); // the worker lets go of the picture at its next row
    m_restPending = false;
    Picture1->setPicture(pictures::ReleasedPicture());
    Hide();
}

void frmFullScreen::Form_Click()
{
    ReleaseAndHide();
    // Events that arrived meanwhile (another click, another key) run now.
    forms::DoEvents();
}

} // namespace vantile
