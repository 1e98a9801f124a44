#include "forms/ScrollBar.h"

#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vantile::forms {

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
{
    setRange(0, 0);
    // Reached with Tab and moved with the arrow and Page keys, as a form's
    // scroll bar is; a bar that must leave the keys elsewhere says so.
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        if (m_silent)
            return;
        if (isSliderDown())
            emit Scroll();
        else
            emit Change();
    });
    connect(this, &QAbstractSlider::sliderPressed, this, [this] { m_valueAtPress = barValue(); });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] {
        if (barValue() != m_valueAtPress)
            emit Change();
    });
}

void ScrollBar::setMin(int v)
{
    const int old = barValue();
    m_min = v;
    m_silent = true;
    setRange(0, std::abs(m_max - m_min));
    m_silent = false;
    const int lo = std::min(m_min, m_max), hi = std::max(m_min, m_max);
    m_silent = true;
    setValue(toQt(std::clamp(old, lo, hi)));
    m_silent = false;
    if (barValue() != old)
        emit Change();
}

void ScrollBar::setMax(int v)
{
    const int old = barValue();
    m_max = v;
    const int lo = std::min(m_min, m_max), hi = std::max(m_min, m_max);
    m_silent = true;
    setRange(0, std::abs(m_max - m_min));
    setValue(toQt(std::clamp(old, lo, hi)));
    m_silent = false;
    if (barValue() != old)
        emit Change();
}

void ScrollBar::setBarValue(int v)
{
    const int lo = std::min(m_min, m_max), hi = std::max(m_min, m_max);
    const int clipped = std::clamp(v, lo, hi);
    if (clipped == barValue())
        return;
    setValue(toQt(clipped)); // raises Change through valueChanged
}

} // namespace vantile::forms

namespace vantile::forms {

void ScrollBar::setDeviceGeometry(const QRect& device)
{
    m_device = device;
    if (device.isEmpty())
        return;
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    const qreal ratio = devicePixelRatioF();
    const int l = int(std::floor(device.x() / ratio + 1e-9)), t = int(std::floor(device.y() / ratio + 1e-9));
    const int r = int(std::ceil((device.x() + device.width()) / ratio - 1e-9));
    const int b = int(std::ceil((device.y() + device.height()) / ratio - 1e-9));
    setGeometry(l, t, r - l, b - t);
    // On the logical grid (a ratio of 1 or 2, or edges that meet it) the bar
    // paints itself as any other, hover and pressed arrows included.
    const auto onGrid = [&](int logical, int dev) { return std::abs(logical * ratio - dev) < 1e-6; };
    m_onGrid = onGrid(l, device.x()) && onGrid(t, device.y()) && onGrid(r, device.x() + device.width()) &&
               onGrid(b, device.y() + device.height());
    update();
}

QPointF ScrollBar::deviceInset() const
{
    const qreal ratio = devicePixelRatioF();
    return QPointF(m_device.x() / ratio - x(), m_device.y() / ratio - y());
}

void ScrollBar::paintBar(QPainter& p) const
{
    // As the bar paints itself, the thumb sunken while it is dragged.
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    if (isSliderDown()) {
        opt.activeSubControls = QStyle::SC_ScrollBarSlider;
        opt.state |= QStyle::State_Sunken;
    }
    style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, this);
    paintFocus(p);
}

void ScrollBar::paintFocus(QPainter& p) const
{
    if (!hasFocus())
        return;
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this).adjusted(2, 2, -2, -2);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
}

QImage ScrollBar::deviceImage() const
{
    if (m_device.isEmpty())
        return QImage();
    if (m_onGrid)
        return const_cast<ScrollBar*>(this)->grab().toImage();
    QImage drawn(m_device.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(devicePixelRatioF());
    drawn.fill(Qt::transparent);
    QPainter p(&drawn);
    p.translate(-deviceInset());
    paintBar(p);
    return drawn;
}

void ScrollBar::paintEvent(QPaintEvent* event)
{
    if (!m_device.isEmpty() && !m_onGrid) {
        // Drawn on an image of the device rectangle, which the style cannot
        // paint past (it sets clips of its own), then placed one image pixel
        // on one device pixel; the widgets below show around it.
        const QImage drawn = deviceImage();
        QPainter p(this);
        p.drawImage(QRectF(deviceInset(), drawn.deviceIndependentSize()), drawn);
        return;
    }
    QScrollBar::paintEvent(event);
    QPainter p(this);
    paintFocus(p);
}

} // namespace vantile::forms
