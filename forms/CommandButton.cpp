#include "forms/CommandButton.h"

#include <QShortcutEvent>

namespace vantile::forms {

bool CommandButton::event(QEvent* event)
{
    if (event->type() == QEvent::Shortcut) {
        const auto* se = static_cast<QShortcutEvent*>(event);
        // An access key that two controls share only moves the focus, as before.
        if (!se->isAmbiguous() && se->key() == shortcut() && isEnabled()) {
            click();
            return true;
        }
    }
    return QPushButton::event(event);
}

} // namespace vantile::forms
