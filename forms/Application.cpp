#include "forms/Application.h"

#include "system/Error.h"
#include "forms/Events.h"

#include <QFont>
#include <QStyleFactory>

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

void SetApplicationLook()
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    QApplication::setFont(font);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    RunHandler([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace vantile::forms
