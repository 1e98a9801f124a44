#include "forms/Application.h"

#include "system/Error.h"
#include "forms/Events.h"

namespace vantile::forms {

void ReportUncaught(std::exception_ptr error) noexcept
{
    try {
        try {
            std::rethrow_exception(std::move(error));
        } catch (const system::Error& e) {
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

} // namespace vantile::forms
