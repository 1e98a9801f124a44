/*
 * Tells the user of an exception in words chosen by its type, and delivers each Qt event through
 * RunHandler.
 */
#include "platform/Application.h"

#include "platform/Error.h"
#include "platform/Events.h"

namespace vantile::platform {

void ReportUncaught(std::exception_ptr error) noexcept
{
    try {
        // The inner try picks the text; the outer one stops whatever building or showing it
        // throws, since an exception leaving a noexcept function ends the program.
        try {
            std::rethrow_exception(std::move(error));
        } catch (const Error& e) {
            ShowErrorMessage(e.description());
        } catch (const std::bad_alloc&) {
            ShowErrorMessage(QStringLiteral("メモリが足りません。"));
        } catch (const std::exception& e) {
            ShowErrorMessage(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            ShowErrorMessage(QStringLiteral("原因の分からないエラーが起きました。"));
        }
    } catch (...) {
        // The message itself failed: nothing more can be said.
    }
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    RunHandler([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace vantile::platform
