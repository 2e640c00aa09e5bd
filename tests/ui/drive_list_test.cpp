#include "drive_list.h"
#include "mount_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <utility>

using tarvimo::DriveList;

namespace {

// A mount table as the kernel writes it, with what a desktop and a container bring along.
const char* const fixtureTable =
    // Plumbing listed before the root it is mounted on (as inside a container, whose root's
    // own parent lies outside the table), a stick whose name holds a space and a tab, a
    // network share.
    "26 25 0:5 / /proc rw,nosuid shared:2 - proc proc rw\n"
    "27 25 0:6 / /sys rw,nosuid shared:3 - sysfs sysfs rw\n"
    "25 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "28 27 0:7 / /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw\n"
    "29 25 0:8 / /run rw,nosuid shared:5 - tmpfs tmpfs rw\n"
    "30 25 0:9 / /tmp rw shared:6 - tmpfs tmpfs rw\n"
    "31 29 8:17 / /run/media/u/My\\040Stick\\011A rw shared:7 - vfat /dev/sdb1 rw\n"
    "32 25 0:40 / /srv/server rw - fuse.sshfs u@host:/srv\\040data rw,user_id=0\n"
    // A backslash in a name, and a line without optional fields.
    "33 25 8:33 / /media/a\\134b rw - exfat /dev/sdc1 rw\n"
    // A container binds single files of the host over its own, and a folder of it elsewhere.
    "34 25 8:2 /var/lib/c/1/resolv.conf /etc/resolv.conf rw - ext4 /dev/sda2 rw\n"
    "35 25 8:2 /var/lib/c/1/hosts /etc/hosts rw - ext4 /dev/sda2 rw\n"
    "36 25 8:2 /home/u/project /work rw - ext4 /dev/sda2 rw\n"
    // A stick mounted at /mnt/usb, then something mounted inside it, then a disk over /mnt:
    // the disk hides both. A second mount at /media/dvd, made on the first, covers it; of
    // two mounts at /data made side by side the later one is seen.
    "40 25 8:49 / /mnt/usb rw - vfat /dev/sdd1 rw\n"
    "41 40 8:50 / /mnt/usb/inner rw - ext4 /dev/sdd2 rw\n"
    "42 25 8:65 / /media/dvd ro - iso9660 /dev/sr0 ro\n"
    "43 42 8:66 / /media/dvd ro - udf /dev/sr0 ro\n"
    "44 25 8:81 / /mnt rw - xfs /dev/sde1 rw\n"
    "47 25 8:97 / /data rw - ext4 /dev/sdg1 rw\n"
    "48 25 8:113 / /data rw - btrfs /dev/sdh1 rw\n"
    // Lines the parser must pass over: cut short, no separator, no number.
    "45 25 8:1 / /broken\n"
    "46 25 8:1 / /no-separator rw shared:9 ext4 /dev/sdf1 rw\n"
    "x 25 8:1 / /not-a-number rw - ext4 /dev/sdf1 rw\n"
    "\n";

QList<tarvimo::Mount> fixtureMounts()
{
    return tarvimo::reachableMounts(tarvimo::parseMountTable(fixtureTable));
}

QStringList mountPoints(const QList<tarvimo::Mount>& mounts)
{
    QStringList points;
    for (const tarvimo::Mount& mount : mounts) {
        points << mount.mountPoint;
    }
    return points;
}

QStringList listed(const DriveList& list)
{
    QStringList mountPoints;
    for (int i = 0; i < list.count(); ++i) {
        mountPoints << list.itemData(i).toString();
    }
    return mountPoints;
}

} // namespace

class DriveListTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void pseudoFileSystems_data();
    void pseudoFileSystems();
    void labels_data();
    void labels();
    void readsTheMountTable();
    void reachesOnlyTheMountsNotCovered();
    void offersUserPlacesOnly_data();
    void offersUserPlacesOnly();
    void holdingDrive_data();
    void holdingDrive();
    void holdingDriveOfTempTreeIsItsMount();
    void namesVolumesByTheirDevices();

    void listsTheTablesDrivesRootFirst();
    void listsRealDrivesRootFirst();
    void startsOnWorkingFoldersDrive_data();
    void startsOnWorkingFoldersDrive();
    void setDriveSelectsWithoutChange_data();
    void setDriveSelectsWithoutChange();
    void userPickingAnotherDriveRaisesChanged();
    void userPickingSameDriveRaisesNothing();
    void droppingDownKeepsSelection();

