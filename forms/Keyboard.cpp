#include "forms/Keyboard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <cstdlib>

#include <xcb/xcb.h>
// The XKB header names a member `explicit`, which C++ reserves.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

namespace vantile::forms {

namespace {

// Whether the server sends this program's held keys as presses only. Read and
// written on the GUI thread.
bool g_detectable = false;

xcb_connection_t* XConnection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

bool AskServer(xcb_connection_t* c, bool on)
{
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xkb_id);
    if (!ext || !ext->present)
        return false;
    // XKB requests need the extension in use on the connection; Qt has asked
    // for it already, and asking again changes nothing.
    xcb_xkb_use_extension_reply_t* use =
        xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const bool usable = use && use->supported;
    std::free(use);
    if (!usable)
        return false;
    const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    xcb_generic_error_t* error = nullptr;
    xcb_xkb_per_client_flags_reply_t* reply = xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, on ? flag : 0, 0, 0, 0), &error);
    const bool set = reply && !error && (reply->supported & flag) && (reply->value & flag);
    std::free(reply);
    std::free(error);
    return set;
}

} // namespace

bool SetDetectableAutoRepeat(bool on)
{
    xcb_connection_t* c = XConnection();
    g_detectable = c && AskServer(c, on);
    return g_detectable;
}

bool KeyReleasesNeedPairing() { return !g_detectable && XConnection() != nullptr; }

void InitKeyboard() { SetDetectableAutoRepeat(true); }

KeyRepeatPairing::KeyRepeatPairing(QWidget* widget, When when) : QObject(widget), m_widget(widget), m_when(when)
{
    m_grace.setSingleShot(true);
    connect(&m_grace, &QTimer::timeout, this, &KeyRepeatPairing::graceOver);
    // On the application, so that input to any other receiver (a click that
    // closes the window) lets a held release go first and order is kept.
    QCoreApplication::instance()->installEventFilter(this);
}

KeyRepeatPairing::~KeyRepeatPairing() = default;

bool KeyRepeatPairing::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    if (!key && !m_held)
        return false;
    if (!key) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            deliverHeld(false);
            break;
        default:
            break;
        }
        return false;
    }
    // A key event reaches the window first and then its focus widget; only
    // the widget's copy counts, and not those this filter sends itself.
    if (!watched->isWidgetType() || m_sent.contains(event))
        return false;
    auto* k = static_cast<QKeyEvent*>(event);
    if (watched != m_widget) {
        deliverHeld(false);
        return false;
    }
    const QPointer<KeyRepeatPairing> alive(this);
    if (m_held) {
        const bool repeat = type == QEvent::KeyPress && k->key() == m_held->key() &&
                            k->nativeScanCode() == m_held->nativeScanCode() && k->timestamp() == m_held->timestamp();
        deliverHeld(repeat);
        if (!alive)
            return true;
        if (repeat) {
            if (!k->isAutoRepeat())
                send(*k, true);
            return !k->isAutoRepeat();
        }
    }
    if (type == QEvent::KeyRelease && !k->isAutoRepeat() && (m_when == When::Always || KeyReleasesNeedPairing())) {
        m_held.reset(static_cast<QKeyEvent*>(k->clone()));
        m_grace.start(GraceMs);
        return true;
    }
    return false;
}

void KeyRepeatPairing::deliverHeld(bool repeat)
{
    if (!m_held)
        return;
    const std::unique_ptr<QKeyEvent> held = std::move(m_held);
    m_grace.stop();
    send(*held, repeat);
}

void KeyRepeatPairing::send(const QKeyEvent& event, bool repeat)
{
    QKeyEvent copy(event.type(), event.key(), event.modifiers(), event.nativeScanCode(), event.nativeVirtualKey(),
                   event.nativeModifiers(), event.text(), repeat, event.count(), event.device());
    copy.setTimestamp(event.timestamp());
    m_sent.append(&copy);
    const QPointer<KeyRepeatPairing> alive(this);
    QCoreApplication::sendEvent(m_widget, &copy);
    if (alive)
        m_sent.removeOne(&copy);
}

void KeyRepeatPairing::graceOver()
{
    if (!m_held)
        return;
    // Input that has reached the program by now comes first: the press of a
    // repeat may be waiting behind this timer.
    const QPointer<KeyRepeatPairing> alive(this);
    QCoreApplication::processEvents();
    if (alive)
        deliverHeld(false);
}

} // namespace vantile::forms
