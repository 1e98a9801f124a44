#include "favorites/frmAddDelete.h"

namespace vantile {

frmAddDelete::frmAddDelete() : platform::Form(Qt::Dialog)
{
    setObjectName(QStringLiteral("frmAddDelete"));
    setWindowTitle(QStringLiteral("フォルダのアドレスを削除"));
}

} // namespace vantile