private:
    QTemporaryDir m_temp;
    QString m_tree; // canonical path of the temp fixture
    QString m_startFolder;
    QString m_table; // the fixture's mount table, and one that mounts the tree's a
    QString m_treeTable;
};

void DriveListTest::initTestCase()
{
    QVERIFY(m_temp.isValid());
    m_tree = QFileInfo(m_temp.path()).canonicalFilePath();
    QVERIFY(QDir(m_tree).mkpath(QStringLiteral("a/b")));
    m_startFolder = QDir::currentPath();
    m_table = m_tree + QStringLiteral("/mountinfo");
    m_treeTable = m_tree + QStringLiteral("/mountinfo-tree");
    // The tree's a, mounted on the fixture's /tmp when the tree lies there, or on its root.
    const QByteArray treeParent = m_tree.startsWith(QStringLiteral("/tmp/")) ? "30" : "25";
    const QByteArray treeMount =
        "50 " + treeParent + " 0:99 / " + QFile::encodeName(m_tree) + "/a rw - fuse.x x rw\n";
    for (const auto& [path, extra] :
         {std::pair{m_table, QByteArray()}, std::pair{m_treeTable, treeMount}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(fixtureTable) + extra) > 0);
    }
}

void DriveListTest::cleanup()
{
    QDir::setCurrent(m_startFolder);
}

void DriveListTest::pseudoFileSystems_data()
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
    QTest::newRow("tmpfs on /tmp") << QByteArray("tmpfs") << "/tmp" << false;
    QTest::newRow("tmpfs on a look-alike of /run") << QByteArray("tmpfs") << "/runner" << false;
    QTest::newRow("tmpfs in a user's folder") << QByteArray("tmpfs") << "/home/u/run" << false;

    QTest::newRow("snap image") << QByteArray("squashfs") << "/snap/core22/1033" << true;
    QTest::newRow("squashfs elsewhere") << QByteArray("squashfs") << "/media/cd" << false;
    QTest::newRow("ext4 below /snap") << QByteArray("ext4") << "/snap/data" << false;

    QTest::newRow("ext4 root") << QByteArray("ext4") << "/" << false;
    QTest::newRow("overlay root") << QByteArray("overlay") << "/" << false;
    QTest::newRow("btrfs home") << QByteArray("btrfs") << "/home" << false;
    QTest::newRow("vfat stick") << QByteArray("vfat") << "/media/usb" << false;
    QTest::newRow("stick below /run/media") << QByteArray("exfat") << "/run/media/u/STICK" << false;
    QTest::newRow("network share") << QByteArray("fuse.sshfs") << "/srv/server" << false;
    QTest::newRow("ntfs") << QByteArray("ntfs3") << "/mnt/windows" << false;
}

void DriveListTest::pseudoFileSystems()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, mountPoint);
    QFETCH(bool, pseudo);
    QCOMPARE(tarvimo::isPseudoFileSystem(type, mountPoint), pseudo);
}

void DriveListTest::labels_data()
{
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<QString>("volumeName");
    QTest::addColumn<QString>("label");

    QTest::newRow("root without name") << "/"
                                       << ""
                                       << "/";
    QTest::newRow("named stick") << "/media/usb"
                                 << "KINGSTON"
                                 << "/media/usb [KINGSTON]";
    QTest::newRow("Chinese name") << "/media/u/书"
                                  << "我的盘"
                                  << "/media/u/书 [我的盘]";
    QTest::newRow("unnamed data disk") << "/mnt/data"
                                       << ""
                                       << "/mnt/data";
}

