// A graphical command button: a picture above its caption.
#pragma once

#include <QImage>
#include <QToolButton>

namespace vantile::platform {

class GraphicalButton : public QToolButton {
    Q_OBJECT
public:
    explicit GraphicalButton(QWidget* parent = nullptr);

    // An empty image shows no picture.
    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }
    void setCaption(const QString& caption) { setText(caption); }
    QString caption() const { return text(); }

protected:
    // The picture centred at the top, the caption in the band below it, so
    // that a picture of nearly the button's height still leaves its caption
    // readable.
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

} // namespace vantile::platform
