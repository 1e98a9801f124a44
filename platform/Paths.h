// Path rules that differ between systems.
#pragma once

#include "platform/Seams.h"

#include <QString>

namespace vantile::platform {

// The native separator: "/" here, "\" on Windows.
QChar PathSeparator();

// Joins a folder path and a file name with the separator between them,
// unless the folder already ends with it (a drive root).
QString JoinPath(const QString& folder, const QString& name);

// The drive that holds an absolute path: the drive with the longest root that
// is a prefix of it, as the drive list's value. Empty when the path holds no
// drive (it is not absolute, or no drive holds it).
// On Windows the drive is the part up to and including the first ":".
QString DriveOfPath(const QString& path);

// The drive among `drives` that holds `path`, or nullptr.
const DriveInfo* DriveHolding(const QList<DriveInfo>& drives, const QString& path);

} // namespace vantile::platform
