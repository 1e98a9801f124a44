// A command button whose access key presses it at once.
#pragma once

#include <QPushButton>

namespace vantile::forms {

// A plain push button shows an access key's press for 100 ms and clicks only
// when that timer runs out, so a handler that lets the event loop run once
// (the thumbnail run) would not see the click in that pass. This one clicks
// as soon as its access key arrives, exactly as a mouse click does.
class CommandButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    bool event(QEvent* event) override;
};

} // namespace vantile::forms