void DriveListTest::labels()
{
    QFETCH(QString, mountPoint);
    QFETCH(QString, volumeName);
    QFETCH(QString, label);
    QCOMPARE(tarvimo::driveLabel(mountPoint, volumeName), label);
}

void DriveListTest::readsTheMountTable()
{
    const QList<tarvimo::Mount> all = tarvimo::parseMountTable(fixtureTable);
    QCOMPARE(mountPoints(all),
             (QStringList{"/proc", "/sys", "/", "/sys/fs/cgroup", "/run", "/tmp",
                          "/run/media/u/My Stick\tA", "/srv/server", "/media/a\\b",
                          "/etc/resolv.conf", "/etc/hosts", "/work", "/mnt/usb", "/mnt/usb/inner",
                          "/media/dvd", "/media/dvd", "/mnt", "/data", "/data"}));
    const tarvimo::Mount& share = all[7];
    QCOMPARE(share.id, 32);
    QCOMPARE(share.parentId, 25);
    QCOMPARE(share.root, QStringLiteral("/"));
    QCOMPARE(share.type, QByteArray("fuse.sshfs"));
    QCOMPARE(share.source, QStringLiteral("u@host:/srv data"));
    QCOMPARE(all[9].root, QStringLiteral("/var/lib/c/1/resolv.conf"));
    QCOMPARE(all[15].type, QByteArray("udf"));
    QCOMPARE(tarvimo::parseMountTable("").size(), 0);
}

void DriveListTest::reachesOnlyTheMountsNotCovered()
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
    QCOMPARE(typeAt("/media/dvd"), QByteArray("udf"));
    QCOMPARE(typeAt("/data"), QByteArray("btrfs"));
    // Mounts listed before the root they are mounted on are not covered by it.
    QCOMPARE(typeAt("/proc"), QByteArray("proc"));
    QCOMPARE(typeAt("/"), QByteArray("ext4"));
    QCOMPARE(reachable, (QStringList{"/proc", "/sys", "/", "/sys/fs/cgroup", "/run", "/tmp",
                                     "/run/media/u/My Stick\tA", "/srv/server", "/media/a\\b",
                                     "/etc/resolv.conf", "/etc/hosts", "/work", "/media/dvd",
                                     "/mnt", "/data"}));
}

void DriveListTest::offersUserPlacesOnly_data()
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

void DriveListTest::offersUserPlacesOnly()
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

void DriveListTest::holdingDrive_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("drive");

    QTest::newRow("root") << "/" << m_startFolder << "/";
    QTest::newRow("mount point itself") << "/srv/server" << m_startFolder << "/srv/server";
    QTest::newRow("inside a mount") << "/srv/server/books/a" << m_startFolder << "/srv/server";
    QTest::newRow("trailing slash") << "/srv/server/" << m_startFolder << "/srv/server";
    QTest::newRow("dot-dot leaves the mount") << "/srv/server/.." << m_startFolder << "/";
    QTest::newRow("a name that only begins like a mount point")
        << "/srv/server2/x" << m_startFolder << "/";
    QTest::newRow("the nearest of nested mounts")
        << "/run/media/u/My Stick\tA/书" << m_startFolder << "/run/media/u/My Stick\tA";
    QTest::newRow("plumbing counts") << "/proc/self" << m_startFolder << "/proc";
    QTest::newRow("below a mount that is covered") << "/mnt/usb/inner/x" << m_startFolder << "/mnt";
    QTest::newRow("outside every mount but the root") << "/home/u" << m_startFolder << "/";
    QTest::newRow("relative") << "self"
                              << "/proc"
                              << "/proc";
    QTest::newRow("empty means the working folder") << ""
                                                    << "/proc"
                                                    << "/proc";
}

void DriveListTest::holdingDrive()
{
    QFETCH(QString, folder);
    QFETCH(QString, workingFolder);
    QFETCH(QString, drive);
    QVERIFY(QDir::setCurrent(workingFolder));
    QCOMPARE(tarvimo::driveOf(folder, fixtureMounts()), drive);
}

