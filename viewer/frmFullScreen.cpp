#include "viewer/frmFullScreen.h"

#include <QGuiApplication>
#include <QScreen>

namespace vantile {

frmFullScreen::frmFullScreen()
    : platform::Form(Qt::Window | Qt::FramelessWindowHint | Qt::Tool)
{
    setObjectName(QStringLiteral("frmFullScreen"));
    setWindowTitle(QStringLiteral("Form2"));
}

void frmFullScreen::SizeToScreen()
{
    if (const QScreen* s = QGuiApplication::primaryScreen())
        setGeometry(s->geometry());
}

void frmFullScreen::CenterPicture() {}

} // namespace vantile
