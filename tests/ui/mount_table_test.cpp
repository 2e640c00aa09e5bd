/*
 * Tests the engine's reading of the Linux mount table. It covers parsing each line into a Mount,
 * dropping mounts hidden by later ones, telling plumbing from drives a user would pick, and
 * finding the mount that holds a folder. Most checks use the fixture table, parsed and then
 * narrowed by reachableMounts, so each expected answer can be traced line by line. One test reads
 * the machine's own table. Tests that change the working folder rely on cleanup restoring the
 * folder the run started in.
 */
#include "../mount_fixture.h"
#include "mount_table.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

// Parses the fixture text and keeps only the reachable mounts, in table order. The holding-drive
// tests look drives up in this list, so a covered mount can never be their answer.
QList<tarvimo::Mount> fixtureMounts()
{
    return tarvimo::reachableMounts(
        tarvimo::parseMountTable(QByteArray::fromStdString(fixtureTable())));
}

QStringList mountPoints(const QList<tarvimo::Mount>& mounts)
{
    QStringList points;
    for (const tarvimo::Mount& mount : mounts) {
        points << mount.mountPoint;
    }
    return points;
}

} // namespace

class MountTableTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void pseudoFileSystems_data();
    void pseudoFileSystems();
    void readsTheMountTable();
    void reachesOnlyTheMountsNotCovered();
    void offersUserPlacesOnly_data();
    void offersUserPlacesOnly();
    void holdingDrive_data();
    void holdingDrive();
    void holdingDriveOfTempTreeIsItsMount();

private:
    QTemporaryDir m_temp;
    QString m_tree; // canonical path of the temporary folder
    // The working folder at start, put back after every test because rows of holdingDrive move it.
    QString m_startFolder;
};

// Runs before any data function, so holdingDrive_data can already use m_startFolder for its
// absolute-path rows.
void MountTableTest::initTestCase()
{
    QVERIFY(m_temp.isValid());
    m_tree = QFileInfo(m_temp.path()).canonicalFilePath();
    m_startFolder = QDir::currentPath();
}

void MountTableTest::cleanup()
{
    QDir::setCurrent(m_startFolder);
}

