#include "drive_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

using tarvimo::DriveList;

class DriveListTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void pseudoFileSystems_data();
    void pseudoFileSystems();
    void labels_data();
    void labels();
    void holdingDrive_data();
    void holdingDrive();
    void holdingDriveOfTempTreeIsItsMount();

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
};

void DriveListTest::initTestCase()
{
    QVERIFY(m_temp.isValid());
    m_tree = QFileInfo(m_temp.path()).canonicalFilePath();
    QVERIFY(QDir(m_tree).mkpath(QStringLiteral("a/b")));
    QVERIFY(QFile::link(QStringLiteral("/proc"), m_tree + QStringLiteral("/toProc")));
    m_startFolder = QDir::currentPath();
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
    QTest::newRow("network share") << QByteArray("fuse.sshfs") << "/mnt/server" << false;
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

void DriveListTest::holdingDrive_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("drive");

    QTest::newRow("root") << "/" << m_startFolder << "/";
    QTest::newRow("mount point itself") << "/proc" << m_startFolder << "/proc";
    QTest::newRow("inside a mount") << "/proc/self" << m_startFolder << "/proc";
    QTest::newRow("trailing slash") << "/proc/" << m_startFolder << "/proc";
    QTest::newRow("dot-dot leaves the mount") << "/proc/.." << m_startFolder << "/";
    QTest::newRow("missing below a mount") << "/proc/no/such/folder" << m_startFolder << "/proc";
    QTest::newRow("relative") << "self"
                              << "/proc"
                              << "/proc";
    QTest::newRow("empty means the working folder") << ""
                                                    << "/proc"
                                                    << "/proc";
    QTest::newRow("link into another mount") << m_tree + "/toProc" << m_startFolder << "/proc";
    QTest::newRow("below a link into another mount")
        << m_tree + "/toProc/self" << m_startFolder << "/proc";
}

void DriveListTest::holdingDrive()
{
    QFETCH(QString, folder);
    QFETCH(QString, workingFolder);
    QFETCH(QString, drive);
    QVERIFY(QDir::setCurrent(workingFolder));
    QCOMPARE(tarvimo::driveOf(folder), drive);
}

void DriveListTest::holdingDriveOfTempTreeIsItsMount()
{
    const QString drive = tarvimo::driveOf(m_tree);
    // It is a mount point, and the nearest one above the tree.
    QStringList mountPoints;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        mountPoints << volume.rootPath();
    }
    QVERIFY2(mountPoints.contains(drive), qPrintable(drive));
    QVERIFY(drive == "/" || m_tree.startsWith(drive + "/"));
    for (const QString& mountPoint : mountPoints) {
        if (mountPoint.size() > drive.size() && m_tree.startsWith(mountPoint + "/")) {
            QFAIL(qPrintable(mountPoint + " lies nearer the tree than " + drive));
        }
    }
    // Everything in the tree, missing or not, sits on the same drive.
    QCOMPARE(tarvimo::driveOf(m_tree + "/a/b"), drive);
    QCOMPARE(tarvimo::driveOf(m_tree + "/a/missing/deeper"), drive);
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
        QVERIFY2(QFileInfo(mountPoint).isDir(), qPrintable(mountPoint));
        QVERIFY2(list.itemText(i).startsWith(mountPoint), qPrintable(list.itemText(i)));
        QVERIFY(!list.itemIcon(i).isNull());
        if (i > 0) {
            QVERIFY2(previous < mountPoint, qPrintable(previous + " before " + mountPoint));
        }
        previous = mountPoint;
    }
}

void DriveListTest::startsOnWorkingFoldersDrive_data()
{
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("drive");

    QTest::newRow("root") << "/"
                          << "/";
    // Not offered in the list, so it is added to show where the program started.
    QTest::newRow("unlisted mount") << "/proc/self"
                                    << "/proc";
    QTest::newRow("temp tree") << m_tree + "/a/b" << tarvimo::driveOf(m_tree);
}

void DriveListTest::startsOnWorkingFoldersDrive()
{
    QFETCH(QString, workingFolder);
    QFETCH(QString, drive);
    QVERIFY(QDir::setCurrent(workingFolder));
    DriveList list;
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
    DriveList list;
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
