#include "forms/ScrollBar.h"

#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>
#include <QStylePainter>

#include <algorithm>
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

void ScrollBar::paintEvent(QPaintEvent* event)
{
    QScrollBar::paintEvent(event);
    if (!hasFocus())
        return;
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this).adjusted(2, 2, -2, -2);
    QStylePainter p(this);
    p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
}

} // namespace vantile::forms
