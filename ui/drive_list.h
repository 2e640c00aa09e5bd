#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QHash>
#include <QList>
#include <QString>

namespace tarvimo {

// One mount as the kernel's mount table lists it.
struct Mount {
    int id = 0;
    int parentId = 0; // the mount it is mounted on
    QString root;     // the folder of the source file system that is mounted: "/" for all of it
    QString mountPoint;
    QByteArray type;
    QString source;
};

// Where the kernel lists the mounts this process sees.
QString machineMountTable();

// The mounts in the text of a mountinfo file, in its order; lines it cannot read are left out.
QList<Mount> parseMountTable(const QByteArray& text);

// The mounts a user can reach: of several mounts at one place only the last, and none that a
// mount on a folder above it has covered.
QList<Mount> reachableMounts(const QList<Mount>& mounts);

// The reachable mounts of the mountinfo file at path; none if it cannot be read. Reads the
// table only: no mount is asked anything.
QList<Mount> readMountTable(const QString& path = machineMountTable());

// The mount point of the mount holding folder: the longest mount point that is folder or lies
// above it (relative folders count from the working folder). Links are not followed, so the
// caller passes a resolved path.
QString driveOf(const QString& folder, const QList<Mount>& mounts);
QString driveOf(const QString& folder);

// Whether a mount of this file-system type at mountPoint is kernel or system plumbing rather
// than a place where a user keeps files.
bool isPseudoFileSystem(const QByteArray& type, const QString& mountPoint);

// Whether the mount is offered in the drive list: a file system where a user keeps files,
// not plumbing, and not a piece of one that a container binds over its own system files.
bool isOfferedDrive(const Mount& mount);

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
