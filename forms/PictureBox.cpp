/*
 * Paints a widget either straight from its picture or, with auto-redraw on, from a persistent
 * surface. A new picture, background or size only marks that surface stale; image() rebuilds it at
 * the next drawing or paint, which discards what was drawn on it. drawBox changes the surface
 * alone, so a refresh call has to follow before the result shows. The paced refresh merges column
 * ranges until a frame has passed.
 */
#include "forms/PictureBox.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace vantile::forms {

// Digits and letters already have the wanted value in Qt, and function keys are offset from F1, so
// F5 gives 112 + 4 = 116. A key outside these and the listed ones gives 0, which KeyUp still
// reports.
int VbKeyCode(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Left: return KeyCodes::Left;
    case Qt::Key_Up: return KeyCodes::Up;
    case Qt::Key_Right: return KeyCodes::Right;
    case Qt::Key_Down: return KeyCodes::Down;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Delete: return 46;
    default:
        if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
            return qtKey;
        if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
            return 112 + (qtKey - Qt::Key_F1);
        return 0;
    }
}

int VbShiftState(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? ShiftBits::Shift : 0) | (m & Qt::ControlModifier ? ShiftBits::Ctrl : 0) |
           (m & Qt::AltModifier ? ShiftBits::Alt : 0);
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent), m_backColor(palette().color(QPalette::Button))
{
    // Qt then no longer clears the background first, so paintEvent has to cover the area it is
    // asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureBox::setBorder(bool on)
{
    m_border = on;
    update();
}

int PictureBox::scaleWidth() const { return std::max(0, width() - (m_border ? 2 : 0)); }
int PictureBox::scaleHeight() const { return std::max(0, height() - (m_border ? 2 : 0)); }

void PictureBox::setPicture(const QImage& picture) { setPicture(picture, picture.size()); }

void PictureBox::setPicture(const QImage& picture, const QSize& naturalSize)
{
    m_picture = picture;
    m_pictureSize = picture.isNull() ? QSize() : naturalSize;
    if (m_autoSize && !picture.isNull())
        resize(m_pictureSize.width() + (m_border ? 2 : 0), m_pictureSize.height() + (m_border ? 2 : 0));
    // Let go of the old surface at once: it may hold the previous picture.
    if (m_autoRedraw)
        dropSurface();
    update();
    pictureChanged();
}

void PictureBox::setBackColor(const QColor& color)
{
    m_backColor = color;
    // Setting the background repaints the whole box and erases the drawing.
    if (m_autoRedraw)
        cls();
    update();
}

void PictureBox::dropSurface()
{
    m_surface = QImage();
    m_surfaceStale = true;
}

// The surface is built when it is first needed after a change, so that giving
// a large box an empty picture allocates nothing.
void PictureBox::rebuildSurface()
{
    const QSize inner(scaleWidth(), scaleHeight());
    m_surfaceSize = inner;
    m_surfaceStale = false;
    // A picture standing for 4000 x 3000 but held at 1000 x 750 gives a surface of 1000 x 750
    // here, while m_surfaceSize is 4000 x 3000. Code that uses box coordinates has to compare the
    // two sizes first.
    if (!m_picture.isNull() && m_pictureSize == inner) {
        // The picture fills the box: the surface is the picture itself, at the
        // resolution it is held in, over the background where it is transparent.
        if (!m_picture.hasAlphaChannel()) {
            m_surface = m_picture; // shares the picture's pixels until drawn on
            return;
        }
        m_surface = QImage(m_picture.size(), QImage::Format_RGB32);
        m_surface.fill(m_backColor);
        QPainter p(&m_surface);
        p.drawImage(0, 0, m_picture);
        return;
    }
    // The old buffer is reused only when it fits and is not shared; filling a shared one would
    // first copy pixels that are about to be overwritten.
    if (m_surface.size() != inner || m_surface.format() != QImage::Format_RGB32 || !m_surface.isDetached())
        m_surface = QImage(inner, QImage::Format_RGB32);
    m_surface.fill(m_backColor);
    if (!m_picture.isNull() && !inner.isEmpty()) {
        QPainter p(&m_surface);
        if (m_picture.size() == m_pictureSize)
            p.drawImage(0, 0, m_picture);
        else
            p.drawImage(QRect(QPoint(0, 0), m_pictureSize), m_picture);
    }
}

QImage& PictureBox::image()
{
    // The size test catches changes that set no stale flag, such as a border switched on. A
    // rebuild loses earlier drawing.
    if (m_surfaceStale || m_surfaceSize != QSize(scaleWidth(), scaleHeight()))
        rebuildSurface();
    return m_surface;
}

DeviceContext PictureBox::hdc() { return DeviceContext{&image(), QSize(scaleWidth(), scaleHeight())}; }

void PictureBox::cls()
{
    m_surfaceStale = true;
    m_pending = false;
    if (m_paceTimer)
        m_paceTimer->stop();
    update();
}

void PictureBox::drawBox(double x1, double y1, double x2, double y2)
{
    QImage& s = image();
    if (s.isNull())
        return;
    // A reduced or indexed surface is expanded once: s refers to m_surface, so later calls find
    // the full-size image, and the drawing lasts until the next rebuild.
    if (s.format() == QImage::Format_Indexed8 || s.size() != m_surfaceSize) {
        // Drawing needs a surface of the box's own size in a paintable format.
        QImage full(m_surfaceSize, QImage::Format_RGB32);
        QPainter(&full).drawImage(QRect(QPoint(0, 0), m_surfaceSize), s);
        s = full;
    }
    QPainter p(&s);
    const QRectF r = QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized();
    p.fillRect(r, m_fillColor);
    p.setPen(m_foreColor);
    // A one-pixel outline reaches a pixel past its rectangle at the right and bottom, so it is
    // drawn one smaller: a box from 0 to 10 is filled and outlined within 0 to 9.
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

void PictureBox::refresh() { repaint(); }

void PictureBox::refreshColumns(double fromX, double toX)
{
    const int b = m_border ? 1 : 0;
    if (!m_autoRedraw || image().size() != rect().adjusted(b, b, -b, -b).size()) {
        repaint();
        return;
    }
    // Painting a strip costs a fraction of the whole box (the window system
    // takes only that part).
    const int left = int(std::floor(std::min(fromX, toX))) - 2 + b;
    const int right = int(std::ceil(std::max(fromX, toX))) + 2 + b;
    repaint(QRect(left, 0, right - left + 1, height()).intersected(rect()));
}

int PictureBox::frameMs() const
{
    const QScreen* s = screen();
    const qreal hz = s && s->refreshRate() >= 1 ? s->refreshRate() : 60;
    // 60 Hz gives 17 ms; the limits keep unusual rates between 4 and 50 ms.
    return std::clamp(int(std::lround(1000 / hz)), 4, 50);
}

void PictureBox::refreshColumnsPaced(double fromX, double toX)
{
    const double low = std::min(fromX, toX), high = std::max(fromX, toX);
    // Waiting ranges grow into one span: 10 to 20 and then 40 to 50 are shown as 10 to 50.
    m_pendingFrom = m_pending ? std::min(m_pendingFrom, low) : low;
    m_pendingTo = m_pending ? std::max(m_pendingTo, high) : high;
    m_pending = true;
    const int frame = frameMs();
    if (!m_lastPaced.isValid() || m_lastPaced.elapsed() >= frame) {
        refreshPending();
        return;
    }
    if (!m_paceTimer) {
        m_paceTimer = new QTimer(this);
        m_paceTimer->setSingleShot(true);
        m_paceTimer->setTimerType(Qt::PreciseTimer);
        connect(m_paceTimer, &QTimer::timeout, this, [this] { refreshPending(); });
    }
    // A running timer is not restarted, or steady drawing could keep putting the refresh off. With
    // a 17 ms frame and 5 ms gone, it waits 12 ms.
    if (!m_paceTimer->isActive())
        m_paceTimer->start(int(std::max<qint64>(1, frame - m_lastPaced.elapsed())));
}

void PictureBox::refreshPending()
{
    if (m_paceTimer)
        m_paceTimer->stop();
    if (!m_pending)
        return;
    m_pending = false;
    refreshColumns(m_pendingFrom, m_pendingTo);
    // Counted from the end of the repaint, so a slow paint does not use up the pause before the
    // next one.
    m_lastPaced.start();
}

void PictureBox::moveTo(double left, double top)
{
    m_left = left;
    m_top = top;
    placeWidget();
}

// A floor rather than a plain cast puts -0.5 at -1, so the box moves evenly across zero.
void PictureBox::placeWidget() { move(int(std::floor(m_left)), int(std::floor(m_top))); }

void PictureBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Comparing sizes alone would miss a box enlarged and then shrunk back before image() is next
    // called.
    if (m_autoRedraw)
        m_surfaceStale = true;
}

void PictureBox::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const int b = m_border ? 1 : 0;
    if (m_border) {
        p.setPen(palette().color(QPalette::Dark));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    const QRect inner = rect().adjusted(b, b, -b, -b);
    const QRect dirty = event->rect().intersected(inner);
    if (m_autoRedraw) {
        const QImage& s = image();
        if (s.size() == inner.size())
            p.drawImage(dirty, s, dirty.translated(-b, -b));
        else
            p.drawImage(inner, s); // a picture held at a reduced resolution
        return;
    }
    p.fillRect(dirty, m_backColor);
    if (!m_picture.isNull()) {
        const QRect src = dirty.translated(-b, -b).intersected(m_picture.rect());
        if (!src.isEmpty())
            p.drawImage(src.translated(b, b), m_picture, src);
    }
}

void PictureBox::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs the left button pressed in the box and released inside it; pressing another
    // button in between clears m_pressed and cancels the click.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
    if (click)
        emit Click();
}

