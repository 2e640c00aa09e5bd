#include "caption_label.h"
#include "drive_list.h"
#include "engine.h"
#include "file_failure.h"
#include "folder_list.h"
#include "form1.h"
#include "form1_fixture.h"
#include "modal_answerer.h"
#include "window_controls.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <memory>
#include <string>

using namespace tarvimo;

namespace {

QByteArray encoded(const QString& text, const char* encoding)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Replaces a box's text by typing, as a user would.
void typeInto(QLineEdit* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    typeText(box, text);
}

void pressBrowse(Form1& form)
{
    QTest::mouseClick(control<QPushButton>(form, "Command1"), Qt::LeftButton);
}

// A mouse press and release on the button at the given time, as the window system stamps it.
void clickAt(QWidget* button, quint64 time)
{
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    press.setTimestamp(time);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    release.setTimestamp(time);
    QApplication::sendEvent(button, &release);
}

// Opens folder in Dir1 as a user would: select its entry and press Enter.
void openFolder(Form1& form, const QString& folder)
{
    FolderList* list = control<FolderList>(form, "Dir1");
    QListWidgetItem* entry = nullptr;
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(FolderList::PathRole).toString() == folder) {
            entry = list->item(row);
        }
    }
    QVERIFY2(entry != nullptr, qPrintable(folder + QStringLiteral(" is not listed")));
    list->setCurrentItem(entry);
    QTest::keyClick(list, Qt::Key_Return);
}

// Lists mountPoint in Drive1 as if a stick had been put in, then picks it with the keyboard.
void pickDrive(Form1& form, const QString& mountPoint)
{
    DriveList* drives = control<DriveList>(form, "Drive1");
    const QString before = drives->drive();
    // Selecting a drive the list does not hold adds it at the end, quietly.
    drives->setDrive(mountPoint);
    drives->setDrive(before);
    QCOMPARE(drives->findData(mountPoint), drives->count() - 1);
    QSignalSpy answered(control<FolderList>(form, "Dir1"), &FolderList::driveAnswered);
    QTest::keyClick(drives, Qt::Key_End);
    // The drive is read on a thread of its own; the answer comes back through the event loop.
    QVERIFY(answered.wait(FolderList::driveWaitMs));
}

} // namespace

// Each test starts the window in a fresh working folder holding 甲/乙 and b.
class Form1EventsTest : public Form1Fixture {
    Q_OBJECT

public:
    Form1EventsTest() : Form1Fixture({QStringLiteral("甲/乙"), QStringLiteral("b")}) {}

private slots:
    void loadShowsTheWindowAndOffersTheWorkingFolder()
    {
        Form1 form;
        QVERIFY(!form.isVisible());
        form.load();
        QVERIFY(form.isVisible());
        QCOMPARE(control<QLineEdit>(form, "Text2")->text(), m_work);
        QCOMPARE(control<FolderList>(form, "Dir1")->path(), m_work);
        QCOMPARE(control<QLineEdit>(form, "Text1")->text(), QString());
        QCOMPARE(control<QLineEdit>(form, "Text3")->text(), QString());
        QCOMPARE(control<QLineEdit>(form, "Text4")->text(), QString());
        QCOMPARE(statusOf(form), readyText());
        QVERIFY(!control<QTimer>(form, "Timer1")->isActive());
    }

    void browseFillsTheSourceBox_data()
    {
        // Each step: "type:TEXT" types into Text1, "pick:NAME" browses and picks a file of the
        // work folder, "cancel" browses and cancels.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("source"); // Text1 at the end, a name in the work folder
        QTest::newRow("pick") << QStringList{QStringLiteral("pick:a.txt")}
                              << QStringLiteral("a.txt");
        QTest::newRow("cancel before any pick, over a typed path")
            << QStringList{QStringLiteral("type:/home/reader/typed.txt"), QStringLiteral("cancel")}
            << QString();
        QTest::newRow("pick, type another path, cancel: the picked file again")
            << QStringList{QStringLiteral("pick:a.txt"), QStringLiteral("type:/typed.txt"),
                           QStringLiteral("cancel")}
            << QStringLiteral("a.txt");
        QTest::newRow("pick, then pick another")
            << QStringList{QStringLiteral("pick:a.txt"), QStringLiteral("pick:小说.txt")}
            << QStringLiteral("小说.txt");
        QTest::newRow("a typed path stays until the next browse")
            << QStringList{QStringLiteral("pick:a.txt"), QStringLiteral("type:/typed.txt")}
            << QStringLiteral("=/typed.txt");
    }

