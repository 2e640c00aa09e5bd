#include "drive_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <utility>

namespace tarvimo {
namespace {

// udev writes a byte a file name cannot hold, or one it finds unsafe, as "\x" and two hex digits.
QString unescapedLabel(const QString& name)
{
    const QByteArray field = QFile::encodeName(name);
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x') {
            bool ok = false;
            const int value = field.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        bytes.append(field[i]);
    }
    return QString::fromUtf8(bytes);
}

} // namespace

QHash<QString, QString> volumeNames(const QString& labelFolder)
{
    QHash<QString, QString> names;
    const QDir folder(labelFolder);
    for (const QString& link :
         folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString device = QFileInfo(folder.filePath(link)).canonicalFilePath();
        if (!device.isEmpty()) {
            names.insert(device, unescapedLabel(link));
        }
    }
    return names;
}

QString driveLabel(const QString& mountPoint, const QString& volumeName)
{
    if (volumeName.isEmpty()) {
        return mountPoint;
    }
    return mountPoint + QStringLiteral(" [") + volumeName + QLatin1Char(']');
}

DriveList::DriveList(QWidget* parent, QString mountTable)
    : QComboBox(parent), m_mountTable(std::move(mountTable))
{
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(1);
    refill();
    // The working folder is known already: its drive comes from the table too.
    setDrive(driveOf(QDir::currentPath(), m_mounts));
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
        addDrive(mountPoint);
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
    m_mounts = readMountTable(m_mountTable);
    // The names come from udev's links to the devices, the way Qt's QStorageInfo finds them,
    // but without asking the mounted file systems anything.
    m_volumes = volumeNames(QStringLiteral("/dev/disk/by-label"));
    QStringList drives{rootMount()};
    for (const Mount& mount : m_mounts) {
        if (isOfferedDrive(mount) && !drives.contains(mount.mountPoint)) {
            drives.append(mount.mountPoint);
        }
    }
    std::sort(drives.begin() + 1, drives.end());
    clear();
    for (const QString& mountPoint : drives) {
        addDrive(mountPoint);
    }
    if (!m_drive.isEmpty()) {
        setDrive(m_drive);
    }
}

int DriveList::indexOf(const QString& mountPoint) const
{
    return findData(mountPoint, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void DriveList::addDrive(const QString& mountPoint)
{
    QString volumeName;
    for (const Mount& mount : m_mounts) {
        // Only a device's path is looked up: a network or FUSE source names no local file.
        if (mount.mountPoint == mountPoint && mount.source.startsWith(QLatin1String("/dev/"))) {
            volumeName = m_volumes.value(QFileInfo(mount.source).canonicalFilePath());
        }
    }
    addItem(style()->standardIcon(QStyle::SP_DriveHDIcon, nullptr, this),
            driveLabel(mountPoint, volumeName), mountPoint);
}

} // namespace tarvimo
