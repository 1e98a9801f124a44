// Held keys on X, told apart from keys pressed again.
//
// The X server repeats a held key as a release and a press of the same key
// with the same server timestamp. Qt marks such a release as auto-repeated
// only when the press has already reached its queue, which a busy program
// often loses: a handler that acts on releases then acts again and again.
// Where the server offers XKB's detectable auto-repeat, a held key comes as
// presses only, with one release when the key goes up; InitKeyboard asks for
// it. Where it does not, KeyRepeatPairing holds each release back until it is
// known whether the press of a repeat follows it.
#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

class QEvent;
class QKeyEvent;
class QWidget;

namespace vantile::forms {

// Asks the X server to repeat held keys for this program as presses only
// (`on`) or as release and press pairs (off). True when the server now sends
// presses only; off X (offscreen, Wayland, where the toolkit repeats keys
// itself) it does nothing and returns false.
bool SetDetectableAutoRepeat(bool on);

// Whether a held key's releases can reach a widget without the auto-repeat
// mark: on X while the server sends release and press pairs.
bool KeyReleasesNeedPairing();

// Once at start-up, after the application object exists: detectable
// auto-repeat where the server offers it.
void InitKeyboard();

// An event filter on one widget that lets it see every release of a held key
// marked as auto-repeated, whatever the timing: a release not so marked is
// held back and delivered when the next key event of the widget or GraceMs
// tell what it was. A press of the same key with the same timestamp makes it
// a repeat (both then go on marked as auto-repeated); anything else, or no
// key event in time, lets it go on as the real release. Only while
// KeyReleasesNeedPairing(), unless made to pair always.
class KeyRepeatPairing : public QObject {
public:
    enum class When { Needed, Always };
    static constexpr int GraceMs = 50;

    explicit KeyRepeatPairing(QWidget* widget, When when = When::Needed);
    ~KeyRepeatPairing() override;
    KeyRepeatPairing(const KeyRepeatPairing&) = delete;
    KeyRepeatPairing& operator=(const KeyRepeatPairing&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sends the held release on to the widget, marked as a repeat or not.
    void deliverHeld(bool repeat);
    void send(const QKeyEvent& event, bool repeat);
    void graceOver();

    QWidget* m_widget;
    When m_when;
    std::unique_ptr<QKeyEvent> m_held;
    QTimer m_grace;
    QList<const QEvent*> m_sent; // the copies being sent on, which pass unheld
};

} // namespace vantile::forms
