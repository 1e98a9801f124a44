/*
 * Keeps the pointer to the seams object in force, which starts at the built-in default, and
 * implements the default message box and beep with Qt.
 */
#include "forms/FormSeams.h"

#include "VersionInfo.h"

#include <QApplication>
#include <QMessageBox>

namespace vantile::forms {

namespace {
FormSeams g_default;
FormSeams* g_current = &g_default;
} // namespace

FormSeams& formSeams() { return *g_current; }
// The object is borrowed, not owned: it must stay alive while installed.
void installFormSeams(FormSeams* s) { g_current = s ? s : &g_default; }

void FormSeams::messageBox(const QString& text, MsgIcon icon)
{
    QMessageBox box(icon == MsgIcon::Stop ? QMessageBox::Critical : QMessageBox::Warning,
                    QString::fromUtf8(system::VersionInfo::Title), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Texts name files and folders, whose names are never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void FormSeams::beep() { QApplication::beep(); }

} // namespace vantile::forms
