// The boundary between the handlers and the event loop. An error that a
// handler does not catch itself is shown as the "エラー" message and the
// program goes on; nothing a handler throws ends the process.
#pragma once

#include <QApplication>

#include <exception>
#include <utility>

namespace vantile::forms {

// Shows the "エラー" message for an error that reached a boundary.
void ReportUncaught(std::exception_ptr error) noexcept;

// Runs `f`, reporting whatever it throws.
template <class F>
void RunHandler(F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        ReportUncaught(std::current_exception());
    }
}

// A slot that runs `handler` of `receiver` through RunHandler, for connect().
template <class T, class... Args>
auto Handler(T* receiver, void (T::*handler)(Args...))
{
    return [receiver, handler](Args... args) { RunHandler([&] { (receiver->*handler)(args...); }); };
}

// Starts loading the font configuration (fontconfig's files and caches, the
// bulk of the first text layout) on a thread of its own; called before the
// application object is made, so that it overlaps the window system's start.
void PrepareFonts();
// Makes the threads of Qt's global thread pool in the background. Qt's
// raster engine fills anything taller than about 96 rows (a scroll bar's
// groove, a list's background) on that pool, and makes its threads on the
// first such fill: some milliseconds of a window's first paint. Call once
// the application exists.
void StartPaintThreads();

// The look every window is drawn in: the Fusion style and the interface's
// Japanese font at 12 pixels. Needs the application object; waits for
// PrepareFonts() to end, so that Qt's font database finds the configuration
// loaded instead of loading it a second time beside it.
void SetApplicationLook();

// The application object: every event goes through RunHandler, the last
// boundary for an error that escaped a handler not wrapped by Handler().
class Application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace vantile::forms
