#pragma once

#include <QHash>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tarvimo {

struct FolderReading;

// Dir1: the chain of folders from its drive's root down to the current folder, each shown open
// and one step deeper than its parent, then the current folder's sub-folders one step deeper.
// A drive picked for it, and a folder opened in it that another file system is mounted on, are
// read on a thread of their own, so that a mount that is slow to answer never freezes the
// window; a busy cursor shows over the list meanwhile.
class FolderList : public QListWidget {
    Q_OBJECT
public:
    // Every entry's absolute folder path.
    static constexpr int PathRole = Qt::UserRole;
    // How many steps an entry is indented: 0 for the drive's root.
    static constexpr int LevelRole = Qt::UserRole + 1;

    // Starts on the working folder (or, if that cannot be read, its nearest readable ancestor).
    explicit FolderList(QWidget* parent = nullptr);
    ~FolderList() override;

    FolderList(const FolderList&) = delete;
    FolderList& operator=(const FolderList&) = delete;
    FolderList(FolderList&&) = delete;
    FolderList& operator=(FolderList&&) = delete;

    // The current folder: absolute, symbolic links resolved, no trailing "/" except the root.
    QString path() const;

    // Shows folder from the root of the file system holding it; false and unchanged if it
    // cannot be read; changed() only if the folder moves.
    bool setPath(const QString& folder);

    // Shows the folder last shown under that drive (at first its mount point; the nearest
    // readable folder above a remembered one that has gone); false and unchanged if unreadable.
    bool setDrive(const QString& mountPoint);

    // As setDrive, but the drive is read on a thread of its own while the window goes on; the
    // list moves once it has been read. driveAnswered() tells how it went, at the latest
    // driveWaitMs after the call: a drive that has not answered by then counts as unreadable,
    // and its late answer is dropped. A later call drops the answer of an earlier one.
    void setDriveInBackground(const QString& mountPoint);

    // Long enough for a sleeping disk to spin up or a network share to answer, short enough
    // that a user is soon told about a share whose server has gone.
    static constexpr int driveWaitMs = 10000;

signals:
    // The current folder changed: the user opened one, or a setter moved the list.
    void changed();

    // setDriveInBackground() has finished: the list shows the drive, or it could not be read
    // in time and the list stayed where it was.
    void driveAnswered(const QString& mountPoint, bool shown);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Mailbox;
    // What the list is reading in the background, if anything: a picked drive, which takes the
    // list there whatever the user does meanwhile, or a folder opened in the list on which
    // another file system is mounted, which the next folder opened replaces.
    enum class Reading { nothing, pickedDrive, openedMount };

    void open(const QListWidgetItem* item);
    void moveTo(const QString& folder, const QString& drive);
    void showReading(const FolderReading& reading);
    void readInBackground(Reading reading, std::function<std::optional<FolderReading>()> read);
    void driveRead(quint64 request, const std::optional<FolderReading>& reading);
    void stopWaitingForDrive();
    void fill(const QString& folder, const QString& drive, const QStringList& subFolders);

    QString m_path;
    int m_folderRow = -1; // the row showing m_path
    // The folder the chain starts at: the drive the list was last put on.
    QString m_drive;
    // Each drive's folder last shown, keyed by the drive's mount point.
    QHash<QString, QString> m_driveFolders;
    Reading m_reading = Reading::nothing;
    QString m_pendingDrive; // the picked drive, while one is read
    // Which reading is awaited: answers to any other are dropped.
    quint64 m_driveRequest = 0;
    QTimer* m_driveWait;
    // Where a reading thread leaves its answer; the list leaves it when it goes.
    std::shared_ptr<Mailbox> m_mailbox;
};

} // namespace tarvimo