// Each row gives a file system type, a mount point and whether it counts as plumbing. The
// kernel-only types listed first are plumbing wherever they sit. tmpfs is plumbing only on /run or
// below /run, /dev, /sys, /proc or /etc, and squashfs only below /snap.
void MountTableTest::pseudoFileSystems_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<bool>("pseudo");

    QTest::newRow("proc") << QByteArray("proc") << "/proc" << true;
    QTest::newRow("sysfs") << QByteArray("sysfs") << "/sys" << true;
    QTest::newRow("devtmpfs") << QByteArray("devtmpfs") << "/dev" << true;
    QTest::newRow("devpts") << QByteArray("devpts") << "/dev/pts" << true;
    QTest::newRow("cgroup v1") << QByteArray("cgroup") << "/sys/fs/cgroup/cpu" << true;
    QTest::newRow("cgroup v2") << QByteArray("cgroup2") << "/sys/fs/cgroup" << true;
    QTest::newRow("securityfs") << QByteArray("securityfs") << "/sys/kernel/security" << true;
    QTest::newRow("pstore") << QByteArray("pstore") << "/sys/fs/pstore" << true;
    QTest::newRow("bpf") << QByteArray("bpf") << "/sys/fs/bpf" << true;
    QTest::newRow("tracefs") << QByteArray("tracefs") << "/sys/kernel/tracing" << true;
    QTest::newRow("debugfs") << QByteArray("debugfs") << "/sys/kernel/debug" << true;
    QTest::newRow("configfs") << QByteArray("configfs") << "/sys/kernel/config" << true;
    QTest::newRow("fusectl") << QByteArray("fusectl") << "/sys/fs/fuse/connections" << true;
    QTest::newRow("mqueue") << QByteArray("mqueue") << "/dev/mqueue" << true;
    QTest::newRow("hugetlbfs") << QByteArray("hugetlbfs") << "/dev/hugepages" << true;
    QTest::newRow("autofs anywhere") << QByteArray("autofs") << "/home" << true;
    QTest::newRow("binfmt_misc") << QByteArray("binfmt_misc") << "/proc/sys/fs/binfmt_misc" << true;
    QTest::newRow("efivarfs") << QByteArray("efivarfs") << "/sys/firmware/efi/efivars" << true;
    QTest::newRow("rpc_pipefs") << QByteArray("rpc_pipefs") << "/run/rpc_pipefs" << true;
    QTest::newRow("nsfs") << QByteArray("nsfs") << "/run/netns/blue" << true;

    QTest::newRow("tmpfs on /run") << QByteArray("tmpfs") << "/run" << true;
    QTest::newRow("tmpfs below /run") << QByteArray("tmpfs") << "/run/user/1000" << true;
    QTest::newRow("tmpfs below /dev") << QByteArray("tmpfs") << "/dev/shm" << true;
    QTest::newRow("tmpfs below /sys") << QByteArray("tmpfs") << "/sys/fs/cgroup" << true;
    QTest::newRow("tmpfs below /proc") << QByteArray("tmpfs") << "/proc/scsi" << true;
    QTest::newRow("tmpfs below /etc") << QByteArray("tmpfs") << "/etc/credstore" << true;
    QTest::newRow("tmpfs on /tmp") << QByteArray("tmpfs") << "/tmp" << false;
    // The prefix must end at a path separator: /runner begins with the letters of /run but is not
    // below it.
    QTest::newRow("tmpfs on a look-alike of /run") << QByteArray("tmpfs") << "/runner" << false;
    QTest::newRow("tmpfs in a user's folder") << QByteArray("tmpfs") << "/home/u/run" << false;

    QTest::newRow("snap image") << QByteArray("squashfs") << "/snap/core22/1033" << true;
    QTest::newRow("squashfs elsewhere") << QByteArray("squashfs") << "/media/cd" << false;
    QTest::newRow("ext4 below /snap") << QByteArray("ext4") << "/snap/data" << false;

    // The rows for real disks, sticks and shares all expect false, including an exfat stick below
    // /run/media, so the /run rule applies to tmpfs only.
    QTest::newRow("ext4 root") << QByteArray("ext4") << "/" << false;
    QTest::newRow("overlay root") << QByteArray("overlay") << "/" << false;
    QTest::newRow("btrfs home") << QByteArray("btrfs") << "/home" << false;
    QTest::newRow("vfat stick") << QByteArray("vfat") << "/media/usb" << false;
    QTest::newRow("stick below /run/media") << QByteArray("exfat") << "/run/media/u/STICK" << false;
    QTest::newRow("network share") << QByteArray("fuse.sshfs") << "/srv/server" << false;
    QTest::newRow("ntfs") << QByteArray("ntfs3") << "/mnt/windows" << false;
}

void MountTableTest::pseudoFileSystems()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, mountPoint);
    QFETCH(bool, pseudo);
    QCOMPARE(tarvimo::isPseudoFileSystem(type, mountPoint), pseudo);
}

// The window reads the table through the engine's parser: every line it reads comes through
// with its fields whole, decoded as paths.
void MountTableTest::readsTheMountTable()
{
    // No covered lines are dropped here, so the parsed mounts line up one to one with the
    // fixture's readable lines.
    const QList<tarvimo::Mount> all =
        tarvimo::parseMountTable(QByteArray::fromStdString(fixtureTable()));
    qsizetype at = 0;
    // Walks the fixture's lines in order, skips those marked unreadable, and pairs each remaining
    // line with the next parsed mount. A shortfall fails with that line's text.
    for (const FixtureMountLine& line : fixtureMountLines) {
        if (!line.readable) {
            continue;
        }
        QVERIFY2(at < all.size(), line.text);
        const tarvimo::Mount& mount = all[at++];
        QCOMPARE(mount.id, line.id);
        QCOMPARE(mount.parentId, line.parentId);
        QCOMPARE(mount.root, QString::fromUtf8(line.root));
        QCOMPARE(mount.mountPoint, QString::fromUtf8(line.mountPoint));
        QCOMPARE(mount.type, QByteArray(line.type));
        QCOMPARE(mount.source, QString::fromUtf8(line.source));
    }
    // Too many parsed mounts fails here, because at counts only the readable lines.
    QCOMPARE(all.size(), at);
    QCOMPARE(tarvimo::parseMountTable("").size(), 0);
}

