#include "drive_list.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>
#include <array>

namespace tarvimo {
namespace {

const QString rootMount = QStringLiteral("/");

bool isSameOrUnder(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The drives worth offering: real file systems, "/" always among them, "/" first.
QList<QStorageInfo> listedDrives()
{
    QList<QStorageInfo> drives;
    bool haveRoot = false;
    // Later mounts hide earlier ones at the same place, so the last one is what a user sees.
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (auto it = volumes.crbegin(); it != volumes.crend(); ++it) {
        const QStorageInfo& volume = *it;
        const QString mountPoint = volume.rootPath();
        if (!volume.isValid() || !volume.isReady() ||
            isPseudoFileSystem(volume.fileSystemType(), mountPoint)) {
            continue;
        }
        // Containers bind single files (resolv.conf, hosts) over the image; no folder to show.
        if (!QFileInfo(mountPoint).isDir()) {
            continue;
        }
        const auto same = [&](const QStorageInfo& d) { return d.rootPath() == mountPoint; };
        if (std::any_of(drives.cbegin(), drives.cend(), same)) {
            continue;
        }
        haveRoot = haveRoot || mountPoint == rootMount;
        drives.append(volume);
    }
    if (!haveRoot) {
        drives.append(QStorageInfo::root());
    }
    std::sort(drives.begin(), drives.end(), [](const QStorageInfo& a, const QStorageInfo& b) {
        const bool aRoot = a.rootPath() == rootMount;
        const bool bRoot = b.rootPath() == rootMount;
        if (aRoot != bRoot) {
            return aRoot;
        }
        return a.rootPath() < b.rootPath();
    });
    return drives;
}

} // namespace

DriveList::DriveList(QWidget* parent) : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(1);
    refill();
    setDrive(driveOf(QDir::currentPath()));
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString picked = itemData(index).toString();
        if (picked != m_drive) {
            m_drive = picked;
            emit changed();
        }
    });
}

QString DriveList::drive() const
{
    return m_drive;
}

void DriveList::setDrive(const QString& mountPoint)
{
    const QSignalBlocker quiet(this);
    int index = indexOf(mountPoint);
    if (index < 0) {
        addDrive(mountPoint, QStorageInfo(mountPoint).name());
        index = count() - 1;
    }
    setCurrentIndex(index);
    m_drive = mountPoint;
}

void DriveList::showPopup()
{
    refill();
    QComboBox::showPopup();
}

void DriveList::refill()
{
    const QSignalBlocker quiet(this);
    clear();
    for (const QStorageInfo& volume : listedDrives()) {
        addDrive(volume.rootPath(), volume.name());
    }
    if (!m_drive.isEmpty()) {
        setDrive(m_drive);
    }
}

int DriveList::indexOf(const QString& mountPoint) const
{
    return findData(mountPoint, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void DriveList::addDrive(const QString& mountPoint, const QString& volumeName)
{
    addItem(style()->standardIcon(QStyle::SP_DriveHDIcon, nullptr, this),
            driveLabel(mountPoint, volumeName), mountPoint);
}

QString driveOf(const QString& folder)
{
    QString probe = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    for (;;) {
        const QStorageInfo volume(probe);
        if (volume.isValid() && !volume.rootPath().isEmpty()) {
            return volume.rootPath();
        }
        if (probe == rootMount) {
            return rootMount;
        }
        probe = QFileInfo(probe).path();
    }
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

QString driveLabel(const QString& mountPoint, const QString& volumeName)
{
    if (volumeName.isEmpty()) {
        return mountPoint;
    }
    return mountPoint + QStringLiteral(" [") + volumeName + QLatin1Char(']');
}

} // namespace tarvimo
