#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QString>

namespace tarvimo {

// Drive1: the mounted real file systems, shown like a classic drive list.
class DriveList : public QComboBox {
    Q_OBJECT
public:
    // Lists the drives and selects the one holding the working folder.
    explicit DriveList(QWidget* parent = nullptr);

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
    void addDrive(const QString& mountPoint, const QString& volumeName);

    QString m_drive;
};

// The mount point of the file system holding folder (relative folders count from the working
// folder; a missing folder counts as part of its nearest existing ancestor).
QString driveOf(const QString& folder);

// Whether a mount of this file-system type at mountPoint is kernel or system plumbing rather
// than a place where a user keeps files.
bool isPseudoFileSystem(const QByteArray& type, const QString& mountPoint);

// The text a drive is shown with: its mount point, and its volume name in brackets if it has one.
QString driveLabel(const QString& mountPoint, const QString& volumeName);

} // namespace tarvimo