// Traces reachableMounts on the fixture. /mnt (44) is mounted on the root after the stick at
// /mnt/usb (40) and the mount inside it (41), so both of those vanish. 43 is mounted on 42 at the
// same point /media/dvd, and 48 sits beside 47 at /data; in each pair the later mount stays.
void MountTableTest::reachesOnlyTheMountsNotCovered()
{
    const QStringList reachable = mountPoints(fixtureMounts());
    // The disk over /mnt hides the stick there and what was mounted inside it.
    QVERIFY(!reachable.contains("/mnt/usb"));
    QVERIFY(!reachable.contains("/mnt/usb/inner"));
    QVERIFY(reachable.contains("/mnt"));
    // Of the two mounts at /media/dvd only the later one is left.
    QCOMPARE(reachable.count("/media/dvd"), 1);
    QCOMPARE(reachable.count("/data"), 1);
    const QList<tarvimo::Mount> mounts = fixtureMounts();
    const auto typeAt = [&](const char* mountPoint) {
        const auto found =
            std::find_if(mounts.cbegin(), mounts.cend(),
                         [&](const tarvimo::Mount& m) { return m.mountPoint == mountPoint; });
        return found == mounts.cend() ? QByteArray() : found->type;
    };
    // The type shows which mount of each pair survived: udf over iso9660, btrfs over ext4.
    QCOMPARE(typeAt("/media/dvd"), QByteArray("udf"));
    QCOMPARE(typeAt("/data"), QByteArray("btrfs"));
    // Mounts listed before the root they are mounted on are not covered by it.
    QCOMPARE(typeAt("/proc"), QByteArray("proc"));
    QCOMPARE(typeAt("/"), QByteArray("ext4"));
    // The whole list is in table order. Octal escapes in names are decoded (\040 a space, \011 a
    // tab, \134 a backslash), the bound files and folder stay, and the three malformed lines are
    // gone.
    QCOMPARE(reachable, (QStringList{"/proc", "/sys", "/", "/sys/fs/cgroup", "/run", "/tmp",
                                     "/run/media/u/My Stick\tA", "/srv/server", "/media/a\\b",
                                     "/etc/resolv.conf", "/etc/hosts", "/work", "/media/dvd",
                                     "/mnt", "/data"}));
}

// Each row describes a mount by its root inside its file system, its mount point and its type, and
// says whether it is offered as a drive. A part bound below /etc, /run or /dev is not offered. A
// whole file system (root /) below /etc is offered, and so is a bound folder elsewhere.
void MountTableTest::offersUserPlacesOnly_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("offered");

    QTest::newRow("root") << "/"
                          << "/" << QByteArray("ext4") << true;
    QTest::newRow("plumbing") << "/"
                              << "/proc" << QByteArray("proc") << false;
    QTest::newRow("stick below /run/media") << "/"
                                            << "/run/media/u/S" << QByteArray("vfat") << true;
    QTest::newRow("file bound over a system file") << "/var/lib/c/1/hosts"
                                                   << "/etc/hosts" << QByteArray("ext4") << false;
    QTest::newRow("folder bound below /run") << "/var/lib/c/1/secrets"
                                             << "/run/secrets" << QByteArray("ext4") << false;
    QTest::newRow("folder bound below /dev")
        << "/var/lib/c/1/log"
        << "/dev/termination-log" << QByteArray("ext4") << false;
    QTest::newRow("folder bound where a user works") << "/home/u/project"
                                                     << "/work" << QByteArray("ext4") << true;
    QTest::newRow("a whole file system below /etc") << "/"
                                                    << "/etc/data" << QByteArray("ext4") << true;
    QTest::newRow("a look-alike of /etc") << "/x"
                                          << "/etcetera" << QByteArray("ext4") << true;
}