    void browseFillsTheSourceBox()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, source);
        for (const char* name : {"a.txt", "小说.txt"}) {
            QVERIFY(writeFile(QDir(m_work).filePath(QString::fromUtf8(name)), "x"));
        }
        Form1 form;
        form.load();
        for (const QString& step : steps) {
            if (step.startsWith(QStringLiteral("type:"))) {
                typeInto(control<QLineEdit>(form, "Text1"), step.mid(5));
                continue;
            }
            const QString answer = step.startsWith(QStringLiteral("pick:"))
                                       ? QDir(m_work).filePath(step.mid(5))
                                       : QString();
            ModalAnswerer answerer({answer});
            pressBrowse(form);
            QCOMPARE(answerer.dialogsAnswered, 1);
            QCOMPARE(answerer.unexpected, QStringList());
        }
        QString expected;
        if (source.startsWith(u'=')) {
            expected = source.mid(1);
        } else if (!source.isEmpty()) {
            expected = QDir(m_work).filePath(source);
        }
        QCOMPARE(control<QLineEdit>(form, "Text1")->text(), expected);
        // Browsing touches nothing else.
        QCOMPARE(control<QLineEdit>(form, "Text2")->text(), m_work);
        QCOMPARE(statusOf(form), readyText());
    }

    void openingFoldersMovesTheOutputFolder()
    {
        Form1 form;
        form.load();
        const QString jia = m_work + QStringLiteral("/甲");
        const QString yi = jia + QStringLiteral("/乙");
        // Down two levels, then back up through the chain to the work folder's parent.
        for (const QString& folder : {jia, yi, jia, m_root}) {
            openFolder(form, folder);
            if (QTest::currentTestFailed()) {
                return;
            }
            QCOMPARE(control<FolderList>(form, "Dir1")->path(), folder);
            QCOMPARE(control<QLineEdit>(form, "Text2")->text(), folder);
        }
    }

    void pickingADriveMovesBothLists()
    {
        const QString stick = m_root + QStringLiteral("/stick");
        QVERIFY(QDir().mkpath(stick + QStringLiteral("/书")));
        Form1 form;
        form.load();
        typeInto(control<QLineEdit>(form, "Text2"), QStringLiteral("/typed/out"));
        ModalAnswerer answerer;
        pickDrive(form, stick);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(control<DriveList>(form, "Drive1")->drive(), stick);
        QCOMPARE(control<FolderList>(form, "Dir1")->path(), stick);
        QCOMPARE(control<QLineEdit>(form, "Text2")->text(), stick);
        openFolder(form, stick + QStringLiteral("/书"));
        QCOMPARE(control<QLineEdit>(form, "Text2")->text(), stick + QStringLiteral("/书"));
        QCOMPARE(answerer.boxes.size(), 0);
    }

    void anUnreadableDriveIsReportedAndUndone()
    {
        const QString gone = m_root + QStringLiteral("/拔出的U盘");
        Form1 form;
        form.load();
        const QString driveBefore = control<DriveList>(form, "Drive1")->drive();
        QCOMPARE(driveBefore, driveOf(m_work));
        typeInto(control<QLineEdit>(form, "Text2"), QStringLiteral("/typed/out"));
        ModalAnswerer answerer;
        pickDrive(form, gone);
        if (QTest::currentTestFailed()) {
            return;
        }
        expectOneBox(answerer, QStringLiteral("无法读取驱动器“") + gone + QStringLiteral("”。"),
                     QMessageBox::Warning);
        QCOMPARE(control<DriveList>(form, "Drive1")->drive(), driveBefore);
        QCOMPARE(control<DriveList>(form, "Drive1")->currentData().toString(), driveBefore);
        QCOMPARE(control<FolderList>(form, "Dir1")->path(), m_work);
        QCOMPARE(control<QLineEdit>(form, "Text2")->text(), QStringLiteral("/typed/out"));
        QCOMPARE(statusOf(form), readyText());
    }

    // The drive is read away from the window: the handler returns before it is read, and a
    // drive that has not answered when the wait runs out is reported like an unreadable one.
    void aDriveThatDoesNotAnswerInTimeIsReportedAndUndone()
    {
        const QString stick = m_root + QStringLiteral("/stick");
        QVERIFY(QDir().mkpath(stick));
        Form1 form;
        form.load();
        auto* drives = control<DriveList>(form, "Drive1");
        auto* folders = control<FolderList>(form, "Dir1");
        auto* wait = folders->findChild<QTimer*>(QStringLiteral("driveWait"));
        QVERIFY(wait != nullptr);
        QVERIFY(wait->isSingleShot());
        QCOMPARE(wait->interval(), FolderList::driveWaitMs);
        QVERIFY(!wait->isActive());
        const QString driveBefore = drives->drive();
        typeInto(control<QLineEdit>(form, "Text2"), QStringLiteral("/typed/out"));
        drives->setDrive(stick);
        drives->setDrive(driveBefore);
        ModalAnswerer answerer;
        QTest::keyClick(drives, Qt::Key_End);
        // The handler has returned without reading the drive on the window's thread.
        QVERIFY(wait->isActive());
        QCOMPARE(folders->cursor().shape(), Qt::BusyCursor);
        QCOMPARE(folders->path(), m_work);
        QCOMPARE(drives->drive(), stick);

        QVERIFY(QMetaObject::invokeMethod(wait, "timeout"));
        expectOneBox(answerer, QStringLiteral("无法读取驱动器“") + stick + QStringLiteral("”。"),
                     QMessageBox::Warning);
        QCOMPARE(drives->drive(), driveBefore);
        QCOMPARE(folders->path(), m_work);
        QCOMPARE(folders->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(control<QLineEdit>(form, "Text2")->text(), QStringLiteral("/typed/out"));
        QVERIFY(!wait->isActive());
    }

    // A drive picked before Start may answer while the job runs: the boxes stay as the job
    // took them, and the report waits until the job has ended.
    void aDriveAnswerDuringAJobWaitsForItsEnd()
    {
        const QString stick = m_root + QStringLiteral("/stick");
        QVERIFY(QDir().mkpath(stick));
        const QString source = m_root + QStringLiteral("/s.txt");
        QVERIFY(writeFile(source, "ab"));
        Form1 form;
        form.load();
        auto* drives = control<DriveList>(form, "Drive1");
        auto* wait =
            control<FolderList>(form, "Dir1")->findChild<QTimer*>(QStringLiteral("driveWait"));
        QVERIFY(wait != nullptr);
        const QString driveBefore = drives->drive();
        drives->setDrive(stick);
        drives->setDrive(driveBefore);
        ModalAnswerer answerer;
        QTest::keyClick(drives, Qt::Key_End);
        QVERIFY(wait->isActive());
        fillBoxes(form, source, m_out, QStringLiteral("2"), QStringLiteral("p"));
        clickStart(form);
        QVERIFY(control<JobThread>(form, "")->isRunning());

        QVERIFY(QMetaObject::invokeMethod(wait, "timeout"));
        QCOMPARE(answerer.boxes.size() + answerer.unexpected.size(), 0);
        QCOMPARE(control<QLineEdit>(form, "Text2")->text(), m_out);
        QCOMPARE(drives->drive(), stick);

        QVERIFY(waitForJob(form));
        QCOMPARE(readFile(m_out + QStringLiteral("/p1.txt")), QByteArray("ab\r\n"));
        QCOMPARE(statusOf(form), doneText());
        expectOneBox(answerer, QStringLiteral("无法读取驱动器“") + stick + QStringLiteral("”。"),
                     QMessageBox::Warning);
        QCOMPARE(drives->drive(), driveBefore);
        QCOMPARE(control<QLineEdit>(form, "Text2")->text(), m_out);
    }

    void aTypedOutputFolderLastsUntilTheListsMove_data()
    {
        QTest::addColumn<QString>("then");  // what the user does after the job
        QTest::addColumn<QString>("text2"); // relative to the temporary root; "=" the typed one
        QTest::newRow("nothing") << QString() << QStringLiteral("=");
        QTest::newRow("opens a folder") << QStringLiteral("open") << QStringLiteral("work/b");
        QTest::newRow("picks a drive") << QStringLiteral("drive") << QStringLiteral("stick");
    }

    void aTypedOutputFolderLastsUntilTheListsMove()
    {
        QFETCH(QString, then);
        QFETCH(QString, text2);
        const QString root = m_root;
        QVERIFY(QDir().mkpath(root + QStringLiteral("/stick")));
        const QString source = root + QStringLiteral("/source.txt");
        QVERIFY(writeFile(source, "abcde"));
        Form1 form;
        form.load();
        fillBoxes(form, source, control<QLineEdit>(form, "Text2")->text(), QStringLiteral("5"),
                  QStringLiteral("p"));
        typeInto(control<QLineEdit>(form, "Text2"), m_out);
        ModalAnswerer answerer;
        pressStart(form);
        // The job wrote where the box said, and the folder list did not follow the typing.
        QCOMPARE(filesIn(m_out), QStringList{QStringLiteral("p1.txt")});
        QCOMPARE(filesIn(m_work), QStringList());
        QCOMPARE(control<FolderList>(form, "Dir1")->path(), m_work);
        if (then == QStringLiteral("open")) {
            openFolder(form, m_work + QStringLiteral("/b"));
        } else if (then == QStringLiteral("drive")) {
            pickDrive(form, root + QStringLiteral("/stick"));
        }
        QCOMPARE(control<QLineEdit>(form, "Text2")->text(),
                 text2 == QStringLiteral("=") ? m_out : root + u'/' + text2);
        QCOMPARE(answerer.boxes.size(), 0);
    }

    void refusalsAreShownAndChangeNothing_data()
    {
        QTest::addColumn<QString>("text1");
        QTest::addColumn<QString>("text2");
        QTest::addColumn<QString>("text3");
        QTest::addColumn<QString>("text4");
        QTest::addColumn<QString>("message");
        const QString src = QStringLiteral("SOURCE");
        const QString out = QStringLiteral("OUT");
        const QString numberMessage = QStringLiteral("请在“每份分割文件的字数”中输入数字！");
        QTest::newRow("all empty: only the first message")
            << QString() << QString() << QString() << QString() << QStringLiteral("请选择文件");
        QTest::newRow("output folder alone")
            << QString() << out << QString() << QString() << QStringLiteral("请选择文件");
        QTest::newRow("count and name empty")
            << src << out << QString() << QString() << QStringLiteral("请输入分割文件的字数");
        QTest::newRow("name empty before the count is read")
            << src << out << QStringLiteral("abc") << QString()
            << QStringLiteral("请输入分割文件的名称");
        QTest::newRow("a unit after the number")
            << src << out << QStringLiteral("12abc") << QStringLiteral("p") << numberMessage;
        QTest::newRow("a count of one blank")
            << src << out << QStringLiteral(" ") << QStringLiteral("p") << numberMessage;
        QTest::newRow("a source of blanks is not empty")
            << QStringLiteral("  ") << out << QStringLiteral("x") << QStringLiteral("p")
            << numberMessage;
        QTest::newRow("a count rounding to zero")
            << src << out << QStringLiteral("0.5") << QStringLiteral("p")
            << QStringLiteral("“每份分割文件的字数”不能为0！");
        QTest::newRow("a count beyond 32 bits")
            << src << out << QStringLiteral("2147483648") << QStringLiteral("p")
            << QStringLiteral("“每份分割文件的字数”必须在-2147483648到2147483647之间！");
        // Asked for last: never the root of the file system in its place.
        QTest::newRow("no output folder")
            << src << QString() << QStringLiteral("3") << QStringLiteral("p")
            << QStringLiteral("请选择输出目录");
        QTest::newRow("no output folder and a count of zero")
            << src << QString() << QStringLiteral("0") << QStringLiteral("p")
            << QStringLiteral("“每份分割文件的字数”不能为0！");
    }

    void refusalsAreShownAndChangeNothing()
    {
        QFETCH(QString, text1);
        QFETCH(QString, text2);
        QFETCH(QString, text3);
        QFETCH(QString, text4);
        QFETCH(QString, message);
        const QString source = m_out + QStringLiteral("/source.txt");
        QVERIFY(writeFile(source, "abcdef"));
        text1.replace(QStringLiteral("SOURCE"), source);
        text2.replace(QStringLiteral("OUT"), m_out);
        Form1 form;
        form.load();
        fillBoxes(form, text1, text2, text3, text4);
        ModalAnswerer answerer;
        pressStart(form);
        expectOneBox(answerer, message, QMessageBox::Information);
        expectEnd(form, answerer, Ends::refused, message);
        QCOMPARE(filesIn(m_out), QStringList{QStringLiteral("source.txt")});
        QCOMPARE(control<QLineEdit>(form, "Text1")->text(), text1);
        QCOMPARE(control<QLineEdit>(form, "Text2")->text(), text2);
        QCOMPARE(control<QLineEdit>(form, "Text3")->text(), text3);
        QCOMPARE(control<QLineEdit>(form, "Text4")->text(), text4);
    }

    void aJobWritesItsPartsAndEndsInDone_data()
    {
        QTest::addColumn<QString>("text");     // the source's characters
        QTest::addColumn<QString>("encoding"); // how the source file holds them
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("earlier"); // already in the first part file, if any
        QTest::addColumn<QStringList>("pieces");
        const QString ten = QStringLiteral("天下大势，分久必合。");
        const QString gb = QStringLiteral("GB18030");
        const QString utf8 = QStringLiteral("UTF-8");
        QTest::newRow("ten characters by three")
            << ten << gb << QStringLiteral("3") << QStringLiteral("part") << QByteArray()
            << QStringList{QStringLiteral("天下大"), QStringLiteral("势，分"),
                           QStringLiteral("久必合"), QStringLiteral("。")};
        QTest::newRow("a count with blanks around it")
            << ten << gb << QStringLiteral(" 5 ") << QStringLiteral("part") << QByteArray()
            << QStringList{QStringLiteral("天下大势，"), QStringLiteral("分久必合。")};
        QTest::newRow("a count of 2.5 rounds to 2")
            << QStringLiteral("甲乙丙") << gb << QStringLiteral("2.5") << QStringLiteral("p")
            << QByteArray() << QStringList{QStringLiteral("甲乙"), QStringLiteral("丙")};
        QTest::newRow("line ends count as characters")
            << QStringLiteral("第1章\r\n天下") << gb << QStringLiteral("4") << QStringLiteral("p")
            << QByteArray() << QStringList{QStringLiteral("第1章\r"), QStringLiteral("\n天下")};
        QTest::newRow("a UTF-8 source")
            << ten << utf8 << QStringLiteral("6") << QStringLiteral("p") << QByteArray()
            << QStringList{QStringLiteral("天下大势，分"), QStringLiteral("久必合。")};
        QTest::newRow("a Chinese name with a blank")
            << QStringLiteral("甲乙丙") << gb << QStringLiteral("2") << QStringLiteral("三体 ")
            << QByteArray() << QStringList{QStringLiteral("甲乙"), QStringLiteral("丙")};
        QTest::newRow("appends to an existing part")
            << QStringLiteral("甲乙丙") << gb << QStringLiteral("3") << QStringLiteral("p")
            << QByteArray("old\r\n") << QStringList{QStringLiteral("甲乙丙")};
        QTest::newRow("a negative count writes nothing")
            << ten << gb << QStringLiteral("-3") << QStringLiteral("p") << QByteArray()
            << QStringList{};
        QTest::newRow("an empty source writes nothing")
            << QString() << gb << QStringLiteral("3") << QStringLiteral("p") << QByteArray()
            << QStringList{};
    }

    void aJobWritesItsPartsAndEndsInDone()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoding);
        QFETCH(QString, count);
        QFETCH(QString, name);
        QFETCH(QByteArray, earlier);
        QFETCH(QStringList, pieces);
        const QByteArray charset = encoding.toLatin1();
        const QString source = m_root + QStringLiteral("/小说.txt");
        const QByteArray sourceBytes = encoded(text, charset.constData());
        QVERIFY(writeFile(source, sourceBytes));
        const QString firstPart = m_out + u'/' + name + QStringLiteral("1.txt");
        if (!earlier.isEmpty()) {
            QVERIFY(writeFile(firstPart, earlier));
        }
        Form1 form;
        form.load();
        fillBoxes(form, source, m_out, count, name);
        ModalAnswerer answerer;
        pressStart(form);
        expectEnd(form, answerer, Ends::done);

        QStringList expectedFiles;
        for (qsizetype k = 1; k <= pieces.size(); ++k) {
            const QString file = name + QString::number(k) + QStringLiteral(".txt");
            expectedFiles.append(file);
            const QByteArray bytes = (k == 1 ? earlier : QByteArray()) +
                                     encoded(pieces.at(k - 1), charset.constData()) + "\r\n";
            QCOMPARE(readFile(m_out + u'/' + file), bytes);
        }
        if (expectedFiles.isEmpty() && !earlier.isEmpty()) {
            expectedFiles.append(QFileInfo(firstPart).fileName());
        }
        expectedFiles.sort();
        QCOMPARE(filesIn(m_out), expectedFiles);
        QCOMPARE(readFile(source), sourceBytes);
        QCOMPARE(control<QLineEdit>(form, "Text1")->text(), source);
        QCOMPARE(control<QLineEdit>(form, "Text3")->text(), count);
    }

    void aFailedJobIsReportedAndEndsInReady_data()
    {
        // How the boxes are filled: SOURCE is the source's path, ROOT the temporary root.
        QTest::addColumn<QString>("text1");
        QTest::addColumn<QString>("text2");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QStringList>("partsLeft"); // part files written before the failure
        const auto text = [](const std::u16string& s) { return QString::fromStdU16String(s); };
        const QString missing = QStringLiteral("ROOT/没有这个文件.txt");
        QTest::newRow("a missing source")
            << missing << QStringLiteral("ROOT/out") << QStringLiteral("p")
            << text(fileFailureDetail(FileOperation::openSource, missing.toStdU16String(), ENOENT))
            << QStringList{};
        QTest::newRow("a folder as the source")
            << QStringLiteral("ROOT/work") << QStringLiteral("ROOT/out") << QStringLiteral("p")
            << text(fileFailureDetail(FileOperation::openSource, u"ROOT/work", EISDIR))
            << QStringList{};
        QTest::newRow("a missing output folder")
            << QStringLiteral("SOURCE") << QStringLiteral("ROOT/无") << QStringLiteral("p")
            << text(fileFailureDetail(FileOperation::openPart, u"ROOT/无/p1.txt", ENOENT))
            << QStringList{};
        QTest::newRow("a folder in the place of part 2")
            << QStringLiteral("SOURCE") << QStringLiteral("ROOT/out") << QStringLiteral("dir")
            << text(fileFailureDetail(FileOperation::openPart, u"ROOT/out/dir2.txt", EISDIR))
            << QStringList{QStringLiteral("dir1.txt")};
        QTest::newRow("a part that is the source")
            << QStringLiteral("SOURCE") << QStringLiteral("ROOT") << QStringLiteral("source")
            << text(partIsSourceDetail(u"ROOT/source1.txt", u"ROOT/source1.txt")) << QStringList{};
    }

    void aFailedJobIsReportedAndEndsInReady()
    {
        QFETCH(QString, text1);
        QFETCH(QString, text2);
        QFETCH(QString, name);
        QFETCH(QString, detail);
        QFETCH(QStringList, partsLeft);
        const QString root = m_root;
        const QString source = root + QStringLiteral("/source1.txt");
        const QByteArray sourceBytes = encoded(QStringLiteral("甲乙丙丁戊"), "GB18030");
        QVERIFY(writeFile(source, sourceBytes));
        QVERIFY(QDir().mkpath(m_out + QStringLiteral("/dir2.txt")));
        for (QString* value : {&text1, &text2, &detail}) {
            value->replace(QStringLiteral("SOURCE"), source);
            value->replace(QStringLiteral("ROOT"), root);
        }
        Form1 form;
        form.load();
        fillBoxes(form, text1, text2, QStringLiteral("3"), name);
        ModalAnswerer answerer;
        pressStart(form);
        expectOneBox(answerer, detail, QMessageBox::Warning);
        expectEnd(form, answerer, Ends::failed, detail);
        QStringList files = partsLeft;
        files.append(QStringLiteral("dir2.txt"));
        QStringList written = filesIn(m_out);
        written.append(QDir(m_out).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
        files.sort();
        written.sort();
        QCOMPARE(written, files);
        QCOMPARE(readFile(source), sourceBytes);
    }

    void pressesCloserThanADoubleClickStartOneJob_data()
    {
        // When each press comes, in milliseconds after the first; "interval" stands for the
        // desktop's double-click interval.
        QTest::addColumn<QList<int>>("presses");
        QTest::addColumn<int>("jobs");
        const int interval = QApplication::doubleClickInterval();
        QTest::newRow("one press") << QList<int>{0} << 1;
        QTest::newRow("a double-click") << QList<int>{0, 90} << 1;
        QTest::newRow("a triple click") << QList<int>{0, 90, 180} << 1;
        QTest::newRow("the second press just inside the interval")
            << QList<int>{0, interval - 1} << 1;
        QTest::newRow("the second press at the interval") << QList<int>{0, interval} << 2;
        QTest::newRow("a double-click, then a press after the interval")
            << QList<int>{0, 90, interval + 10} << 2;
        QTest::newRow("two double-clicks")
            << QList<int>{0, 90, 3 * interval, 3 * interval + 90} << 2;
    }

    void pressesCloserThanADoubleClickStartOneJob()
    {
        QFETCH(QList<int>, presses);
        QFETCH(int, jobs);
        Form1 form;
        QVERIFY(loadForSmallJob(form, "ab", QStringLiteral("1"), false));
        ModalAnswerer answerer;
        const quint64 first = 1000000;
        // Each job ends before the next press comes, as a short one does within a
        // double-click; a press during a job is dropped along with all other input.
        for (const int after : presses) {
            clickAt(control<QPushButton>(form, "Command2"), first + quint64(after));
            QVERIFY(waitForJob(form));
        }
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(readFile(m_out + QStringLiteral("/p1.txt")), QByteArray("a\r\n").repeated(jobs));
        QCOMPARE(readFile(m_out + QStringLiteral("/p2.txt")), QByteArray("b\r\n").repeated(jobs));
    }

    // Through the window system's own double-click, which adds a double-click event to the
    // second press.
    void aDoubleClickOnStartRunsOneJob()
    {
        Form1 form;
        QVERIFY(loadForSmallJob(form, "ab", QStringLiteral("2"), true));
        ModalAnswerer answerer;
        QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {},
                           control<QPushButton>(form, "Command2")->geometry().center());
        QVERIFY(waitForJob(form));
        QCOMPARE(readFile(m_out + QStringLiteral("/p1.txt")), QByteArray("ab\r\n"));
        QCOMPARE(statusOf(form), doneText());
    }

    // The job runs beside the event loop, and its end comes back through it: until the loop
    // has taken that in, the job runs as far as the window can tell, and all it is given
    // meanwhile arrives during the job. The boxes, the buttons and the lists take none of it,
    // and none of it is carried out after the job either.
    void inputDuringAJobIsDropped()
    {
        Form1 form;
        QVERIFY(loadForSmallJob(form, "ab", QStringLiteral("2"), true));
        const QString source = control<QLineEdit>(form, "Text1")->text();
        ModalAnswerer answerer;
        auto* start = control<QPushButton>(form, "Command2");
        auto* name = control<QLineEdit>(form, "Text4");
        auto* status = control<CaptionLabel>(form, "Label5");
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(control<JobThread>(form, "")->isRunning());
        QCOMPARE(status->caption(), splittingText());

        // Long after any double-click: typing, clicks on Start and Browse, a drop, a folder.
        QSignalSpy clicks(start, &QPushButton::clicked);
        QSignalSpy folders(control<FolderList>(form, "Dir1"), &FolderList::changed);
        typeInto(name, QStringLiteral("q"));
        const quint64 later = quint64(QTest::lastMouseTimestamp) + 60000;
        clickAt(start, later);
        clickAt(control<QPushButton>(form, "Command1"), later + 1000);
        auto urls = std::make_unique<QMimeData>();
        urls->setUrls({QUrl::fromLocalFile(source)});
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, urls.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(control<QLineEdit>(form, "Text1"), &drop);
        openFolder(form, m_work + QStringLiteral("/b"));
        QCOMPARE(name->text(), QStringLiteral("p"));
        QCOMPARE(control<QLineEdit>(form, "Text1")->text(), source);
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(folders.count(), 0);
        // A screen reader presses a button through no input event: the handlers refuse it.
        control<QPushButton>(form, "Command1")->click();
        start->click();
        QCOMPARE(answerer.dialogsAnswered + answerer.boxes.size() + answerer.unexpected.size(), 0);

        QVERIFY(waitForJob(form));
        QCOMPARE(readFile(m_out + QStringLiteral("/p1.txt")), QByteArray("ab\r\n"));
        QCOMPARE(status->caption(), doneText());
        QCOMPARE(answerer.dialogsAnswered + answerer.boxes.size() + answerer.unexpected.size(), 0);
        // Input after the job is taken as usual.
        QTest::keyClick(name, Qt::Key_End);
        QTest::keyClick(name, Qt::Key_Y);
        QCOMPARE(name->text(), QStringLiteral("py"));
    }

    void dropsOnTheBoxes_data()
    {
        // What is dropped, as a file manager offers it: "file:NAME" / "folder:NAME" are local
        // (NAME below the temporary root, "+" joining several), anything else a URL as is;
        // "text:" is plain text from an editor. "=TEXT" expects the box to hold TEXT, "path:"
        // the local path of what was dropped, "url:" the dropped URLs as plain text.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QString>("holds");
        QTest::newRow("a file on Text1") << "Text1"
                                         << "file:书/三体 1.txt"
                                         << "path:";
        QTest::newRow("a folder on Text2") << "Text2"
                                           << "folder:书"
                                           << "path:";
        QTest::newRow("a folder with a trailing slash on Text2") << "Text2"
                                                                 << "folder:书/"
                                                                 << "path:";
        QTest::newRow("a folder on Text1") << "Text1"
                                           << "folder:书"
                                           << "url:";
        QTest::newRow("a file on Text2") << "Text2"
                                         << "file:书/三体 1.txt"
                                         << "url:";
        QTest::newRow("two files on Text1") << "Text1"
                                            << "file:书/三体 1.txt+书/b.txt"
                                            << "url:";
        QTest::newRow("a missing file on Text1") << "Text1"
                                                 << "file:书/无.txt"
                                                 << "url:";
        QTest::newRow("a remote file on Text1") << "Text1"
                                                << "sftp://host/书/三体.txt"
                                                << "url:";
        QTest::newRow("a file on Text3") << "Text3"
                                         << "file:书/三体 1.txt"
                                         << "url:";
        QTest::newRow("plain text on Text1") << "Text1"
                                             << "text:/home/reader/a.txt"
                                             << "=/home/reader/a.txt";
    }

    // Only the box's text changes, as with typing: no handler runs and the lists stay.
    void dropsOnTheBoxes()
    {
        QFETCH(QString, box);
        QFETCH(QString, dropped);
        QFETCH(QString, holds);
        const QString root = m_root;
        QVERIFY(QDir().mkpath(root + QStringLiteral("/书")));
        QVERIFY(writeFile(root + QStringLiteral("/书/三体 1.txt"), "x"));
        QVERIFY(writeFile(root + QStringLiteral("/书/b.txt"), "x"));

        auto data = std::make_unique<QMimeData>();
        const qsizetype colon = dropped.indexOf(u':');
        const QString scheme = dropped.left(colon);
        if (scheme == QStringLiteral("text")) {
            data->setText(dropped.mid(colon + 1));
        } else {
            QList<QUrl> urls;
            if (scheme == QStringLiteral("file") || scheme == QStringLiteral("folder")) {
                for (const QString& name : dropped.mid(colon + 1).split(u'+')) {
                    urls.append(QUrl::fromLocalFile(root + u'/' + name));
                }
            } else {
                urls.append(QUrl(dropped));
            }
            data->setUrls(urls);
            // File managers offer the URLs as text too, which is what a plain drop inserts.
            QStringList lines;
            for (const QUrl& url : urls) {
                lines.append(url.toString());
            }
            data->setText(lines.join(u'\n'));
        }
        QString expected = holds.mid(1);
        if (holds == QStringLiteral("path:")) {
            expected = QDir::cleanPath(data->urls().constFirst().toLocalFile());
        } else if (holds == QStringLiteral("url:")) {
            expected = data->text();
        }

        Form1 form;
        form.load();
        auto* target = control<QLineEdit>(form, qPrintable(box));
        target->clear();
        const QString listed = control<FolderList>(form, "Dir1")->path();
        QSignalSpy edits(target, &QLineEdit::textEdited);
        const QPoint at = target->rect().center();
        // A file manager offers to move or copy; a move would have it delete its file.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, offered, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, offered, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        QCOMPARE(target->text(), expected);
        QCOMPARE(edits.count(), 1);
        QCOMPARE(control<FolderList>(form, "Dir1")->path(), listed);
    }

    void tooManyPartsAreRefusedBeforeAnyIsWritten()
    {
        const QString source = m_root + QStringLiteral("/long.txt");
        QVERIFY(writeFile(source, QByteArray(32768, 'a')));
        Form1 form;
        form.load();
        fillBoxes(form, source, m_out, QStringLiteral("1"), QStringLiteral("p"));
        ModalAnswerer answerer;
        pressStart(form);
        expectOneBox(answerer, QString::fromStdU16String(tooManyPartsDetail(32768, 32767)),
                     QMessageBox::Warning);
        QCOMPARE(filesIn(m_out), QStringList());
        QCOMPARE(statusOf(form), readyText());
    }

    void doneReturnsToReadyThroughRefusalsAndFurtherJobs()
    {
        Form1 form;
        QVERIFY(loadForSmallJob(form, "abcd", QStringLiteral("3"), false));
        ModalAnswerer answerer;
        pressStart(form);
        expectEnd(form, answerer, Ends::done);
        QTest::qWait(300);
        const int remaining = control<QTimer>(form, "Timer1")->remainingTime();

        // A refused press leaves Done and its countdown alone.
        control<QLineEdit>(form, "Text4")->clear();
        pressStart(form);
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes.constFirst().text, QStringLiteral("请输入分割文件的名称"));
        QCOMPARE(statusOf(form), doneText());
        QVERIFY(control<QTimer>(form, "Timer1")->isActive());
        QVERIFY2(control<QTimer>(form, "Timer1")->remainingTime() <= remaining,
                 "the refused press restarted the countdown");

        // A job started while Done still shows runs at once and appends to the same parts.
        // The tick due from the first Done would come during it, now that the event loop runs
        // beside the job: it must not bring Ready back while the job runs.
        control<QLineEdit>(form, "Text4")->setText(QStringLiteral("p"));
        clickStart(form);
        QVERIFY(control<JobThread>(form, "")->isRunning());
        if (control<QTimer>(form, "Timer1")->isActive()) {
            fireTimer(control<QTimer>(form, "Timer1"));
        }
        QCOMPARE(statusOf(form), splittingText());
        QVERIFY(waitForJob(form));
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(readFile(m_out + QStringLiteral("/p1.txt")), QByteArray("abc\r\nabc\r\n"));
        QCOMPARE(readFile(m_out + QStringLiteral("/p2.txt")), QByteArray("d\r\nd\r\n"));
        QCOMPARE(statusOf(form), doneText());
        // Ready comes a whole interval after the second Done.
        QVERIFY(control<QTimer>(form, "Timer1")->isActive());
        QVERIFY(control<QTimer>(form, "Timer1")->remainingTime() > remaining);

        fireTimer(control<QTimer>(form, "Timer1"));
        QCOMPARE(statusOf(form), readyText());
        QVERIFY(!control<QTimer>(form, "Timer1")->isActive());
    }

    // Closing the window during a job hides it at once and asks the job to stop, without
    // waiting for it on the window's thread; the window closes for good once the job has
    // stopped. Nothing more is written then, the job has not gone on to its end, every part
    // left is whole, the source is as it was and the job's end is never reported.
    void closingTheWindowDuringAJobStopsIt()
    {
        const QString source = m_root + QStringLiteral("/long.txt");
        const QByteArray text = QByteArray("0123456789").repeated(300000);
        QVERIFY(writeFile(source, text));
        ModalAnswerer answerer;
        QStringList partsLeft;
        {
            Form1 form;
            form.load();
            fillBoxes(form, source, m_out, QStringLiteral("100"), QStringLiteral("p"));
            clickStart(form);
            QVERIFY(control<JobThread>(form, "")->isRunning());
            QSignalSpy stopped(control<JobThread>(form, ""), &JobThread::stopped);
            QVERIFY(!form.close());
            QVERIFY(!form.isVisible());
            QVERIFY(waitForJob(form));
            QCOMPARE(stopped.count(), 1);
            partsLeft = filesIn(m_out);
            QVERIFY2(partsLeft.size() < text.size() / 100, "the job was not stopped");
            for (const QString& part : partsLeft) {
                QCOMPARE(readFile(m_out + u'/' + part), text.left(100) + "\r\n");
            }
            // An outcome already on its way must not show Done or a message after the close.
            QCoreApplication::processEvents();
            QCOMPARE(statusOf(form), splittingText());
        }
        QCOMPARE(filesIn(m_out), partsLeft);
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(readFile(source), text);
    }

    // Kept last: it closes the one window there is and ends the event loop.
    void closingTheWindowEndsTheProgram()
    {
        Form1 form;
        form.load();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        bool hung = false;
        QTimer::singleShot(0, &form, [&form] { form.close(); });
        // Should the close leave the loop running, this ends it with a failing code.
        QTimer::singleShot(5000, qApp, [&hung] {
            hung = true;
            QCoreApplication::exit(1);
        });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!hung);
        QVERIFY(!form.isVisible());
        QCOMPARE(lastClosed.count(), 1);
    }
};

QTEST_MAIN(Form1EventsTest)
#include "form1_events_test.moc"
