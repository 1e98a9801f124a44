#include "forms/Application.h"

#include "system/Error.h"
#include "forms/Events.h"

#include <QFont>
#include <QStyleFactory>
#include <QThreadPool>

#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <fontconfig/fontconfig.h>

namespace vantile::forms {

namespace {

// Joined at the latest when the process ends.
struct FontsThread {
    std::thread thread;
    ~FontsThread()
    {
        if (thread.joinable())
            thread.join();
    }
};
std::mutex fontsMutex;
FontsThread fonts;

void AwaitFonts()
{
    std::lock_guard lock(fontsMutex);
    if (fonts.thread.joinable())
        fonts.thread.join();
}

} // namespace

void PrepareFonts()
{
    std::lock_guard lock(fontsMutex);
    if (fonts.thread.joinable())
        return;
    // FcInit loads the configuration once for the process (later calls find
    // it); the listing maps the font caches' pages that Qt's own listing reads.
    fonts.thread = std::thread([] {
        if (FcInit() != FcTrue)
            return;
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, nullptr);
        if (pattern && objects)
            if (FcFontSet* listed = FcFontList(nullptr, pattern, objects))
                FcFontSetDestroy(listed);
        if (objects)
            FcObjectSetDestroy(objects);
        if (pattern)
            FcPatternDestroy(pattern);
    });
}

void StartPaintThreads()
{
    try {
        std::thread([] {
            QThreadPool* pool = QThreadPool::globalInstance();
            // Short tasks, each still running when the next comes: each takes
            // a thread of its own, which the pool then keeps idle.
            for (int i = 0; i < pool->maxThreadCount(); ++i)
                pool->start([] { usleep(2000); });
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the first tall fill makes the pool's threads itself.
    }
}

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
    AwaitFonts();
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
