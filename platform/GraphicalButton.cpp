/*
 * Draws a button whose picture and caption are painted by hand over the style's own frame.
 * setPicture() keeps the image for paintEvent() and also gives it to the base class as the icon,
 * so that the size hint leaves room for it.
 */
#include "platform/GraphicalButton.h"

#include <QPainter>
#include <QPixmap>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace vantile::platform {

GraphicalButton::GraphicalButton(QWidget* parent) : QToolButton(parent)
{
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(false);
    setFocusPolicy(Qt::StrongFocus);
}

void GraphicalButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // Cleared so that the style draws the frame alone; picture and caption follow below.
    opt.text.clear();
    opt.icon = QIcon();
    p.drawComplexControl(QStyle::CC_ToolButton, opt);

    const int shift = isDown() ? 1 : 0;
    int top = 2;
    if (!m_picture.isNull()) {
        const QPoint at((width() - m_picture.width()) / 2 + shift, top + shift);
        p.drawImage(at, m_picture);
        top += m_picture.height();
    }
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);
    p.setPen(palette().color(isEnabled() ? QPalette::ButtonText : QPalette::PlaceholderText));
    // In a button 80 pixels high, a picture 60 high leaves a band of 80 - 62 - 1 = 17 pixels.
    const QRect band(2 + shift, top + shift, width() - 4, height() - top - 1);
    p.drawText(band, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 3, -3, -3);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void GraphicalButton::setPicture(const QImage& picture)
{
    m_picture = picture;
    if (picture.isNull()) {
        setIcon(QIcon());
        return;
    }
    setIconSize(picture.size());
    setIcon(QIcon(QPixmap::fromImage(picture)));
}

} // namespace vantile::platform
