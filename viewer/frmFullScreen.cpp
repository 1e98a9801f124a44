#include "viewer/frmFullScreen.h"

#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/Events.h"
#include "platform/Lists.h"
#include "platform/PictureLoader.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <cmath>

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
    ConnectEvents();
}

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
    Picture1->move((W - Picture1->pictureWidth()) / 2.0, (H - Picture1->pictureHeight()) / 2.0);
}

void frmFullScreen::OpenPicture(const QString& path)
{
    using platform::MousePointer;
    platform::SetScreenMousePointer(MousePointer::Hourglass);
    // Let the previous picture go before decoding the next, so that stepping
    // through large photographs never holds two of them.
    Picture1->setPicture(platform::LoadPicture());
    {
        QImage picture;
        try {
            picture = platform::LoadPicture(path);
        } catch (const platform::Error& e) {
            // The previous picture must not stand in for this one.
            ReleaseAndHide();
            platform::SetScreenMousePointer(MousePointer::Default);
            platform::ShowErrorMessage(e.description());
            return;
        }
        Picture1->setPicture(picture);
    } // the box holds the only reference now
    CenterPicture();
    // Full screen rather than maximised, so that the task bar is covered too.
    setWindowState(windowState() | Qt::WindowFullScreen);
    Show();
    DecideVScroll();
    DecideHScroll();
    platform::SetScreenMousePointer(MousePointer::Default);
    Picture1->setFocus(Qt::OtherFocusReason);
}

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
    VScroll->setValue(0);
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
    HScroll->setValue(0);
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

void frmFullScreen::VScroll_Change() { Picture1->setTop(-VScroll->value()); }
void frmFullScreen::VScroll_Scroll() { Picture1->setTop(-VScroll->value()); }
void frmFullScreen::HScroll_Change() { Picture1->setLeft(HScroll->value()); }
void frmFullScreen::HScroll_Scroll() { Picture1->setLeft(HScroll->value()); }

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
        if (index - 1 >= 0)
            list->setListIndex(index - 1);
        else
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
