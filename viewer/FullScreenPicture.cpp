#include "viewer/FullScreenPicture.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vantile {

FullScreenPicture::FullScreenPicture(QWidget* parent) : forms::PictureBox(parent)
{
    // Not opaque: Qt repaints a moved opaque widget as if no sibling lay above
    // it, so a picture moved while the bars were hidden would cover them once
    // they are shown (the window's black background below it costs little).
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void FullScreenPicture::setShownRows(const QList<QPair<int, int>>& rows)
{
    m_rows = rows;
    update();
}

void FullScreenPicture::pictureChanged()
{
    m_rows.clear();
    if (!picture().isNull())
        m_size = picture().size();
    placeWidget();
}

void FullScreenPicture::placeWidget()
{
    // The picture's first pixel goes to the device pixel at the floor of each
    // offset. The widget can only stand on the logical grid, so it starts at
    // the logical pixel at or before that and paints the picture inset.
    const qreal ratio = devicePixelRatioF();
    const int x = int(std::floor(left())), y = int(std::floor(top()));
    const int lx = int(std::floor(x / ratio)), ly = int(std::floor(y / ratio));
    m_inset = QPointF((x - lx * ratio) / ratio, (y - ly * ratio) / ratio);
    move(lx, ly);
    resize(int(std::ceil(m_inset.x() + m_size.width() / ratio)), int(std::ceil(m_inset.y() + m_size.height() / ratio)));
}

void FullScreenPicture::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(event->rect(), backColor());
    const QImage& pic = picture();
    if (pic.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    if (m_rows.isEmpty()) {
        p.drawImage(QRectF(m_inset, QSizeF(pic.width() / ratio, pic.height() / ratio)), pic, QRectF(pic.rect()));
        return;
    }
    for (const QPair<int, int>& r : m_rows) {
        const int first = std::clamp(r.first, 0, pic.height()), end = std::clamp(r.second, first, pic.height());
        if (end > first)
            p.drawImage(QRectF(m_inset.x(), m_inset.y() + first / ratio, pic.width() / ratio, (end - first) / ratio),
                        pic, QRectF(0, first, pic.width(), end - first));
    }
}

} // namespace vantile
