// The picture box of the full-screen window. It shows its picture one picture
// pixel to one device pixel, also on a screen whose device pixel ratio is not
// 1: its size and offsets are in device pixels, kept exactly, and the picture
// stands at the floor of its offsets on the device pixel grid.
#pragma once

#include "forms/PictureBox.h"

#include <QList>
#include <QPair>

namespace vantile {

class FullScreenPicture : public forms::PictureBox {
    Q_OBJECT
public:
    explicit FullScreenPicture(QWidget* parent = nullptr);

    // The box's size in device pixels: a picture sets it to its own, an empty
    // one releases the picture and leaves the size as it was.
    int pictureWidth() const { return m_size.width(); }
    int pictureHeight() const { return m_size.height(); }

    // The offsets (left(), top(), moveTo()) count device pixels inside the
    // window here, not logical ones.

    // The rows of the picture that may be painted, each range [first, second);
    // the others show the background (another thread may be writing them).
    // Empty: every row. A new picture shows every row.
    void setShownRows(const QList<QPair<int, int>>& rows);
    const QList<QPair<int, int>>& shownRows() const { return m_rows; }

protected:
    void placeWidget() override;
    void pictureChanged() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QSize m_size;
    QPointF m_inset; // where the picture starts inside the widget, logical pixels
    QList<QPair<int, int>> m_rows;
};

} // namespace vantile
