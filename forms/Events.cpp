/*
 * Wraps Qt's event loop and cursor calls, and passes message boxes and beeps to the seams object
 * in force, so that an installed replacement receives them in Qt's place.
 */
#include "forms/Events.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

namespace vantile::forms {

void DoEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void SetScreenMousePointer(MousePointer pointer)
{
    // One override level at most, so that Default always restores the arrow.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (pointer == MousePointer::Hourglass)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

MousePointer ScreenMousePointer()
{
    // Any override cursor counts as the hourglass, also one set through Qt directly.
    return QApplication::overrideCursor() ? MousePointer::Hourglass : MousePointer::Default;
}

void SetMousePointer(QWidget* window, MousePointer pointer)
{
    // Sets the window's own cursor only; while an override cursor is in force, Qt shows that one
    // instead.
    if (pointer == MousePointer::Hourglass)
        window->setCursor(Qt::WaitCursor);
    else
        window->unsetCursor();
}

void MsgBox(const QString& text, MsgIcon icon) { formSeams().messageBox(text, icon); }

QString ErrorMessageText(const QString& description)
{
    return QStringLiteral("エラー\r\n") + description;
}

void ShowErrorMessage(const QString& description) { MsgBox(ErrorMessageText(description), MsgIcon::Stop); }

void Beep() { formSeams().beep(); }

} // namespace vantile::forms
