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

private:
    QImage m_picture;
};

} // namespace vantile::platform
