// A scroll bar whose minimum is always at its top or left end and whose
// maximum may lie below the minimum. min(), max() and barValue() count in
// those terms; QScrollBar's own value and range count from 0 at the top or
// left end up to |max - min|. Change is raised whenever the value
// changes outside a drag (also when code sets it); Scroll for every thumb
// movement while dragging, and Change once more when the drag ends moved.
#pragma once

#include <QImage>
#include <QPainter>
#include <QScrollBar>

namespace vantile::forms {

class ScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    int min() const { return m_min; }
    int max() const { return m_max; }
    int barValue() const { return toVb(value()); }
    void setMin(int v);
    void setMax(int v);
    void setBarValue(int v);
    void setSmallChange(int v) { setSingleStep(v); }
    void setLargeChange(int v) { setPageStep(v); }

    // Places the bar on `device`, a rectangle of its parent in device pixels,
    // which it then covers exactly, also where its edges fall between logical
    // pixels (at a scale of 1.25 or 1.5): the widget stands on the logical
    // pixels around it and leaves what lies outside it unpainted, so the
    // widgets below show there. An empty rectangle ends that placement.
    void setDeviceGeometry(const QRect& device);
    const QRect& deviceGeometry() const { return m_device; }
    // What the bar shows on its device rectangle, pixel for pixel (off the
    // grid: drawn pressed while its thumb is dragged, without the style's
    // hover light).
    QImage deviceImage() const;

signals:
    void Change();
    void Scroll();

protected:
    // A bar that holds the keyboard focus shows it on its thumb.
    void paintEvent(QPaintEvent* event) override;

private:
    int toVb(int qt) const { return m_max >= m_min ? m_min + qt : m_min - qt; }
    int toQt(int vb) const { return m_max >= m_min ? vb - m_min : m_min - vb; }

    // Where the device rectangle starts inside the widget, logical pixels.
    QPointF deviceInset() const;
    void paintBar(QPainter& p) const;
    // A bar that holds the keyboard focus shows it on its thumb.
    void paintFocus(QPainter& p) const;

    QRect m_device;
    bool m_onGrid = true; // the device rectangle's edges meet the logical grid
    int m_min = 0;
    int m_max = 0;
    int m_valueAtPress = 0;
    bool m_silent = false;
};

} // namespace vantile::forms
