/*
 * Tests FolderList against a temporary tree that initTestCase builds once: folders with mixed
 * Latin, Chinese and numbered names, a hidden folder, plain files, links to a folder, to a file
 * and to nothing, and a folder with every permission removed. Each test makes its own FolderList
 * and drives it through setPath, setDrive or simulated clicks and keys. It then compares a
 * Snapshot of the rows (text, PathRole, LevelRole, current row) with entries rebuilt from
 * tarvimo::driveOf. Tests that change the working folder rely on cleanup to restore it.
 * cleanupTestCase gives the locked folder its permissions back so QTemporaryDir can delete the
 * tree.
 */
#include "folder_list.h"
#include "mount_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>
#include <dirent.h>
#include <sys/fsuid.h>
#include <unistd.h>

using tarvimo::FolderList;

namespace {

// One row as the tests read it; the defaulted == compares text, path and level together, which
// lets QCOMPARE check whole lists of rows.
struct Entry {
    QString text;
    QString path;
    int level;
    bool operator==(const Entry&) const = default;
};

// Lets QCOMPARE print a mismatching Entry as level, text and path instead of failing silently on
// an unprintable type.
QDebug operator<<(QDebug debug, const Entry& entry)
{
    return debug << entry.level << entry.text << entry.path;
}

// The highlighted row is part of the snapshot, so a comparison also catches a list that kept its
// rows but moved its highlight.
struct Snapshot {
    QList<Entry> entries;
    int currentRow;
    bool operator==(const Snapshot&) const = default;
};

// Reads the rows top to bottom, taking the text and the PathRole and LevelRole data that
// FolderList stores on each item.
Snapshot snapshotOf(const FolderList& list)
{
    Snapshot shot{{}, list.currentRow()};
    for (int row = 0; row < list.count(); ++row) {
        const QListWidgetItem* item = list.item(row);
        shot.entries.append({item->text(), item->data(FolderList::PathRole).toString(),
                             item->data(FolderList::LevelRole).toInt()});
    }
    return shot;
}

// The entries a list on folder must show: the chain from the folder's drive, then the
// sub-folders given by name in their expected order.
QList<Entry> expectedEntries(const QString& folder, const QStringList& subFolders)
{
    // The chain's first row is the drive's mount point at level 0, shown by its full path rather
    // than a name.
    const QString drive = tarvimo::driveOf(folder);
    QList<Entry> entries{{drive, drive, 0}};
    QString walked = drive;
    // Cuts the drive off the front and splits the rest on '/', skipping empty parts. For example,
    // folder "/tmp/q/book" on drive "/tmp" leaves "/q/book", which gives the chain rows "q" and
    // "book".
    const QString below = drive == "/" ? folder.mid(1) : folder.mid(drive.size());
    for (const QString& name : below.split('/', Qt::SkipEmptyParts)) {
        // Joining onto "/" must not produce "//name", so the root is handled apart from every
        // other prefix.
        walked = walked == "/" ? "/" + name : walked + "/" + name;
        // Each chain row's level equals its index: "/tmp" is 0, "q" is 1, "book" is 2.
        entries.append({name, walked, int(entries.size())});
    }
    // All sub-folders share one level, one deeper than the last chain row. In the example above
    // the chain has three rows, so every sub-folder is level 3.
    const int level = int(entries.size());
    for (const QString& name : subFolders) {
        entries.append({name, walked == "/" ? "/" + name : walked + "/" + name, level});
    }
    return entries;
}

// Linear search on PathRole; returns nullptr when no row has that path, and callers QVERIFY the
// result before using it.
QListWidgetItem* itemWithPath(const FolderList& list, const QString& path)
{
    for (int row = 0; row < list.count(); ++row) {
        if (list.item(row)->data(FolderList::PathRole).toString() == path) {
            return list.item(row);
        }
    }
    return nullptr;
}

QImage iconImage(const QIcon& icon)
{
    // Rendering both icons at 16x16 in one pixel format lets two QIcons be compared pixel by pixel
    // with QImage equality.
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// File-system checks made as an ordinary user while it lives, so root's permission
// override does not hide a locked folder. Only this thread is affected.
class OrdinaryUserFiles {
public:
    // Switches only the file-system uid and gid, and only when running as root. Other privileges
    // of the process stay as they were.
    OrdinaryUserFiles()
    {
        if (::geteuid() == 0) {
            ::setfsgid(65534);
            ::setfsuid(65534);
            m_switched = true;
        }
    }
    // Restores uid and gid 0 only if the constructor switched them, so a non-root run is left
    // untouched.
    ~OrdinaryUserFiles()
    {
        if (m_switched) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    // Copying is deleted so that the switch back to 0 happens exactly once, from the one object
    // that made the switch.
    OrdinaryUserFiles(const OrdinaryUserFiles&) = delete;
    OrdinaryUserFiles& operator=(const OrdinaryUserFiles&) = delete;

private:
    bool m_switched = false;
};

// Asks the kernel directly, with no Qt caching, whether the folder can be opened under the current
// file-system ids; the handle is closed at once.
bool canOpenFolder(const QString& path)
{
    DIR* handle = ::opendir(QFile::encodeName(path));
    if (handle) {
        ::closedir(handle);
    }
    return handle != nullptr;
}

} // namespace

class FolderListTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void startsOnWorkingFolder();
    void showsChainAndSubFolders_data();
    void showsChainAndSubFolders();
    void chainStartsAtDriveMountPoint();
    void chainAndSubFoldersAreIndented();
    void chainIsOpenAndSubFoldersClosed();
    void currentFolderInViewAtWindowSize();

    void openingRaisesChangedOnce_data();
    void openingRaisesChangedOnce();
    void singleClickOnlyHighlights();
    void browsingIntoMountedFolderKeepsWayUp();

    void settingShownFolderRaisesNothing_data();
    void settingShownFolderRaisesNothing();
    void unreadableFolderLeavesListAsItWas_data();
    void unreadableFolderLeavesListAsItWas();
    void lockedFolderLeavesListAsItWas();

    void drivesRememberTheirLastFolder();
    void driveWhoseFolderWentFallsBackUp();
    void unreadableDriveLeavesListAsItWas_data();
    void unreadableDriveLeavesListAsItWas();

private:
    // Builds paths under the canonical tree, which is what the tests compare against list.path().
    QString at(const QString& relative) const { return m_tree + "/" + relative; }

    QTemporaryDir m_temp;
    QString m_tree;
    QString m_startFolder;
};

void FolderListTest::initTestCase()
{
    QVERIFY(m_temp.isValid());
    // Canonical because FolderList reports resolved paths; a temp path reached through a link
    // would otherwise never compare equal.
    m_tree = QFileInfo(m_temp.path()).canonicalFilePath();
    // Reachable for the ordinary-user checks.
    QVERIFY(QFile::setPermissions(m_tree, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::ExeOther));
    QDir tree(m_tree);
    // The names are chosen to exercise sorting (digits, pinyin order, case, numeric order of a2
    // against a10) and hiding of dot folders.
    for (const char* folder : {"book/a", "book/a2/deeper", "book/a10", "book/B", "book/.hidden",
                               "book/中", "book/啊", "book/1st", "other/x", "locked/inside"}) {
        QVERIFY2(tree.mkpath(folder), folder);
    }
    QFile file(at("book/file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::copy(at("book/file.txt"), at("plain")));
    // linkDir points at a folder elsewhere, linkFile at a file, broken at nothing, and bookLink at
    // book, so the listing and path tests can tell these apart.
    QVERIFY(QFile::link("../other", at("book/linkDir")));
    QVERIFY(QFile::link("file.txt", at("book/linkFile")));
    QVERIFY(QFile::link("missing", at("book/broken")));
    QVERIFY(QFile::link("book", at("bookLink")));
    // Leaving "locked" with no permission bits makes opendir fail for anyone but a process with
    // root's override.
    QVERIFY(QFile::setPermissions(at("locked"), QFileDevice::Permissions()));
    m_startFolder = QDir::currentPath();
}

// Without owner permissions on "locked", QTemporaryDir could not remove its contents.
void FolderListTest::cleanupTestCase()
{
    // Let the temp tree be removed.
    QFile::setPermissions(at("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void FolderListTest::cleanup()
{
    // Several tests call QDir::setCurrent, and later tests resolve relative paths and starting
    // folders from the working folder.
    QDir::setCurrent(m_startFolder);
}

void FolderListTest::startsOnWorkingFolder()
{
    // A default-constructed FolderList takes the process's working folder as its start.
    QVERIFY(QDir::setCurrent(at("book/a2")));
    FolderList list;
    QCOMPARE(list.path(), at("book/a2"));
    QCOMPARE(snapshotOf(list).entries, expectedEntries(at("book/a2"), {"deeper"}));
}

void FolderListTest::showsChainAndSubFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("subFolders");

    // Chinese sorting: digits, then Chinese by pinyin, then Latin letters without case and
    // numbers by value. No dot folders, no files, no links to files or to nothing, but links
    // to folders.
    QTest::newRow("mixed names") << at("book") << at("book")
                                 << QStringList{"1st", "啊",  "中", "a",
                                                "a2",  "a10", "B",  "linkDir"};
    QTest::newRow("one level down") << at("book/a2") << at("book/a2") << QStringList{"deeper"};
    QTest::newRow("no sub-folders")
        << at("book/a2/deeper") << at("book/a2/deeper") << QStringList{};
    QTest::newRow("only files and links in it") << at("other") << at("other") << QStringList{"x"};
    QTest::newRow("trailing slash") << at("book/a2/") << at("book/a2") << QStringList{"deeper"};
    QTest::newRow("dots in the path")
        << at("book/./a2/../a2") << at("book/a2") << QStringList{"deeper"};
    QTest::newRow("link to a folder")
        << at("bookLink/a2") << at("book/a2") << QStringList{"deeper"};
    QTest::newRow("link to a folder elsewhere")
        << at("book/linkDir") << at("other") << QStringList{"x"};
}

void FolderListTest::showsChainAndSubFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, shown);
    QFETCH(QStringList, subFolders);

    FolderList list;
    QVERIFY(list.setPath(folder));
    QCOMPARE(list.path(), shown);
    const QList<Entry> expected = expectedEntries(shown, subFolders);
    const Snapshot shot = snapshotOf(list);
    QCOMPARE(shot.entries, expected);
    // The current folder is the last of the chain, highlighted.
    const int currentRow = int(expected.size() - subFolders.size()) - 1;
    QCOMPARE(shot.currentRow, currentRow);
    QVERIFY(list.item(currentRow)->isSelected());
    QCOMPARE(list.selectedItems().size(), 1);
}

void FolderListTest::chainStartsAtDriveMountPoint()
{
    FolderList list;
    // /proc is a separate mount, so the chain starts at /proc and its second row is whatever
    // /proc/self resolves to.
    QVERIFY(list.setPath("/proc/self"));
    const QString self = QFileInfo("/proc/self").canonicalFilePath();
    QCOMPARE(list.path(), self);
    QCOMPARE(list.item(0)->text(), QStringLiteral("/proc"));
    QCOMPARE(list.item(1)->text(), QFileInfo(self).fileName());
    QCOMPARE(list.currentRow(), 1);

    // Seen from "/", /proc is just a sub-folder at level 1 named "proc".
    QVERIFY(list.setPath("/"));
    QCOMPARE(list.path(), QStringLiteral("/"));
    QCOMPARE(list.item(0)->text(), QStringLiteral("/"));
    QCOMPARE(list.currentRow(), 0);
    const QListWidgetItem* proc = itemWithPath(list, "/proc");
    QVERIFY(proc);
    QCOMPARE(proc->text(), QStringLiteral("proc"));
    QCOMPARE(proc->data(FolderList::LevelRole).toInt(), 1);
}

void FolderListTest::chainAndSubFoldersAreIndented()
{
    FolderList list;
    QVERIFY(list.setPath(at("book/a2")));
    // The extra row has no LevelRole; the loop below stops at count - 2, the last real row, so
    // that row itself is never measured.
    list.addItem(QString()); // a row without a level, to compare against
    // 60 pixels per row keeps every row inside the grabbed viewport.
    list.resize(600, 60 * list.count());
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Clearing the selection keeps the highlight's background from counting as ink.
    list.clearSelection();
    const QImage image = list.viewport()->grab().toImage();
    const QColor base = list.palette().color(QPalette::Base);

    // Where each row's drawing begins: the first column holding anything but background.
    const auto inkStart = [&](int row) {
        // Scans column by column across the row's full height; -1 means the row drew nothing
        // different from the base colour.
        const QRect rect = list.visualItemRect(list.item(row));
        for (int x = 0; x < image.width(); ++x) {
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                if (image.pixelColor(x, y) != base) {
                    return x;
                }
            }
        }
        return -1;
    };
    const int currentRow = list.currentRow();
    const int lastRow = list.count() - 2;
    // At least two chain rows above the current one, so the indentation grows by a step more than
    // once.
    QVERIFY(currentRow >= 2);
    QVERIFY(inkStart(0) >= 0);
    for (int row = 1; row <= lastRow; ++row) {
        const int step = inkStart(row) - inkStart(row - 1);
        // Up to and including the first sub-folder, each row must start further right than the one
        // above. Past that, sub-folders line up with the first sub-folder.
        if (row <= currentRow + 1) {
            QVERIFY2(step > 0,
                     qPrintable(QString("row %1 is not deeper than its parent").arg(row)));
        } else {
            QVERIFY2(step == 0, qPrintable(QString("sub-folder row %1 is out of line").arg(row)));
        }
    }
}

void FolderListTest::chainIsOpenAndSubFoldersClosed()
{
    FolderList list;
    QVERIFY(list.setPath(at("book")));
    const QImage open = iconImage(list.style()->standardIcon(QStyle::SP_DirOpenIcon));
    const QImage closed = iconImage(list.style()->standardIcon(QStyle::SP_DirClosedIcon));
    QVERIFY(open != closed);
    for (int row = 0; row < list.count(); ++row) {
        const QImage icon = iconImage(list.item(row)->icon());
        // Rows up to the current folder use the open-folder icon and every sub-folder row the
        // closed one.
        QCOMPARE(icon, row <= list.currentRow() ? open : closed);
    }
}

void FolderListTest::currentFolderInViewAtWindowSize()
{
    QVERIFY(QDir(m_tree).mkpath("deep/er/and/deeper/still"));
    for (const char* sub : {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"}) {
        QVERIFY(QDir(at("deep/er/and/deeper")).mkpath(sub));
    }
    // Filled at a child's default size first, as when the window creates it.
    QWidget window;
    FolderList list(&window);
    // The path is set before setGeometry, so the rows are filled while the widget still has its
    // default child size.
    QVERIFY(list.setPath(at("deep/er/and/deeper")));
    list.setGeometry(8, 8, 209, 90);
    window.resize(240, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The current folder is in view with its parent above and a sub-folder below.
    const int row = list.currentRow();
    // The parent row, the current row and the first of the nine sub-folders must all lie wholly
    // inside the viewport.
    for (int shown : {row - 1, row, row + 1}) {
        const QRect rect = list.visualItemRect(list.item(shown));
        QVERIFY2(list.viewport()->rect().contains(rect),
                 qPrintable(QString("row %1 at y %2 in a view %3 high")
                                .arg(shown)
                                .arg(rect.top())
                                .arg(list.viewport()->height())));
    }
    // Rows compact enough to show several folders at that size.
    QVERIFY(list.viewport()->height() / list.visualItemRect(list.item(row)).height() >= 4);
    // Removing the extra tree keeps later tests that list m_tree free of "deep".
    QVERIFY(QDir(at("deep")).removeRecursively());
}

void FolderListTest::openingRaisesChangedOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("after"); // empty: nothing may change

    const QString drive = tarvimo::driveOf(m_tree);
    // Each way of opening is crossed with the five targets, giving fifteen rows.
    for (const char* how : {"double-click", "Return", "Enter"}) {
        QTest::addRow("%s on a sub-folder", how)
            << how << at("book") << at("book/a2") << at("book/a2");
        QTest::addRow("%s on the parent", how) << how << at("book/a2") << at("book") << at("book");
        QTest::addRow("%s on the drive's root", how) << how << at("book") << drive << drive;
        QTest::addRow("%s on a link to a folder", how)
            << how << at("book") << at("book/linkDir") << at("other");
        // Opening the folder already shown must raise nothing and leave the path as it was.
        QTest::addRow("%s on the current folder", how)
            << how << at("book/a2") << at("book/a2") << QString();
    }
}

void FolderListTest::openingRaisesChangedOnce()
{
    QFETCH(QString, how);
    QFETCH(QString, start);
    QFETCH(QString, target);
    QFETCH(QString, after);

    FolderList list;
    QVERIFY(list.setPath(start));
    QListWidgetItem* item = itemWithPath(list, target);
    QVERIFY2(item, qPrintable(target));
    list.resize(400, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QStringList seen; // the path as the change handler finds it
    // Records list.path() from inside the handler, which shows the path is already updated when
    // changed fires.
    connect(&list, &FolderList::changed, &list, [&] { seen << list.path(); });
    if (how == "double-click") {
        list.scrollToItem(item);
        // A user's double-click: a click, then a second press that arrives as a double-click.
        const QPoint spot = list.visualItemRect(item).center();
        // A press and release first, then the second press as a double-click, matching the order
        // of events a real double-click delivers.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, spot);
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, spot);
    } else {
        list.setCurrentItem(item);
        QTest::keyClick(&list, how == "Enter" ? Qt::Key_Enter : Qt::Key_Return);
    }

    if (after.isEmpty()) {
        QCOMPARE(seen, QStringList{});
        QCOMPARE(list.path(), start);
    } else {
        QCOMPARE(seen, QStringList{after});
        QCOMPARE(list.path(), after);
        // After opening, the highlighted row is the folder just opened.
        QCOMPARE(list.item(list.currentRow())->data(FolderList::PathRole).toString(), after);
    }
}

void FolderListTest::singleClickOnlyHighlights()
{
    FolderList list;
    QVERIFY(list.setPath(at("book")));
    list.resize(400, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy changed(&list, &FolderList::changed);
    QListWidgetItem* item = itemWithPath(list, at("book/a10"));
    QVERIFY(item);
    // A single click makes the row current and selected but does not open it.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(item).center());
    QCOMPARE(list.currentItem(), item);
    QVERIFY(item->isSelected());
    QCOMPARE(list.path(), at("book"));
    QCOMPARE(changed.count(), 0);
}

void FolderListTest::browsingIntoMountedFolderKeepsWayUp()
{
    FolderList list;
    QVERIFY(list.setPath("/"));
    QSignalSpy changed(&list, &FolderList::changed);
    QSignalSpy answered(&list, &FolderList::driveAnswered);
    list.setCurrentItem(itemWithPath(list, "/proc"));
    // Opening /proc crosses onto another mount, so the read runs away from the event loop and the
    // list only moves once it answers.
    QTest::keyClick(&list, Qt::Key_Return);
    // Another file system is mounted there, so it is read away from the window: the list has
    // not moved yet when the key has been handled, and shows that it is busy.
    QCOMPARE(list.path(), QStringLiteral("/"));
    // The busy cursor is set right after the key press and is checked again as the arrow once the
    // read has finished.
    QCOMPARE(list.cursor().shape(), Qt::BusyCursor);
    // Waits at most FolderList::driveWaitMs for the single changed signal.
    QVERIFY(changed.wait(FolderList::driveWaitMs));
    QCOMPARE(list.path(), QStringLiteral("/proc"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.cursor().shape(), Qt::ArrowCursor);
    // It was not a drive picked for the list, so nothing is told about a drive.
    QCOMPARE(answered.count(), 0);
    // Walked into from "/", the chain still starts there, so the user can climb back out.
    QCOMPARE(list.item(0)->text(), QStringLiteral("/"));
    QCOMPARE(list.item(1)->text(), QStringLiteral("proc"));
    QCOMPARE(list.currentRow(), 1);

    // Put on that drive, the chain starts at its mount point; the folder itself stays.
    QVERIFY(list.setDrive("/proc"));
    QCOMPARE(list.path(), QStringLiteral("/proc"));
    QCOMPARE(list.item(0)->text(), QStringLiteral("/proc"));
    QCOMPARE(list.currentRow(), 0);
    QCOMPARE(changed.count(), 1);

    // And "/" remembers it was showing /proc.
    QVERIFY(list.setDrive("/"));
    QCOMPARE(list.path(), QStringLiteral("/proc"));
    QCOMPARE(list.item(0)->text(), QStringLiteral("/"));
    QCOMPARE(changed.count(), 1);
}

void FolderListTest::settingShownFolderRaisesNothing_data()
{
    QTest::addColumn<QString>("spelling");
    QTest::addColumn<QString>("workingFolder");

    // Each spelling resolves to the same canonical folder. The relative one is resolved against
    // m_tree, which becomes the working folder only after the first setPath.
    QTest::newRow("same text") << at("book") << m_startFolder;
    QTest::newRow("trailing slash") << at("book/") << m_startFolder;
    QTest::newRow("dots") << at("book/a/../.") << m_startFolder;
    QTest::newRow("relative") << "book" << m_tree;
    QTest::newRow("through a link") << at("bookLink") << m_startFolder;
}

void FolderListTest::settingShownFolderRaisesNothing()
{
    QFETCH(QString, spelling);
    QFETCH(QString, workingFolder);

    FolderList list;
    QVERIFY(list.setPath(at("book")));
    QVERIFY(QDir::setCurrent(workingFolder));
    const Snapshot before = snapshotOf(list);
    QSignalSpy changed(&list, &FolderList::changed);
    // Setting an equal folder must return true, raise nothing and leave rows and highlight
    // untouched.
    QVERIFY(list.setPath(spelling));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(list.path(), at("book"));
    QCOMPARE(snapshotOf(list), before);
}

void FolderListTest::unreadableFolderLeavesListAsItWas_data()
{
    QTest::addColumn<QString>("folder");

    // Every row must make setPath return false: an empty string, missing paths, a file, a path
    // through a file, a link to a file, and a link to nothing.
    QTest::newRow("empty") << "";
    QTest::newRow("missing") << at("book/nope");
    QTest::newRow("below a missing one") << at("nope/deeper");
    QTest::newRow("a file") << at("plain");
    QTest::newRow("below a file") << at("plain/x");
    QTest::newRow("link to a file") << at("book/linkFile");
    QTest::newRow("link to nothing") << at("book/broken");
}

void FolderListTest::unreadableFolderLeavesListAsItWas()
{
    QFETCH(QString, folder);

    FolderList list;
    QVERIFY(list.setPath(at("book")));
    // Moving the highlight off the current folder lets the snapshot check that a failed setPath
    // does not reset it either.
    list.setCurrentRow(list.count() - 1); // the user's highlight is kept, too
    const Snapshot before = snapshotOf(list);
    QSignalSpy changed(&list, &FolderList::changed);
    QVERIFY(!list.setPath(folder));
    QCOMPARE(list.path(), at("book"));
    QCOMPARE(snapshotOf(list), before);
    QCOMPARE(changed.count(), 0);
}

void FolderListTest::lockedFolderLeavesListAsItWas()
{
    FolderList list;
    QVERIFY(list.setPath(m_tree));
    QSignalSpy changed(&list, &FolderList::changed);

    // From here on the file-system ids are those of an ordinary user. If opendir still succeeds,
    // the override cannot be dropped and the test is skipped.
    const OrdinaryUserFiles ordinaryUser;
    if (canOpenFolder(at("locked"))) {
        QSKIP("Permissions are not enforced for this process, and it cannot drop the override");
    }
    // This first move also proves the tree is readable without root's override, so the changed
    // count becomes 1.
    QVERIFY2(list.setPath(at("book")), "the test tree must stay readable for an ordinary user");
    QCOMPARE(changed.count(), 1);
    const Snapshot before = snapshotOf(list);

    // A locked folder, a folder inside it, and a drive set to it must all be refused without
    // touching the list.
    QVERIFY(!list.setPath(at("locked")));
    QVERIFY(!list.setPath(at("locked/inside")));
    QVERIFY(!list.setDrive(at("locked")));
    QCOMPARE(list.path(), at("book"));
    QCOMPARE(snapshotOf(list), before);

    // Opening it from the list does not move the list either.
    QVERIFY(list.setPath(m_tree));
    const Snapshot onTree = snapshotOf(list);
    QListWidgetItem* locked = itemWithPath(list, at("locked"));
    QVERIFY(locked);
    list.setCurrentItem(locked);
    QTest::keyClick(&list, Qt::Key_Return);
    QCOMPARE(list.path(), m_tree);
    // Only the entries are compared here, because the highlight has been moved onto "locked" on
    // purpose.
    QCOMPARE(snapshotOf(list).entries, onTree.entries);
    QCOMPARE(changed.count(), 2);
}

void FolderListTest::drivesRememberTheirLastFolder()
{
    const QString treeDrive = tarvimo::driveOf(m_tree);
    // /proc must be a different drive from the tree, otherwise the remembering between drives
    // cannot be seen.
    QVERIFY2(treeDrive != "/proc", "the test needs the tree on a drive other than /proc");

    FolderList list;
    QVERIFY(list.setPath(at("book/a2")));
    QStringList seen;
    connect(&list, &FolderList::changed, &list, [&] { seen << list.path(); });

    // A drive not shown before opens at its mount point.
    QVERIFY(list.setDrive("/proc"));
    QCOMPARE(list.path(), QStringLiteral("/proc"));
    // Back on the tree's drive: the folder last shown there.
    QVERIFY(list.setDrive(treeDrive));
    QCOMPARE(list.path(), at("book/a2"));
    QCOMPARE(list.item(0)->text(), treeDrive);
    // Each setDrive that moves the list emits changed once, in order.
    QCOMPARE(seen, (QStringList{"/proc", at("book/a2")}));

    // Putting it on the drive it already shows moves nothing.
    QVERIFY(list.setDrive(treeDrive));
    QCOMPARE(seen.size(), 2);

    // What the user opens is remembered as well, on each drive.
    list.setCurrentItem(itemWithPath(list, at("book/a2/deeper")));
    // Opening "deeper" with Return replaces book/a2 as the tree drive's remembered folder.
    QTest::keyClick(&list, Qt::Key_Return);
    const QString self = QFileInfo("/proc/self").canonicalFilePath();
    QVERIFY(list.setPath(self));
    QVERIFY(list.setDrive(treeDrive));
    QCOMPARE(list.path(), at("book/a2/deeper"));
    QVERIFY(list.setDrive("/proc"));
    QCOMPARE(list.path(), self);
    // Six changes in all: two from setDrive, then opening deeper, setPath to self, and one from
    // each of the two setDrive calls that follow.
    QCOMPARE(seen, (QStringList{"/proc", at("book/a2"), at("book/a2/deeper"), self,
                                at("book/a2/deeper"), self}));
}

void FolderListTest::driveWhoseFolderWentFallsBackUp()
{
    const QString treeDrive = tarvimo::driveOf(m_tree);
    QVERIFY(QDir(m_tree).mkpath("gone/soon/sooner"));
    FolderList list;
    QVERIFY(list.setPath(at("gone/soon/sooner")));
    QVERIFY(list.setDrive("/proc"));
    // Removing gone/soon also removes the remembered folder gone/soon/sooner, leaving only "gone".
    QVERIFY(QDir(at("gone/soon")).removeRecursively());

    QSignalSpy changed(&list, &FolderList::changed);
    QVERIFY(list.setDrive(treeDrive));
    // The remembered folder has gone, so the list falls back to its nearest remaining parent,
    // "gone", and changes once.
    QCOMPARE(list.path(), at("gone"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(QDir(at("gone")).removeRecursively());
}

void FolderListTest::unreadableDriveLeavesListAsItWas_data()
{
    QTest::addColumn<QString>("mountPoint");

    // An empty mount point, a missing one and a plain file must each make setDrive return false
    // and leave rows, highlight and path as they were.
    QTest::newRow("empty") << "";
    QTest::newRow("missing") << "/media/nothing-here-at-all";
    QTest::newRow("a file") << at("plain");
}

void FolderListTest::unreadableDriveLeavesListAsItWas()
{
    QFETCH(QString, mountPoint);

    FolderList list;
    QVERIFY(list.setPath(at("book/a2")));
    const Snapshot before = snapshotOf(list);
    QSignalSpy changed(&list, &FolderList::changed);
    QVERIFY(!list.setDrive(mountPoint));
    QCOMPARE(list.path(), at("book/a2"));
    QCOMPARE(snapshotOf(list), before);
    QCOMPARE(changed.count(), 0);
}

QTEST_MAIN(FolderListTest)
#include "folder_list_test.moc"