void DriveListTest::holdingDriveOfTempTreeIsItsMount()
{
    // The machine's own table: the tree lies on the nearest mount above it.
    const QString drive = tarvimo::driveOf(m_tree);
    const QStringList points = mountPoints(tarvimo::readMountTable());
    QVERIFY2(points.contains(drive), qPrintable(drive));
    QVERIFY(drive == "/" || m_tree.startsWith(drive + "/"));
    for (const QString& mountPoint : points) {
        if (mountPoint.size() > drive.size() && m_tree.startsWith(mountPoint + "/")) {
            QFAIL(qPrintable(mountPoint + " lies nearer the tree than " + drive));
        }
    }
    QCOMPARE(tarvimo::driveOf(m_tree + "/a/missing/deeper"), drive);
    QCOMPARE(tarvimo::readMountTable(m_tree + "/no-such-table").size(), 0);
}

void DriveListTest::namesVolumesByTheirDevices()
{
    // udev's links: named after the volume, with unsafe bytes written as \xNN, leading to the
    // device. Here they lead to plain files standing in for devices.
    const QString labels = m_tree + "/by-label";
    QVERIFY(QDir().mkpath(labels));
    QVERIFY(QDir().mkpath(m_tree + "/dev"));
    for (const char* device : {"sdb1", "sdc1"}) {
        QFile file(m_tree + "/dev/" + device);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link("../dev/sdb1", labels + "/My\\x20Stick"));
    QVERIFY(QFile::link(m_tree + "/dev/sdc1", labels + "/我的盘\\x2fA"));
    QVERIFY(QFile::link(m_tree + "/dev/gone", labels + "/GONE"));
    const QHash<QString, QString> names = tarvimo::volumeNames(labels);
    QCOMPARE(names.size(), 2);
    QCOMPARE(names.value(m_tree + "/dev/sdb1"), QStringLiteral("My Stick"));
    QCOMPARE(names.value(m_tree + "/dev/sdc1"), QStringLiteral("我的盘/A"));
    QCOMPARE(tarvimo::volumeNames(m_tree + "/no-such-folder").size(), 0);
}

void DriveListTest::listsTheTablesDrivesRootFirst()
{
    DriveList list(nullptr, m_table);
    // Plumbing, bound system files and covered mounts stay out; the rest sorted after "/".
    // None of them is asked anything, so mount points that do not exist here are listed too.
    QCOMPARE(listed(list),
             (QStringList{"/", "/data", "/media/a\\b", "/media/dvd", "/mnt",
                          "/run/media/u/My Stick\tA", "/srv/server", "/tmp", "/work"}));
    for (int i = 0; i < list.count(); ++i) {
        QCOMPARE(list.itemText(i), list.itemData(i).toString());
        QVERIFY(!list.itemIcon(i).isNull());
    }
    // A table without the root still offers it.
    const QString rootless = m_tree + "/rootless";
    QFile file(rootless);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("30 1 0:9 / /tmp rw - tmpfs tmpfs rw\n");
    file.close();
    DriveList withoutRoot(nullptr, rootless);
    QCOMPARE(listed(withoutRoot), (QStringList{"/", "/tmp"}));
}

void DriveListTest::listsRealDrivesRootFirst()
{
    DriveList list;
    QVERIFY(list.count() >= 1);
    QCOMPARE(list.itemData(0).toString(), QStringLiteral("/"));
    QString previous;
    for (int i = 0; i < list.count(); ++i) {
        const QString mountPoint = list.itemData(i).toString();
        // Kernel plumbing mounted on every Linux system stays out.
        for (const char* plumbing : {"/proc", "/sys", "/dev/pts", "/sys/fs/cgroup"}) {
            QVERIFY2(mountPoint != QLatin1String(plumbing), plumbing);
        }
        QVERIFY2(list.itemText(i).startsWith(mountPoint), qPrintable(list.itemText(i)));
        if (i > 0) {
            QVERIFY2(previous < mountPoint, qPrintable(previous + " before " + mountPoint));
        }
        previous = mountPoint;
    }
}

