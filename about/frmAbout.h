// The About dialog.
#pragma once

#include "platform/Form.h"

namespace vantile {

class frmAbout : public platform::Form {
    Q_OBJECT
public:
    frmAbout();
};

} // namespace vantile
