#include "mount_table.h"

#include "mount_info.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvimo {
namespace {

// Places where the system keeps its own files: kernel and run-time file systems are mounted
// there, and a container binds single files and folders of the host there (resolv.conf, hosts,
// secrets), none of them a place for a user's files.
constexpr std::array<const char*, 5> systemPlaces = {"/etc", "/dev", "/proc", "/sys", "/run"};

bool isSystemPlace(const QString& mountPoint)
{
    return std::any_of(systemPlaces.cbegin(), systemPlaces.cend(), [&](const char* system) {
        return isSameOrUnder(mountPoint, QLatin1String(system));
    });
}

QString decodedPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

QString rootMount()
{
    return QStringLiteral("/");
}

QString machineMountTable()
{
    return QStringLiteral("/proc/self/mountinfo");
}

bool isSameOrUnder(const QString& path, const QString& folder)
{
    return folder == rootMount() || path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QList<Mount> parseMountTable(const QByteArray& text)
{
    QList<Mount> mounts;
    for (const MountInfoEntry& entry :
         parseMountInfo(std::string_view(text.constData(), std::size_t(text.size())))) {
        mounts.append({entry.id, entry.parentId, decodedPath(entry.root),
                       decodedPath(entry.mountPoint), QByteArray::fromStdString(entry.type),
                       decodedPath(entry.source)});
    }
    return mounts;
}

QList<Mount> reachableMounts(const QList<Mount>& mounts)
{
    QHash<int, int> parents;
    for (const Mount& mount : mounts) {
        parents.insert(mount.id, mount.parentId);
    }
    // Whether the mount lies on ancestor, directly or through mounts in between.
    const auto liesOn = [&](const Mount& mount, int ancestor) {
        int id = mount.id;
        // A table cannot hold more steps than mounts; the bound only guards a broken one.
        for (qsizetype steps = 0; steps <= mounts.size() && parents.contains(id); ++steps) {
            id = parents.value(id);
            if (id == ancestor) {
                return true;
            }
        }
        return false;
    };
    // A mount made on a folder of another covers what that other showed there: the mount it
    // is made on, if that was mounted at the same place, and whatever was mounted below it.
    // The table does not list mounts in the order they were made; only of several mounts at
    // one place with nothing to tell them apart is the last the one a user sees.
    const auto covers = [&](const Mount& over, const Mount& mount) {
        if (&over == &mount || !isSameOrUnder(mount.mountPoint, over.mountPoint)) {
            return false;
        }
        if (over.mountPoint == mount.mountPoint && mount.id != over.parentId) {
            return false; // side by side: the later one is seen
        }
        if (mount.id == over.parentId) {
            return mount.mountPoint == over.mountPoint;
        }
        return liesOn(mount, over.parentId) && !liesOn(mount, over.id);
    };
    QList<Mount> reachable;
    for (qsizetype i = 0; i < mounts.size(); ++i) {
        const Mount& mount = mounts[i];
        const bool replaced =
            std::any_of(mounts.cbegin() + i + 1, mounts.cend(), [&](const Mount& later) {
                return later.mountPoint == mount.mountPoint && !liesOn(later, mount.id) &&
                       !liesOn(mount, later.id);
            });
        const bool covered = std::any_of(mounts.cbegin(), mounts.cend(),
                                         [&](const Mount& over) { return covers(over, mount); });
        if (!replaced && !covered) {
            reachable.append(mount);
        }
    }
    return reachable;
}

QList<Mount> readMountTable(const QString& path)
{
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A proc file reports no size: read it to its end.
    return reachableMounts(parseMountTable(table.readAll()));
}

QString driveOf(const QString& folder, const QList<Mount>& mounts)
{
    const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    QString drive = rootMount();
    for (const Mount& mount : mounts) {
        if (mount.mountPoint.size() > drive.size() && isSameOrUnder(path, mount.mountPoint)) {
            drive = mount.mountPoint;
        }
    }
    return drive;
}

QString driveOf(const QString& folder)
{
    return driveOf(folder, readMountTable());
}

bool isMountPoint(const QString& folder)
{
    const QList<Mount> mounts = readMountTable();
    return std::any_of(mounts.cbegin(), mounts.cend(),
                       [&](const Mount& mount) { return mount.mountPoint == folder; });
}

bool isPseudoFileSystem(const QByteArray& type, const QString& mountPoint)
{
    static constexpr std::array<const char*, 18> kernelTypes = {
        "proc",      "sysfs",   "devtmpfs",    "devpts",   "securityfs", "pstore",
        "bpf",       "tracefs", "debugfs",     "configfs", "fusectl",    "mqueue",
        "hugetlbfs", "autofs",  "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs"};
    if (type.startsWith("cgroup")) {
        return true;
    }
    if (std::any_of(kernelTypes.cbegin(), kernelTypes.cend(),
                    [&](const char* name) { return type == name; })) {
        return true;
    }
    if (type == "tmpfs" && isSystemPlace(mountPoint)) {
        return true;
    }
    return type == "squashfs" && isSameOrUnder(mountPoint, QStringLiteral("/snap"));
}

bool isOfferedDrive(const Mount& mount)
{
    if (isPseudoFileSystem(mount.type, mount.mountPoint)) {
        return false;
    }
    // Telling a bound file from a bound folder would mean asking the mount; where it is bound
    // tells enough.
    return mount.root == rootMount() || !isSystemPlace(mount.mountPoint);
}

} // namespace tarvimo
