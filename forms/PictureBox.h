// A picture box: shows a picture, keeps a persistent off-screen image that
// drawing lands in, can size itself to its picture, and reports clicks and keys.
#pragma once

#include "forms/StretchBlt.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

namespace vantile::forms {

// Windows virtual-key codes the handlers compare with.
namespace KeyCodes {
constexpr int Left = 37, Up = 38, Right = 39, Down = 40;
}
// Shift state bits of a key event.
namespace ShiftBits {
constexpr int Shift = 1, Ctrl = 2, Alt = 4;
}
int VbKeyCode(int qtKey);
int VbShiftState(Qt::KeyboardModifiers modifiers);

class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    // The picture; an empty image gives the box no picture. A box that sizes
    // itself takes the picture's size.
    void setPicture(const QImage& picture);
    // A picture decoded at a reduced resolution that stands for a picture of
    // `naturalSize`: the box sizes itself, reports its inner size and maps its
    // device context as for the natural picture, holding only the reduced pixels.
    void setPicture(const QImage& picture, const QSize& naturalSize);
    const QImage& picture() const { return m_picture; }

    void setAutoSize(bool on) { m_autoSize = on; }
    // A persistent image keeps what is drawn on the box.
    void setAutoRedraw(bool on) { m_autoRedraw = on; }
    // A one-pixel border drawn inside the box's outer size.
    void setBorder(bool on);

    void setBackColor(const QColor& color);
    QColor backColor() const { return m_backColor; }
    void setForeColor(const QColor& color) { m_foreColor = color; }
    void setFillColor(const QColor& color) { m_fillColor = color; }

    // Inner size in pixels.
    int scaleWidth() const;
    int scaleHeight() const;

    // The persistent image (the surface drawing lands in), of the inner size:
    // the background, the picture at (0, 0), and what was drawn since. While
    // the box holds a reduced picture that fills it, the image is that picture
    // at its own resolution (hdc() maps the coordinates).
    QImage& image();
    // The persistent image as a device context in the box's inner coordinates.
    DeviceContext hdc();
    // Clears the persistent image to the background colour.
    void cls();
    // Draws the box from (x1, y1) to (x2, y2) in the fore colour, filled with
    // the fill colour.
    void drawBox(double x1, double y1, double x2, double y2);
    // Shows what was drawn.
    void refresh();
    // Shows what was drawn in the columns from `fromX` to `toX` (pixel
    // scale), a pixel or two to spare each side; all of it when the drawing
    // is held at another size than the box's.
    void refreshColumns(double fromX, double toX);
    // As refreshColumns, at most once a frame of the box's screen: columns
    // drawn sooner after the last refresh are shown together when the frame
    // is due (by a timer, so the event loop must run). A refresh costs a
    // paint, its flush and, on X, a round trip to the server; a display
    // shows no more than one a frame. cls() drops what is pending.
    void refreshColumnsPaced(double fromX, double toX);

    // Left and top offsets in the container, kept exactly; placeWidget()
    // puts the widget there.
    void moveTo(double left, double top);
    double left() const { return m_left; }
    double top() const { return m_top; }
    void setLeft(double left) { moveTo(left, m_top); }
    void setTop(double top) { moveTo(m_left, top); }

signals:
    void Click();
    void KeyPress(int keyAscii);
    void KeyUp(int keyCode, int shift);

protected:
    // Puts the widget at the offsets: at their floor on the pixel grid.
    virtual void placeWidget();
    // Runs after every change of the picture, once the box has taken it.
    virtual void pictureChanged() {}

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildSurface();
    void dropSurface();
    void refreshPending();
    int frameMs() const;
    QImage m_picture;
    QSize m_pictureSize; // the size the picture stands for
    QImage m_surface;    // built when first needed after a change
    QSize m_surfaceSize; // inner size the surface was built for
    bool m_surfaceStale = true;
    QColor m_backColor;
    QColor m_foreColor = Qt::black;
    QColor m_fillColor = Qt::black;
    bool m_autoSize = false;
    bool m_autoRedraw = false;
    bool m_border = false;
    bool m_pressed = false;
    double m_left = 0;
    double m_top = 0;
    // refreshColumnsPaced: the columns waiting, the last refresh, the timer.
    bool m_pending = false;
    double m_pendingFrom = 0;
    double m_pendingTo = 0;
    QElapsedTimer m_lastPaced;
    QTimer* m_paceTimer = nullptr;
};

// A picture box that a long run draws its progress on; it keeps the progress
// as a number too, which a screen reader reads as the value of a progress bar.
class ProgressBox : public PictureBox {
    Q_OBJECT
public:
    using PictureBox::PictureBox;

    // `done` of `total` steps; no steps (total 0) is 0 %.
    void setProgress(int done, int total);
    // Whole percent done, rounded down, 0 to 100.
    int percent() const { return m_percent; }

private:
    int m_percent = 0;
};

} // namespace vantile::forms
