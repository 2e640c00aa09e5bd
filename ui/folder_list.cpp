#include "folder_list.h"

#include "mount_table.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tarvimo {
namespace {

const QString rootFolder = QStringLiteral("/");

// Shifts each entry right by its depth, so the list reads like a tree without a tree's
// expand/collapse behaviour.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem shifted(option);
        shifted.rect.setLeft(option.rect.left() + indentOf(option, index));
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize natural = QStyledItemDelegate::sizeHint(option, index);
        // Rows only as tall as the icon or the text needs, so the short list still shows
        // several folders.
        const int height = std::max(option.decorationSize.height(), option.fontMetrics.height());
        return {natural.width() + indentOf(option, index), height};
    }

private:
    static int indentOf(const QStyleOptionViewItem& option, const QModelIndex& index)
    {
        const int step = std::max(option.decorationSize.width() / 2, 4);
        return step * index.data(FolderList::LevelRole).toInt();
    }
};

// The folder's canonical path if it is a folder whose entries can be listed, otherwise empty.
QString readableFolder(const QString& folder)
{
    if (folder.isEmpty()) {
        return {};
    }
    const QString canonical =
        QFileInfo(QDir::current().absoluteFilePath(folder)).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) {
        return {};
    }
    // The permission bits alone do not tell (ACLs, root's override): try to open it.
    const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(QFile::encodeName(canonical)),
                                                     &::closedir);
    return handle ? canonical : QString();
}

QStringList subFoldersOf(const QString& folder)
{
    // Without QDir::Hidden the dot folders stay out; links to folders count as folders.
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        // Names the collator finds equal ("a" and "A") still need one fixed order.
        return order != 0 ? order < 0 : a < b;
    });
    return names;
}

