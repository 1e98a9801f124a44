// The favorites removal dialog.
#pragma once

#include "platform/Form.h"

namespace vantile {

class frmAddDelete : public platform::Form {
    Q_OBJECT
public:
    frmAddDelete();
};

} // namespace vantile
