/*
 * Joins paths and finds the drive that holds a path, by testing it against each drive's root and
 * taking the longest root that fits.
 */
#include "platform/Paths.h"

#include <QDir>

namespace vantile::platform {

QChar PathSeparator() { return QDir::separator(); }

QString JoinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(PathSeparator()))
        return folder + name;
    return folder + PathSeparator() + name;
}

static bool rootHolds(const QString& root, const QString& path)
{
    if (root.endsWith(PathSeparator()))
        return path.startsWith(root) || path == root.chopped(1);
    // The added separator keeps "/media/usb" from holding "/media/usb2/a".
    return path == root || path.startsWith(root + PathSeparator());
}

const DriveInfo* DriveHolding(const QList<DriveInfo>& drives, const QString& path)
{
    const DriveInfo* best = nullptr;
    for (const DriveInfo& d : drives) {
        // Roots can nest: "/" and "/media/usb" both hold "/media/usb/a", and the longer one wins.
        if (rootHolds(d.root, path) && (!best || d.root.size() > best->root.size()))
            best = &d;
    }
    return best;
}

QString DriveOfPath(const QString& path)
{
    if (!QDir::isAbsolutePath(path))
        return QString();
    const QList<DriveInfo> drives = seams().drives();
    const DriveInfo* d = DriveHolding(drives, path);
    return d ? d->value() : QString();
}

} // namespace vantile::platform