QString childPath(const QString& folder, const QString& name)
{
    return folder == rootFolder ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

// What showing a folder takes from the file system, read in one go so that it can be read
// away from the window.
struct FolderReading {
    QString folder;
    QString drive;
    QStringList subFolders;
};

struct FolderList::Mailbox {
    std::mutex lock;
    FolderList* list = nullptr;
};

namespace {

// What setDrive() shows for mountPoint, given the folder last shown on each drive; nothing if
// the drive cannot be read. Touches no widget, so any thread may call it.
std::optional<FolderReading> readDrive(const QString& mountPoint,
                                       const QHash<QString, QString>& driveFolders)
{
    const QString drive = readableFolder(mountPoint);
    if (drive.isEmpty()) {
        return std::nullopt;
    }
    // The remembered folder may have been removed or locked since: fall back up towards the
    // drive's root, which was just found readable.
    QString candidate = driveFolders.value(drive, drive);
    while (candidate != drive && isSameOrUnder(candidate, drive)) {
        const QString canonical = readableFolder(candidate);
        if (!canonical.isEmpty() && isSameOrUnder(canonical, drive)) {
            return FolderReading{canonical, drive, subFoldersOf(canonical)};
        }
        candidate = QFileInfo(candidate).path();
    }
    return FolderReading{drive, drive, subFoldersOf(drive)};
}

// What opening folder shows while the chain starts at drive; nothing if it cannot be read.
std::optional<FolderReading> readOpened(const QString& folder, const QString& drive)
{
    const QString canonical = readableFolder(folder);
    if (canonical.isEmpty()) {
        return std::nullopt;
    }
    // Walking down into a folder another file system is mounted on keeps the chain on the
    // drive the user is browsing, so the way back up stays in the list. Only a link that
    // leads off this drive starts the chain afresh.
    return FolderReading{canonical, isSameOrUnder(canonical, drive) ? drive : driveOf(canonical),
                         subFoldersOf(canonical)};
}

} // namespace

FolderList::FolderList(QWidget* parent)
    : QListWidget(parent), m_driveWait(new QTimer(this)), m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->list = this;
    m_driveWait->setObjectName(QStringLiteral("driveWait"));
    m_driveWait->setSingleShot(true);
    m_driveWait->setInterval(driveWaitMs);
    connect(m_driveWait, &QTimer::timeout, this, [this] { driveRead(m_driveRequest, {}); });

    setItemDelegate(new IndentDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    // In a list only 90 px high a horizontal bar would take a row; long names are cut instead.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](const QListWidgetItem* item) { open(item); });
    // A working folder that cannot be listed (removed, or locked) still leaves the list
    // somewhere useful: the nearest folder above it that can.
    QString start = QDir::currentPath();
    while (!setPath(start) && start != rootFolder && !start.isEmpty()) {
        start = QFileInfo(start).path();
    }
    if (m_path.isEmpty()) {
        setPath(rootFolder);
    }
}

QString FolderList::path() const
{
    return m_path;
}

bool FolderList::setPath(const QString& folder)
{
    const QString canonical = readableFolder(folder);
    if (canonical.isEmpty()) {
        return false;
    }
    const QString drive = driveOf(canonical);
    moveTo(canonical, isSameOrUnder(canonical, drive) ? drive : rootFolder);
    return true;
}

FolderList::~FolderList()
{
    // A reading thread still waiting on its drive must not deliver to a list that is gone.
    const std::lock_guard<std::mutex> hold(m_mailbox->lock);
    m_mailbox->list = nullptr;
}

bool FolderList::setDrive(const QString& mountPoint)
{
    const std::optional<FolderReading> reading = readDrive(mountPoint, m_driveFolders);
    if (!reading) {
        return false;
    }
    showReading(*reading);
    return true;
}

void FolderList::setDriveInBackground(const QString& mountPoint)
{
    m_pendingDrive = mountPoint;
    readInBackground(Reading::pickedDrive, [mountPoint, folders = m_driveFolders] {
        return readDrive(mountPoint, folders);
    });
}

void FolderList::readInBackground(Reading reading,
                                  std::function<std::optional<FolderReading>()> read)
{
    const quint64 request = ++m_driveRequest;
    m_reading = reading;
    m_driveWait->start();
    setCursor(Qt::BusyCursor);
    // A mount that never answers keeps its thread waiting for good, so the thread belongs to
    // no pool that anything waits for, least of all the program's end.
    try {
        std::thread([mailbox = m_mailbox, request, read = std::move(read)] {
            std::optional<FolderReading> reading = read();
            const std::lock_guard<std::mutex> hold(mailbox->lock);
            FolderList* list = mailbox->list;
            if (list == nullptr) {
                return;
            }
            QMetaObject::invokeMethod(
                list,
                [list, request, reading = std::move(reading)] {
                    list->driveRead(request, reading);
                },
                Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        QMetaObject::invokeMethod(
            this, [this, request] { driveRead(request, {}); }, Qt::QueuedConnection);
    }
}

void FolderList::driveRead(quint64 request, const std::optional<FolderReading>& reading)
{
    // An answer to an earlier request, or one that came after the wait ran out, is dropped.
    if (request != m_driveRequest) {
        return;
    }
    const bool picked = m_reading == Reading::pickedDrive;
    const QString drive = m_pendingDrive;
    stopWaitingForDrive();
    if (reading) {
        showReading(*reading);
    }
    if (picked) {
        emit driveAnswered(drive, reading.has_value());
    }
}

void FolderList::stopWaitingForDrive()
{
    m_driveWait->stop();
    ++m_driveRequest;
    m_reading = Reading::nothing;
    m_pendingDrive.clear();
    unsetCursor();
}

void FolderList::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    // The list is filled before it gets its size; bring the current folder into view again.
    if (const QListWidgetItem* folder = item(m_folderRow)) {
        scrollToItem(folder, QAbstractItemView::PositionAtCenter);
    }
}

void FolderList::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        open(currentItem());
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void FolderList::open(const QListWidgetItem* item)
{
    if (!item) {
        return;
    }
    // On its way to a picked drive the list takes no other move.
    if (m_reading == Reading::pickedDrive) {
        return;
    }
    if (m_reading == Reading::openedMount) {
        stopWaitingForDrive();
    }
    const QString folder = item->data(PathRole).toString();
    // A sub-folder another file system is mounted on is read away from the window, like a
    // picked drive: that file system may be slow to answer, or never answer. The current folder
    // and those above it have just been read. An unreadable folder leaves the list as it was,
    // either way.
    if (!isSameOrUnder(m_path, folder) && isMountPoint(folder)) {
        readInBackground(Reading::openedMount,
                         [folder, drive = m_drive] { return readOpened(folder, drive); });
        return;
    }
    if (const std::optional<FolderReading> reading = readOpened(folder, m_drive)) {
        showReading(*reading);
    }
}

void FolderList::moveTo(const QString& folder, const QString& drive)
{
    showReading(FolderReading{folder, drive, subFoldersOf(folder)});
}

void FolderList::showReading(const FolderReading& reading)
{
    const bool moved = reading.folder != m_path;
    fill(reading.folder, reading.drive, reading.subFolders);
    m_path = reading.folder;
    m_drive = reading.drive;
    m_driveFolders.insert(reading.drive, reading.folder);
    if (moved) {
        emit changed();
    }
}

void FolderList::fill(const QString& folder, const QString& drive, const QStringList& subFolders)
{
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon, nullptr, this);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon, nullptr, this);
    const auto add = [this](const QIcon& icon, const QString& text, const QString& path,
                            int level) {
        auto* item = new QListWidgetItem(icon, text, this);
        item->setData(PathRole, path);
        item->setData(LevelRole, level);
        return item;
    };

    clear();
    QListWidgetItem* current = add(openIcon, drive, drive, 0);
    QString walked = drive;
    int level = 0;
    const QString below = folder.mid(drive == rootFolder ? 1 : drive.size());
    for (const QString& name : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked = childPath(walked, name);
        current = add(openIcon, name, walked, ++level);
    }
    for (const QString& name : subFolders) {
        add(closedIcon, name, childPath(folder, name), level + 1);
    }
    m_folderRow = row(current);
    setCurrentItem(current);
    scrollToItem(current, QAbstractItemView::PositionAtCenter);
}

} // namespace tarvimo
