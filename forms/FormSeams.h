// The seams of the windows: message boxes and the beep, which tests replace
// to record them. ScopedSeams and InstallSeams install a seams object for
// both this layer and the system (system/Seams.h), whichever it provides.
#pragma once

#include "system/Seams.h"

#include <QString>

#include <type_traits>

namespace vantile::forms {

enum class MsgIcon { Stop, Warning };

class FormSeams {
public:
    virtual ~FormSeams() = default;
    // Modal message box with the application title as caption and one OK button.
    virtual void messageBox(const QString& text, MsgIcon icon);
    virtual void beep();
};

// The window seams in force; nullptr restores the defaults.
FormSeams& formSeams();
void installFormSeams(FormSeams* seams);

// Installs `seams` as the system's seams, the windows' seams, or both.
template <class S>
void InstallSeams(S* seams)
{
    static_assert(std::is_base_of_v<system::Seams, S> || std::is_base_of_v<FormSeams, S>);
    if constexpr (std::is_base_of_v<system::Seams, S>)
        system::installSeams(seams);
    if constexpr (std::is_base_of_v<FormSeams, S>)
        installFormSeams(seams);
}
// Puts the default seams of both back.
inline void RestoreDefaultSeams()
{
    system::installSeams(nullptr);
    installFormSeams(nullptr);
}

// Installs `seams` for the scope: the defaults come back when it ends, also
// when it ends early (a failed test check returns from the test function).
template <class S>
class ScopedSeams {
public:
    explicit ScopedSeams(S& seams) { InstallSeams(&seams); }
    ~ScopedSeams() { RestoreDefaultSeams(); }
    ScopedSeams(const ScopedSeams&) = delete;
    ScopedSeams& operator=(const ScopedSeams&) = delete;
};

} // namespace vantile::forms