void DriveListTest::startsOnWorkingFoldersDrive_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("drive");

    QTest::newRow("root") << m_table << "/"
                          << "/";
    // Not offered in the list, so it is added to show where the program started.
    QTest::newRow("unlisted mount") << m_table << "/proc/self"
                                    << "/proc";
    // The table alone says which mount holds the working folder: this one is not even real.
    QTest::newRow("mount listed over the tree") << m_treeTable << m_tree + "/a/b" << m_tree + "/a";
    QTest::newRow("the machine's own table")
        << tarvimo::machineMountTable() << m_tree + "/a/b" << tarvimo::driveOf(m_tree);
}

void DriveListTest::startsOnWorkingFoldersDrive()
{
    QFETCH(QString, table);
    QFETCH(QString, workingFolder);
    QFETCH(QString, drive);
    QVERIFY(QDir::setCurrent(workingFolder));
    DriveList list(nullptr, table);
    QCOMPARE(list.drive(), drive);
    QCOMPARE(list.currentData().toString(), drive);
}

void DriveListTest::setDriveSelectsWithoutChange_data()
{
    QTest::addColumn<QString>("mountPoint");

    QTest::newRow("root") << "/";
    QTest::newRow("unlisted mount") << "/proc";
    QTest::newRow("place not mounted") << "/media/nothing-here";
}

void DriveListTest::setDriveSelectsWithoutChange()
{
    QFETCH(QString, mountPoint);
    QVERIFY(QDir::setCurrent(m_tree));
    DriveList list(nullptr, m_table);
    QSignalSpy changed(&list, &DriveList::changed);
    QSignalSpy indexChanged(&list, &QComboBox::currentIndexChanged);

    for (int round = 0; round < 2; ++round) {
        list.setDrive(mountPoint);
        QCOMPARE(list.drive(), mountPoint);
        QCOMPARE(list.currentData().toString(), mountPoint);
        QVERIFY(list.currentText().startsWith(mountPoint));
    }
    // Setting it again neither adds it twice nor raises anything.
    QStringList listed;
    for (int i = 0; i < list.count(); ++i) {
        listed << list.itemData(i).toString();
    }
    QCOMPARE(listed.count(mountPoint), 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(indexChanged.count(), 0);
}

void DriveListTest::userPickingAnotherDriveRaisesChanged()
{
    DriveList list;
    list.setDrive(QStringLiteral("/media/zz-extra")); // sure to be listed after "/"
    list.setDrive(QStringLiteral("/"));
    QStringList seen;
    connect(&list, &DriveList::changed, &list, [&] { seen << list.drive(); });

    QTest::keyClick(&list, Qt::Key_Down);
    const QString second = list.itemData(1).toString();
    QCOMPARE(seen, QStringList{second});
    QCOMPARE(list.drive(), second);

    QTest::keyClick(&list, Qt::Key_Up);
    QCOMPARE(seen, (QStringList{second, QStringLiteral("/")}));
    QCOMPARE(list.drive(), QStringLiteral("/"));
}

void DriveListTest::userPickingSameDriveRaisesNothing()
{
    DriveList list;
    list.setDrive(QStringLiteral("/"));
    QSignalSpy changed(&list, &DriveList::changed);
    // What the combo box reports when the user picks the entry already selected.
    emit list.activated(list.currentIndex());
    QCOMPARE(changed.count(), 0);
    // At the top there is nowhere to go: nothing is picked.
    QTest::keyClick(&list, Qt::Key_Up);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(list.drive(), QStringLiteral("/"));
}

void DriveListTest::droppingDownKeepsSelection()
{
    DriveList list;
    list.setDrive(QStringLiteral("/media/nothing-here"));
    list.show();
    QSignalSpy changed(&list, &DriveList::changed);
    list.showPopup();
    list.hidePopup();
    QCOMPARE(list.drive(), QStringLiteral("/media/nothing-here"));
    QCOMPARE(list.currentData().toString(), QStringLiteral("/media/nothing-here"));
    QCOMPARE(list.itemData(0).toString(), QStringLiteral("/"));
    QCOMPARE(changed.count(), 0);
}

QTEST_MAIN(DriveListTest)
#include "drive_list_test.moc"
