/*
 * Finds the screen that a window covers most, reads geometries from Qt's platform layer instead of
 * its scaled coordinates, and assigns a window to a screen. The functions keep no state between
 * calls.
 */
#include "forms/Screens.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformscreen.h>
#include <qpa/qplatformwindow.h>

namespace vantile::forms {

QScreen* ScreenHolding(const QWidget* window)
{
    if (!window)
        return QGuiApplication::primaryScreen();
    const QRect frame = window->frameGeometry();
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->geometry().intersected(frame);
        const qint64 area = qint64(common.width()) * common.height();
        // Strictly greater, so a tie keeps the earlier screen, and a screen without overlap, with
        // area 0, is not picked.
        if (area > bestArea) {
            best = s;
            bestArea = area;
        }
    }
    if (best)
        return best;
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

QRect DeviceGeometry(const QScreen* screen)
{
    if (!screen)
        return QRect();
    // The platform screen holds unscaled pixels; without one, the result falls back to Qt's own
    // geometry, in logical pixels.
    if (const QPlatformScreen* platform = screen->handle())
        return platform->geometry();
    return screen->geometry();
}

QRect DeviceGeometry(const QWidget& window)
{
    const QWindow* w = window.windowHandle();
    // Either handle can still be null before the native window is created.
    if (const QPlatformWindow* platform = w ? w->handle() : nullptr)
        return platform->geometry();
    return QRect();
}

void PutOnScreen(QWidget& window, QScreen* screen)
{
    if (!screen)
        return;
    // The native window is made now, so that the screen set on it is the
    // one its first show and every size before it count with.
    window.winId();
    if (QWindow* w = window.windowHandle())
        w->setScreen(screen);
    else
        window.setScreen(screen);
}

} // namespace vantile::forms
