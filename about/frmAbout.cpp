#include "about/frmAbout.h"

namespace vantile {

frmAbout::frmAbout() : platform::Form(Qt::Dialog)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("バージョン情報"));
}

} // namespace vantile
