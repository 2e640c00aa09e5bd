#pragma once

#include <QHash>
#include <QListWidget>
#include <QString>
#include <QStringList>

namespace tarvimo {

// Dir1: the chain of folders from its drive's root down to the current folder, each shown open
// and one step deeper than its parent, then the current folder's sub-folders one step deeper.
class FolderList : public QListWidget {
    Q_OBJECT
public:
    // Every entry's absolute folder path.
    static constexpr int PathRole = Qt::UserRole;
    // How many steps an entry is indented: 0 for the drive's root.
    static constexpr int LevelRole = Qt::UserRole + 1;

    // Starts on the working folder (or, if that cannot be read, its nearest readable ancestor).
    explicit FolderList(QWidget* parent = nullptr);

    // The current folder: absolute, symbolic links resolved, no trailing "/" except the root.
    QString path() const;

    // Shows folder from the root of the file system holding it; false and unchanged if it
    // cannot be read; changed() only if the folder moves.
    bool setPath(const QString& folder);

    // Shows the folder last shown under that drive (at first its mount point; the nearest
    // readable folder above a remembered one that has gone); false and unchanged if unreadable.
    bool setDrive(const QString& mountPoint);

signals:
    // The current folder changed: the user opened one, or a setter moved the list.
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void open(const QListWidgetItem* item);
    bool moveTo(const QString& folder, const QString& drive);
    void fill(const QString& folder, const QString& drive, const QStringList& subFolders);

    QString m_path;
    int m_folderRow = -1; // the row showing m_path
    // The folder the chain starts at: the drive the list was last put on.
    QString m_drive;
    // Each drive's folder last shown, keyed by the drive's mount point.
    QHash<QString, QString> m_driveFolders;
};

} // namespace tarvimo
