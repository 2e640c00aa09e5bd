#pragma once

#include <QByteArray>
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

// The mount point of the root file system, which every path lies below.
QString rootMount();

// Where the kernel lists the mounts this process sees.
QString machineMountTable();

// The mounts in the text of a mountinfo file, in its order; lines it cannot read are left out.
// Paths are decoded as the file system names them.
QList<Mount> parseMountTable(const QByteArray& text);

// The mounts a user can reach: of several mounts at one place only the last, and none that a
// mount on a folder above it has covered.
QList<Mount> reachableMounts(const QList<Mount>& mounts);

// The reachable mounts of the mountinfo file at path; none if it cannot be read. Reads the
// table only: no mount is asked anything.
QList<Mount> readMountTable(const QString& path = machineMountTable());

// Whether the absolute, clean path is folder or lies below it; every path lies below "/".
bool isSameOrUnder(const QString& path, const QString& folder);

// The mount point of the mount holding folder: the longest mount point that is folder or lies
// above it (relative folders count from the working folder). Links are not followed, so the
// caller passes a resolved path.
QString driveOf(const QString& folder, const QList<Mount>& mounts);
QString driveOf(const QString& folder);

// Whether the machine's mount table lists a mount at folder, an absolute, resolved path.
bool isMountPoint(const QString& folder);

// Whether a mount of this file-system type at mountPoint is kernel or system plumbing rather
// than a place where a user keeps files.
bool isPseudoFileSystem(const QByteArray& type, const QString& mountPoint);

// Whether the mount is offered in the drive list: a file system where a user keeps files,
// not plumbing, and not a piece of one that a container binds over its own system files.
bool isOfferedDrive(const Mount& mount);

} // namespace tarvimo