void PictureBox::keyPressEvent(QKeyEvent* event)
{
    // A character key: printable, or a control character (Enter 13, Escape
    // 27, Backspace 8, and those that Ctrl gives with a letter or a bracket:
    // Ctrl+A is 1, Ctrl+[ is 27).
    const QString text = event->text();
    if (!text.isEmpty() && (text.at(0).isPrint() || text.at(0).unicode() < 0x20 || text.at(0).unicode() == 0x7f)) {
        emit KeyPress(text.at(0).unicode());
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit KeyPress(13);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        emit KeyPress(27);
        return;
    }
    QWidget::keyPressEvent(event);
}

void PictureBox::keyReleaseEvent(QKeyEvent* event)
{
    // Holding a key down steps once: auto-repeated releases are not reported.
    if (event->isAutoRepeat())
        return;
    emit KeyUp(VbKeyCode(event->key()), VbShiftState(event->modifiers()));
}

void ProgressBox::setProgress(int done, int total)
{
    // The 64-bit product keeps done * 100 from overflowing, and the division rounds down: 2 of 3
    // gives 66. A negative count gives 0, and one above the total gives 100.
    const int percent = total > 0 ? int(std::clamp<qint64>(qint64(done) * 100 / total, 0, 100)) : 0;
    if (percent == m_percent)
        return;
    m_percent = percent;
    QAccessibleValueChangeEvent event(this, percent);
    QAccessible::updateAccessibility(&event);
}

} // namespace vantile::forms
