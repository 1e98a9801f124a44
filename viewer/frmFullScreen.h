// The full-screen viewer window.
#pragma once

#include "platform/Form.h"

namespace vantile {

class frmFullScreen : public platform::Form {
    Q_OBJECT
public:
    frmFullScreen();
    // Gives the hidden window the screen's size.
    void SizeToScreen();
    void CenterPicture();
};

} // namespace vantile
