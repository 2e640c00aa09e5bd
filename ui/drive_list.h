#pragma once

#include "mount_table.h"

#include <QComboBox>
#include <QHash>
#include <QList>
#include <QString>

namespace tarvimo {

// The volume names in a folder of links named after them (udev's /dev/disk/by-label), by the
// path of the device each link leads to.
QHash<QString, QString> volumeNames(const QString& labelFolder);

// The text a drive is shown with: its mount point, and its volume name in brackets if it has one.
QString driveLabel(const QString& mountPoint, const QString& volumeName);

// Drive1: the mounted real file systems, shown like a classic drive list. It is filled from
// the mount table alone, so a mount that is slow to answer, or never answers, holds nothing
// up; a drive is only read once it is picked (see FolderList).
class DriveList : public QComboBox {
    Q_OBJECT
public:
    // Lists the drives of the mount table at mountTable and selects the one holding the
    // working folder.
    explicit DriveList(QWidget* parent = nullptr, QString mountTable = machineMountTable());

    // The mount point of the selected drive, e.g. "/" or "/media/usb".
    QString drive() const;

    // Selects the drive at mountPoint, adding it if it is not listed; raises no change.
    void setDrive(const QString& mountPoint);

    // Lists the drives again (a stick may have come or gone) before dropping the list down.
    void showPopup() override;

signals:
    // The user picked a drive other than the one selected before.
    void changed();

private:
    void refill();
    int indexOf(const QString& mountPoint) const;
    void addDrive(const QString& mountPoint);

    QString m_mountTable;
    QList<Mount> m_mounts;             // as last read
    QHash<QString, QString> m_volumes; // volume names by device, as last read
    QString m_drive;
};

} // namespace tarvimo
