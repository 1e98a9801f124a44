// A graphical command button: a picture above its caption.
#pragma once

#include <QImage>
#include <QToolButton>

namespace vantile::forms {

class GraphicalButton : public QToolButton {
    Q_OBJECT
public:
    explicit GraphicalButton(QWidget* parent = nullptr);

    // An empty image shows no picture. A picture made for the screen's
    // device pixel ratio (its own ratio set to it) is laid out on its size
    // in logical pixels and drawn one pixel on one device pixel.
    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }
    // The caption is shown literally: an "&" in it is no access key.
    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }

    // The band below the picture that holds the caption.
    QRect captionRect() const;
    // The caption's font: the interface font at the largest pixel size, up to
    // its own, at which ten full-width characters and "..." (the longest
    // shortened name) fit the band; smaller still for a caption of wider
    // characters, so that every caption shows whole.
    QFont captionFont(const QString& caption) const;

protected:
    // The picture centred at the top, the caption in the band below it, so
    // that a picture of nearly the button's height still leaves its caption
    // readable.
    void paintEvent(QPaintEvent* event) override;

private:
    // The picture's size in logical pixels, rounded.
    QSize pictureSize() const;

    QImage m_picture;
    QString m_caption;
};

} // namespace vantile::forms
