#include "../mount_fixture.h"
#include "drive_list.h"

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

    void labels_data();
    void labels();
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
        QVERIFY(file.write(QByteArray::fromStdString(fixtureTable()) + extra) > 0);
    }
}

void DriveListTest::cleanup()
{
    QDir::setCurrent(m_startFolder);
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
