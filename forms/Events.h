// Event loop, pointer, beep and message box operations of the form layer.
#pragma once

#include "forms/FormSeams.h"

#include <QString>

class QWidget;

namespace vantile::forms {

// One pass of the event loop: processes the events that are waiting, runs
// their handlers, then returns.
void DoEvents();

enum class MousePointer { Default, Hourglass };

// The application-wide pointer.
void SetScreenMousePointer(MousePointer pointer);
MousePointer ScreenMousePointer();
// A window's own pointer.
void SetMousePointer(QWidget* window, MousePointer pointer);

// Message box with the application title as caption and one OK button.
void MsgBox(const QString& text, MsgIcon icon);
// The "エラー" message: "エラー", CR LF, the description, with the stop icon.
void ShowErrorMessage(const QString& description);
QString ErrorMessageText(const QString& description);

void Beep();

} // namespace vantile::forms
