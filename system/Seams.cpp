/*
 * Gives the default answers to what the program asks of the system, and keeps the pointer that
 * decides which Seams object answers. Callers go through seams(), which returns the installed
 * object or g_default. TakeLauncherFolder has to run before appFolder is asked, since it fills the
 * folder that appFolder prefers. The pointer and that folder are shared without a lock, so they
 * are to be set before other threads read them.
 */
#include "system/Seams.h"

#include "system/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <algorithm>

namespace vantile::system {

namespace {
Seams g_default;
Seams* g_current = &g_default;

bool isPseudoFileSystem(const QByteArray& type)
{
    static const QSet<QByteArray> pseudo = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "tmpfs", "mqueue",
        "securityfs", "debugfs", "tracefs", "pstore", "bpf", "configfs", "fusectl",
        "hugetlbfs", "autofs", "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "ramfs",
        "selinuxfs", "squashfs", "devfs", "overlay", "fuse.gvfsd-fuse", "fuse.portal",
        "fuse.lxcfs", "nfsd", "rootfs"};
    return pseudo.contains(type);
}
} // namespace

Seams& seams() { return *g_current; }
// The object is not owned: the caller keeps it alive until another one, or nullptr, is installed.
void installSeams(Seams* s) { g_current = s ? s : &g_default; }

QList<DriveInfo> systemDrives()
{
    QList<DriveInfo> result;
    result.append(DriveInfo{QStringLiteral("/"), QString()});
    QList<DriveInfo> others;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady() || isPseudoFileSystem(v.fileSystemType()))
            continue;
        const QString root = v.rootPath();
        if (root == QLatin1String("/") || !QFileInfo(root).isDir())
            continue; // the root is always first; bind-mounted files are no drives
        // Volumes mounted over one another share a root path; the first one listed stays and gives
        // the name.
        if (std::any_of(others.cbegin(), others.cend(), [&](const DriveInfo& d) { return d.root == root; }))
            continue;
        others.append(DriveInfo{root, v.name()});
    }
    std::sort(others.begin(), others.end(), [](const DriveInfo& a, const DriveInfo& b) { return a.root < b.root; });
    result.append(others);
    return result;
}

QList<DriveInfo> Seams::drives() { return systemDrives(); }

QString Seams::driveProblem(const DriveInfo& drive)
{
    const QFileInfo root(drive.root);
    if (!root.exists())
        return QStringLiteral("ドライブ %1 が見つかりません。").arg(drive.value());
    if (drive.root != QLatin1String("/")) {
        const QStorageInfo volume(drive.root);
        // QStorageInfo finds the volume that holds the folder. With /media/usb unmounted but its
        // folder still there, that can be the volume at "/", so the roots differ.
        if (!volume.isValid() || volume.rootPath() != drive.root)
            return QStringLiteral("ドライブ %1 はマウントされていません。").arg(drive.value());
        if (!volume.isReady())
            return QStringLiteral("ドライブ %1 の準備ができていません。").arg(drive.value());
    }
    if (!root.isDir() || !root.isReadable() || !root.isExecutable())
        return QStringLiteral("ドライブ %1 を読み取れません (アクセスが拒否されました)。").arg(drive.value());
    return QString();
}

namespace {

QString& launcherFolder()
{
    static QString folder;
    return folder;
}

} // namespace

void TakeLauncherFolder()
{
    const QString folder = PathFromBytes(qgetenv(LauncherFolderVariable));
    // Removed even when the value is refused below, so that programs started later do not inherit
    // it.
    qunsetenv(LauncherFolderVariable);
    const QFileInfo info(folder);
    if (!folder.isEmpty() && info.isAbsolute() && info.isDir())
        launcherFolder() = QDir::cleanPath(folder);
}

QString Seams::appFolder()
{
    return launcherFolder().isEmpty() ? QCoreApplication::applicationDirPath() : launcherFolder();
}

bool Seams::folderWritable(const QString& folder)
{
    // QDir takes an empty path as the current folder, which would then be probed instead.
    if (folder.isEmpty())
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".vantile-XXXXXX")));
    return probe.open(); // the probe is removed again when it goes out of scope
}

QString Seams::memInfoPath() { return QStringLiteral("/proc/meminfo"); }

bool Seams::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

} // namespace vantile::system
