// The interface through which the program reaches the system where tests
// need to stand in for it: the drives, the application folder, whether a
// folder can be written, the desktop opener and the memory information. The windows' own seams
// (message boxes, the beep) are forms::FormSeams.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace vantile::system {

// A drive of the drive list: a mounted volume that holds files.
struct DriveInfo {
    QString root; // root path, e.g. "/" or "/media/usb"
    QString name; // volume name, empty when the volume has none

    // The drive list's text for this drive: the root, then " [name]".
    QString value() const { return name.isEmpty() ? root : root + QStringLiteral(" [") + name + QLatin1Char(']'); }
    bool operator==(const DriveInfo&) const = default;
};

class Seams {
public:
    virtual ~Seams() = default;
    // The drives of the system, the root "/" first, then sorted by root path.
    virtual QList<DriveInfo> drives();
    // Empty when the drive's root folder can be listed, otherwise the reason.
    virtual QString driveProblem(const DriveInfo& drive);
    // The folder that holds the program file: the launcher's (`vantile`,
    // which named it in LauncherFolderVariable), else this program's own.
    virtual QString appFolder();
    // Whether a file can be created in `folder`.
    virtual bool folderWritable(const QString& folder);
    // Opens an address or file with the user's associated program.
    virtual bool openUrl(const QUrl& url);
    // The file that tells the memory available (/proc/meminfo).
    virtual QString memInfoPath();
};

// How the launcher names its folder to the window's program, which it
// becomes by exec.
constexpr const char* LauncherFolderVariable = "VANTILE_LAUNCHER_FOLDER";
// Takes the launcher's folder from the environment (and removes it from
// there), when it names an existing folder by an absolute path. Call first
// in main, before any thread.
void TakeLauncherFolder();

// The seams in force. Tests install their own; nullptr restores the defaults.
Seams& seams();
void installSeams(Seams* seams);

// The volumes of this system, as the default seams list them.
QList<DriveInfo> systemDrives();

} // namespace vantile::system
