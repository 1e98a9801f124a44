// Text from file names and paths shown in widgets that would read it as
// markup.
#pragma once

#include <QString>

namespace vantile::forms {

// A tooltip that shows `text` literally: a tooltip that looks like markup
// ("<i>" in a folder's name) is shown as markup, so such a text goes escaped.
QString PlainToolTip(const QString& text);

} // namespace vantile::forms
