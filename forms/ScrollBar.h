// A scroll bar whose minimum is always at its top or left end and whose
// maximum may lie below the minimum. min(), max() and barValue() count in
// those terms; QScrollBar's own value and range count from 0 at the top or
// left end up to |max - min|. Change is raised whenever the value
// changes outside a drag (also when code sets it); Scroll for every thumb
// movement while dragging, and Change once more when the drag ends moved.
#pragma once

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

signals:
    void Change();
    void Scroll();

protected:
    // A bar that holds the keyboard focus shows it on its thumb.
    void paintEvent(QPaintEvent* event) override;

private:
    int toVb(int qt) const { return m_max >= m_min ? m_min + qt : m_min - qt; }
    int toQt(int vb) const { return m_max >= m_min ? vb - m_min : m_min - vb; }

    int m_min = 0;
    int m_max = 0;
    int m_valueAtPress = 0;
    bool m_silent = false;
};

} // namespace vantile::forms
