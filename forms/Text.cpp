/*
 * Returns ordinary text unchanged, and wraps text resembling markup in escaped HTML that keeps its
 * whitespace.
 */
#include "forms/Text.h"

#include <QTextDocument>

namespace vantile::forms {

QString PlainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace vantile::forms
