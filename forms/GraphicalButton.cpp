#include "forms/GraphicalButton.h"

#include <QPainter>
#include <QPixmap>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <cmath>

namespace vantile::forms {

namespace {
constexpr int SmallestCaptionPixels = 6;

bool fits(const QFont& font, const QString& text, const QRect& band)
{
    const QFontMetrics fm(font);
    return fm.horizontalAdvance(text) <= band.width() && fm.height() <= band.height();
}
} // namespace

GraphicalButton::GraphicalButton(QWidget* parent) : QToolButton(parent)
{
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(false);
    setFocusPolicy(Qt::StrongFocus);
}

void GraphicalButton::setCaption(const QString& caption)
{
    m_caption = caption;
    // The button's own text would make the character after an "&" its access
    // key; doubled, every "&" is a plain character.
    QString text = caption;
    setText(text.replace(QLatin1Char('&'), QLatin1String("&&")));
    update();
}

QSize GraphicalButton::pictureSize() const
{
    if (m_picture.isNull())
        return QSize();
    const QSizeF logical = m_picture.deviceIndependentSize();
    return QSize(int(std::lround(logical.width())), int(std::lround(logical.height())));
}

QRect GraphicalButton::captionRect() const
{
    const int top = 2 + pictureSize().height();
    return QRect(2, top, width() - 4, height() - top - 1);
}

QFont GraphicalButton::captionFont(const QString& caption) const
{
    const QRect band = captionRect();
    QFont f = font();
    int px = QFontInfo(f).pixelSize();
    const QString longest = QString(10, QChar(0x5B57)) + QStringLiteral("..."); // ten of 字
    for (const QString& text : {longest, caption}) {
        f.setPixelSize(px);
        while (px > SmallestCaptionPixels && !fits(f, text, band))
            f.setPixelSize(--px);
    }
    return f;
}

void GraphicalButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    opt.text.clear();
    opt.icon = QIcon();
    p.drawComplexControl(QStyle::CC_ToolButton, opt);

    const int shift = isDown() ? 1 : 0;
    QRect pictureRect;
    if (!m_picture.isNull()) {
        pictureRect = QRect(QPoint((width() - pictureSize().width()) / 2 + shift, 2 + shift), pictureSize());
        QPointF at = pictureRect.topLeft();
        const qreal ratio = devicePixelRatioF();
        if (ratio != 1.0 && std::abs(m_picture.devicePixelRatio() - ratio) < 1e-9) {
            // A picture drawn for this ratio goes pixel for pixel onto the
            // device pixels: its first pixel on the device pixel where its
            // logical place starts (the window's device grid, which the
            // logical one meets only every few pixels at 1.25 or 1.5).
            const QPointF window = mapTo(this->window(), QPoint(0, 0));
            const QPointF device = (window + at) * ratio;
            at = QPointF(std::floor(device.x() + 1e-6), std::floor(device.y() + 1e-6)) / ratio - window;
        }
        p.drawImage(at, m_picture);
    }
    p.setFont(captionFont(m_caption));
    p.setPen(palette().color(isEnabled() ? QPalette::ButtonText : QPalette::PlaceholderText));
    p.drawText(captionRect().translated(shift, shift), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               m_caption);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Round the picture, clear of the caption.
        focus.rect = pictureRect.isNull() ? rect().adjusted(3, 3, -3, -3) : pictureRect.adjusted(-1, -1, 1, 1);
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
    setIconSize(pictureSize());
    setIcon(QIcon(QPixmap::fromImage(picture)));
}

} // namespace vantile::forms
