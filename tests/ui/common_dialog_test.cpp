/*
 * Tests CommonDialog, which shows a Qt (not native) file dialog, and nameFiltersFrom, which turns
 * a filter of "description|pattern" pairs into Qt name filters. Each dialog test queues a handler
 * with ModalAnswerer::takeNext before calling ShowOpen. When the dialog appears, the handler gets
 * it, inspects or drives it, and closes it so that ShowOpen returns. The handlers count in
 * answerer.taken, which shows they really ran. initTestCase makes a temporary folder holding three
 * empty files, and the picks in fileNameKeepsTheLastPick are resolved against it.
 */
#include "app_setup.h"
#include "common_dialog.h"
#include "modal_answerer.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvimo;

namespace {

// The description and the pattern are separated by "|". The description here already carries a
// pattern in parentheses.
const QString textFilter = QStringLiteral("文本文件(*.txt)|*.txt");

} // namespace

class CommonDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(usesPrivateFolders());
        QVERIFY(setUpApplication(*qApp));
        QVERIFY(m_folder.isValid());
        // c.log does not match the text filter; only the .txt files are picked.
        for (const char* name : {"a.txt", "b.txt", "c.log"}) {
            QFile file(m_folder.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    void nameFilters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("qtFilters");
        // Qt's form appends the patterns in parentheses after the whole description, so the
        // pattern ends up written twice.
        QTest::newRow("the window's filter")
            << textFilter << QStringList{QStringLiteral("文本文件(*.txt) (*.txt)")};
        QTest::newRow("no filter") << QString() << QStringList{};
        // Patterns separated by semicolons become one space-separated list inside the parentheses.
        QTest::newRow("two pairs, one with two patterns")
            << QStringLiteral("Text|*.txt;*.log|All|*.*")
            << QStringList{QStringLiteral("Text (*.txt *.log)"), QStringLiteral("All (*.*)")};
        // A description left without a pattern at the end produces no filter.
        QTest::newRow("a description without a pattern names nothing")
            << QStringLiteral("Text|*.txt|Lonely") << QStringList{QStringLiteral("Text (*.txt)")};
    }

    void nameFilters()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, qtFilters);
        QCOMPARE(nameFiltersFrom(filter), qtFilters);
    }

    void showsAChineseModalOpenDialogForExistingTextFiles()
    {
        QWidget window;
        CommonDialog dialog(&window);
        dialog.setFilter(textFilter);
        QCOMPARE(dialog.Filter(), textFilter);
        ModalAnswerer answerer;
        // Each variable starts with the opposite of the value the test expects, so the comparisons
        // fail if the handler never ran.
        QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
        QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
        bool modal = false;
        bool native = true;
        QString shownFilter;
        QStringList qtFilters;
        QString openText;
        QString cancelText;
        answerer.takeNext<QFileDialog>([&](QFileDialog* open) {
            acceptMode = open->acceptMode();
            fileMode = open->fileMode();
            modal = open->isModal();
            native = !open->testOption(QFileDialog::DontUseNativeDialog);
            qtFilters = open->nameFilters();
            // These object names belong to Qt's own widget-based dialog, so they are found only
            // when the dialog is not native.
            if (auto* types = open->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
                shownFilter = types->currentText();
            }
            if (auto* buttons = open->findChild<QDialogButtonBox*>()) {
                openText = buttons->button(QDialogButtonBox::Open)->text();
                cancelText = buttons->button(QDialogButtonBox::Cancel)->text();
            }
            // Rejecting closes the modal dialog so that ShowOpen returns and the checks below can
            // run.
            open->reject();
        });
        dialog.ShowOpen();
        QCOMPARE(answerer.taken, 1);
        QCOMPARE(acceptMode, QFileDialog::AcceptOpen);
        QCOMPARE(fileMode, QFileDialog::ExistingFile);
        QVERIFY(modal);
        QVERIFY(!native);
        QCOMPARE(qtFilters, nameFiltersFrom(textFilter));
        QCOMPARE(shownFilter, QStringLiteral("文本文件(*.txt)"));
        QVERIFY2(openText.startsWith(QStringLiteral("打开")), qPrintable(openText));
        QVERIFY2(cancelText.startsWith(QStringLiteral("取消")), qPrintable(cancelText));
    }

    void fileNameKeepsTheLastPick_data()
    {
        QTest::addColumn<QStringList>("answers"); // a file name to pick, or "" to cancel
        QTest::addColumn<QString>("fileName");
        QTest::newRow("nothing picked yet, cancel") << QStringList{QString()} << QString();
        QTest::newRow("pick") << QStringList{QStringLiteral("a.txt")} << QStringLiteral("a.txt");
        QTest::newRow("pick, then cancel")
            << QStringList{QStringLiteral("a.txt"), QString()} << QStringLiteral("a.txt");
        QTest::newRow("pick, then pick another")
            << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}
            << QStringLiteral("b.txt");
    }

    void fileNameKeepsTheLastPick()
    {
        QFETCH(QStringList, answers);
        QFETCH(QString, fileName);
        QWidget window;
        CommonDialog dialog(&window);
        dialog.setFilter(textFilter);
        QCOMPARE(dialog.FileName(), QString());
        ModalAnswerer answerer;
        for (const QString& answer : answers) {
            // One handler is queued for each answer, because each ShowOpen shows one new dialog.
            answerer.takeNext<QFileDialog>([&](QFileDialog* open) {
                if (answer.isEmpty()) {
                    open->reject();
                    return;
                }
                // As a user would: go to the folder, type the name, press Open.
                open->setDirectory(m_folder.path());
                auto* name = open->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QTest::keyClicks(name, answer);
                // Clicking Open accepts the name typed into the edit, relative to the folder set
                // above.
                open->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
            });
            dialog.ShowOpen();
        }
        QCOMPARE(answerer.taken, answers.size());
        QCOMPARE(answerer.unexpected, QStringList());
        // FileName gives the full path in the folder. A cancel does not clear an earlier pick.
        QCOMPARE(dialog.FileName(), fileName.isEmpty() ? QString() : m_folder.filePath(fileName));
    }

    void timersTickWhileTheDialogWaits()
    {
        QWidget window;
        CommonDialog dialog(&window);
        QTimer timer;
        timer.setSingleShot(true);
        timer.setInterval(50);
        bool ticked = false;
        connect(&timer, &QTimer::timeout, this, [&ticked] { ticked = true; });
        ModalAnswerer answerer;
        answerer.takeNext<QFileDialog>([&](QFileDialog* open) {
            // The timer starts only once the dialog is open. QTRY_VERIFY_WITH_TIMEOUT processes
            // events for up to 2000 ms, so ticked can turn true only if the timeout is delivered
            // while ShowOpen is still waiting.
            timer.start();
            QTRY_VERIFY_WITH_TIMEOUT(ticked, 2000);
            open->reject();
        });
        dialog.ShowOpen();
        QCOMPARE(answerer.taken, 1);
        QVERIFY(ticked);
    }

private:
    // Created when the test object is made and checked in initTestCase; QTemporaryDir removes it
    // by default when the object is destroyed.
    QTemporaryDir m_folder;
};

// QTEST_MAIN creates a full QApplication, which the widgets and dialogs need.
QTEST_MAIN(CommonDialogTest)
#include "common_dialog_test.moc"