void MountTableTest::offersUserPlacesOnly()
{
    QFETCH(QString, root);
    QFETCH(QString, mountPoint);
    QFETCH(QByteArray, type);
    QFETCH(bool, offered);
    tarvimo::Mount mount;
    mount.root = root;
    mount.mountPoint = mountPoint;
    mount.type = type;
    QCOMPARE(tarvimo::isOfferedDrive(mount), offered);
}

// Each row gives a folder, the working folder to set first and the mount point expected to hold
// the folder, all looked up in fixtureMounts.
void MountTableTest::holdingDrive_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("drive");

    QTest::newRow("root") << "/" << m_startFolder << "/";
    QTest::newRow("mount point itself") << "/srv/server" << m_startFolder << "/srv/server";
    QTest::newRow("inside a mount") << "/srv/server/books/a" << m_startFolder << "/srv/server";
    QTest::newRow("trailing slash") << "/srv/server/" << m_startFolder << "/srv/server";
    // The path is cleaned before matching: /srv/server/.. is /srv, which only the root holds.
    QTest::newRow("dot-dot leaves the mount") << "/srv/server/.." << m_startFolder << "/";
    // Matching goes by whole path parts: /srv/server2 shares the letters of /srv/server but lies
    // on the root.
    QTest::newRow("a name that only begins like a mount point")
        << "/srv/server2/x" << m_startFolder << "/";
    // / and /run hold this folder too; the longest mount point that holds it wins.
    QTest::newRow("the nearest of nested mounts")
        << "/run/media/u/My Stick\tA/书" << m_startFolder << "/run/media/u/My Stick\tA";
    QTest::newRow("plumbing counts") << "/proc/self" << m_startFolder << "/proc";
    // The stick at /mnt/usb is covered, so the nearest reachable mount above the folder is /mnt.
    QTest::newRow("below a mount that is covered") << "/mnt/usb/inner/x" << m_startFolder << "/mnt";
    QTest::newRow("outside every mount but the root") << "/home/u" << m_startFolder << "/";
    // A relative folder is resolved against the working folder: self, with /proc as the working
    // folder, becomes /proc/self.
    QTest::newRow("relative") << "self"
                              << "/proc"
                              << "/proc";
    QTest::newRow("empty means the working folder") << ""
                                                    << "/proc"
                                                    << "/proc";
}

void MountTableTest::holdingDrive()
{
    QFETCH(QString, folder);
    QFETCH(QString, workingFolder);
    QFETCH(QString, drive);
    QVERIFY(QDir::setCurrent(workingFolder));
    QCOMPARE(tarvimo::driveOf(folder, fixtureMounts()), drive);
}

void MountTableTest::holdingDriveOfTempTreeIsItsMount()
{
    // The machine's own table: the tree lies on the nearest mount above it.
    const QString drive = tarvimo::driveOf(m_tree);
    const QStringList points = mountPoints(tarvimo::readMountTable());
    QVERIFY2(points.contains(drive), qPrintable(drive));
    // The added slash keeps a point that only shares the first letters of the tree's path from
    // counting as its parent.
    QVERIFY(drive == "/" || m_tree.startsWith(drive + "/"));
    // A longer listed point that still holds the tree would lie nearer than the answer, so any
    // such point fails the test.
    for (const QString& mountPoint : points) {
        if (mountPoint.size() > drive.size() && m_tree.startsWith(mountPoint + "/")) {
            QFAIL(qPrintable(mountPoint + " lies nearer the tree than " + drive));
        }
    }
    // A missing folder is placed by its path alone: one below the tree lies on the tree's drive.
    QCOMPARE(tarvimo::driveOf(m_tree + "/a/missing/deeper"), drive);
    QCOMPARE(tarvimo::readMountTable(m_tree + "/no-such-table").size(), 0);
}

QTEST_MAIN(MountTableTest)
#include "mount_table_test.moc"
