#include "platform/GraphicalButton.h"

#include <QPixmap>

namespace vantile::platform {

GraphicalButton::GraphicalButton(QWidget* parent) : QToolButton(parent)
{
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(false);
    setFocusPolicy(Qt::StrongFocus);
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
