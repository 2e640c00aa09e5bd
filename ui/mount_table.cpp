#include "mount_table.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <array>

namespace tarvimo {
namespace {

const QString rootMount = QStringLiteral("/");

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// The kernel writes a space, tab, newline or backslash in a path as "\" and three octal digits.
QByteArray unescapedField(const QByteArray& field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctalDigit(field[i + 1]) &&
            isOctalDigit(field[i + 2]) && isOctalDigit(field[i + 3])) {
            bytes.append(static_cast<char>(((field[i + 1] - '0') << 6) |
                                           ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        bytes.append(field[i]);
    }
    return bytes;
}

// Places where the system keeps its own files; a container binds single files and folders of
// the host there (resolv.conf, hosts, secrets), none of them a place for a user's files.
bool isSystemPlace(const QString& mountPoint)
{
    for (const char* system : {"/etc", "/dev", "/proc", "/sys", "/run"}) {
        if (isSameOrUnder(mountPoint, QLatin1String(system))) {
            return true;
        }
    }
    return false;
}

} // namespace

QString machineMountTable()
{
    return QStringLiteral("/proc/self/mountinfo");
}

bool isSameOrUnder(const QString& path, const QString& folder)
{
    return folder == rootMount || path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QList<Mount> parseMountTable(const QByteArray& text)
{
    QList<Mount> mounts;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // id, parent, device, root, mount point, options, any optional fields, "-", type,
        // source, the file system's options.
        const qsizetype separator = fields.indexOf("-", 6);
        if (fields.size() < 10 || separator < 0 || separator + 2 >= fields.size()) {
            continue;
        }
        Mount mount;
        bool idRead = false;
        bool parentRead = false;
        mount.id = fields[0].toInt(&idRead);
        mount.parentId = fields[1].toInt(&parentRead);
        if (!idRead || !parentRead) {
            continue;
        }
        mount.root = QFile::decodeName(unescapedField(fields[3]));
        mount.mountPoint = QFile::decodeName(unescapedField(fields[4]));
        mount.type = unescapedField(fields[separator + 1]);
        mount.source = QFile::decodeName(unescapedField(fields[separator + 2]));
        mounts.append(mount);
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
    QString drive = rootMount;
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
    if (type == "tmpfs") {
        for (const char* system : {"/run", "/dev", "/sys", "/proc"}) {
            if (isSameOrUnder(mountPoint, QLatin1String(system))) {
                return true;
            }
        }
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
    return mount.root == rootMount || !isSystemPlace(mount.mountPoint);
}

} // namespace tarvimo
