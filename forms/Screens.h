// Monitors and their scale: which monitor a window stands on, a monitor's
// geometry in device pixels, and putting a window on a monitor before it is
// first shown (a window never shown is on the primary monitor).
#pragma once

#include <QRect>

class QScreen;
class QWidget;

namespace vantile::forms {

// The monitor that holds the largest part of `window`'s frame; for a window
// that lies on none, the one Qt gives it; without a window the primary one.
QScreen* ScreenHolding(const QWidget* window);

// The monitor's geometry in device pixels, exactly as the window system
// has it (a scaled geometry rounded back is a pixel off at 1.5).
QRect DeviceGeometry(const QScreen* screen);

// Where the window system has the top-level `window`, in device pixels; an
// empty rectangle while it has no native window.
QRect DeviceGeometry(const QWidget& window);

// Puts `window` (a top-level window, shown or not) on `screen`, so that its
// geometry and device pixel ratio are that monitor's from now on.
void PutOnScreen(QWidget& window, QScreen* screen);

} // namespace vantile::forms
