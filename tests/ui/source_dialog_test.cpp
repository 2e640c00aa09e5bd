/*
 * Tests askForSourceFile, the modal open dialog that asks for a text file to read. Each test hands
 * a ModalAnswerer one action through takeNext. That action runs inside the dialog's event loop,
 * inspects or drives the dialog, then rejects it or presses Open. The test then checks what
 * askForSourceFile returned and that the action ran exactly once. The dialog must read in Chinese
 * even though main starts the application with an English locale.
 */
#include "form1_fixture.h"
#include "modal_answerer.h"
#include "source_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <algorithm>

using namespace tarvimo;

namespace {

// Every text the dialog shows or offers outside its list of files and its path and filter
// boxes: captions, buttons, tool tips, menu entries, column headings.
QStringList shownTexts(QFileDialog* dialog)
{
    QStringList texts;
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            texts.append(label->text());
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            texts.append(button->text());
        }
        texts.append(widget->toolTip());
        if (auto* header = qobject_cast<QHeaderView*>(widget)) {
            for (int section = 0; section < header->count(); ++section) {
                texts.append(
                    header->model()->headerData(section, header->orientation()).toString());
            }
        }
    }
    for (QAction* action : dialog->findChildren<QAction*>()) {
        texts.append(action->text());
    }
    // Widgets without a caption or tool tip add empty texts; dropping them leaves only texts a
    // user can read.
    texts.removeAll(QString());
    return texts;
}

} // namespace

class SourceDialogTest : public AppFixture {
    Q_OBJECT

private slots:
    // Writes two text files and one other file into m_folder, so the pick test can see which of
    // them the filter lets through.
    void initTestCase()
    {
        setUpTheApplication();
        QVERIFY(m_folder.isValid());
        for (const char* name : {"a.txt", "b.txt", "c.log"}) {
            QFile file(m_folder.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    // The action reads the dialog's settings and then rejects it, so askForSourceFile must return
    // an empty path. The checks show that it asks for one existing file, modally, through Qt's own
    // dialog rather than the platform's, with a Chinese text-file filter and Chinese Open and
    // Cancel buttons.
    void showsAChineseModalOpenDialogForExistingTextFiles()
    {
        QWidget window;
        ModalAnswerer answerer;
        // Each setting starts at the opposite of what is expected, so a dialog that never reaches
        // the action fails every check.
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
            if (auto* types = open->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
                shownFilter = types->currentText();
            }
            if (auto* buttons = open->findChild<QDialogButtonBox*>()) {
                openText = buttons->button(QDialogButtonBox::Open)->text();
                cancelText = buttons->button(QDialogButtonBox::Cancel)->text();
            }
            open->reject();
        });
        QCOMPARE(askForSourceFile(&window), QString());
        QCOMPARE(answerer.taken, 1);
        QCOMPARE(acceptMode, QFileDialog::AcceptOpen);
        QCOMPARE(fileMode, QFileDialog::ExistingFile);
        QVERIFY(modal);
        QVERIFY(!native);
        QCOMPARE(qtFilters, QStringList{QStringLiteral("文本文件(*.txt) (*.txt)")});
        QCOMPARE(shownFilter, QStringLiteral("文本文件(*.txt)"));
        // startsWith leaves room for an access key after the caption.
        QVERIFY2(openText.startsWith(QStringLiteral("打开")), qPrintable(openText));
        QVERIFY2(cancelText.startsWith(QStringLiteral("取消")), qPrintable(cancelText));
    }

    // LANG is English here (see main): Qt's texts, the type column, the sizes and the dates
    // are Chinese all the same.
    void theDialogReadsChineseWhateverLangSays()
    {
        // main sets LC_ALL to English before the application starts. This check confirms it, so
        // the Chinese seen below cannot come from the system locale.
        QCOMPARE(QLocale::system().language(), QLocale::English);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // A subfolder with a Chinese name and a three-byte text file give one row of each kind.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("子文件夹")));
        QFile file(folder.filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
        file.close();
        // Stamped once written: closing the file after a write would stamp it again.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.setFileTime(QDateTime(QDate(2024, 5, 3), QTime(14, 5, 9)),
                                 QFileDevice::FileModificationTime));
        file.close();

        QWidget window;
        ModalAnswerer answerer;
        QList<QStringList> rows;
        QStringList texts;
        answerer.takeNext<QFileDialog>([&](QFileDialog* open) {
            open->setDirectory(folder.path());
            // The detail view adds size, type and date columns beside the names.
            open->setViewMode(QFileDialog::Detail);
            auto* view = open->findChild<QTreeView*>(QStringLiteral("treeView"));
            QAbstractItemModel* list = view->model();
            // The folder is read in the background.
            QTRY_COMPARE(list->rowCount(view->rootIndex()), 2);
            // Reads every column of both rows. The model decides the order of the rows, so they
            // are sorted afterwards.
            for (int row = 0; row < 2; ++row) {
                QStringList columns;
                for (int column = 0; column < list->columnCount(view->rootIndex()); ++column) {
                    columns.append(list->index(row, column, view->rootIndex()).data().toString());
                }
                rows.append(columns);
            }
            texts = shownTexts(open);
            open->reject();
        });
        askForSourceFile(&window);
        QCOMPARE(answerer.taken, 1);
        // Sorting puts a.txt first, because 'a' has a lower code than the first character of the
        // Chinese folder name.
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).mid(0, 2),
                 (QStringList{QStringLiteral("a.txt"), QStringLiteral("3 字节")}));
        // The date is shown without seconds: the stamp 14:05:09 reads 14:05.
        QCOMPARE(rows.at(0).at(3), QStringLiteral("2024/5/3 14:05"));
        // A folder shows no size, and its type is the Chinese word for folder.
        QCOMPARE(rows.at(1).mid(0, 3),
                 (QStringList{QStringLiteral("子文件夹"), QString(), QStringLiteral("文件夹")}));
        // The text file's type comes from the system's file types, in their Chinese.
        texts << rows.at(0).at(2) << rows.at(1).at(3);
        // A text may keep digits and Chinese. Any Latin letter left once the access key is
        // stripped fails the test and shows that text.
        for (QString text : texts) {
            // An access key, "(&O)" after the Chinese, is not English.
            text.remove(QRegularExpression(QStringLiteral("\\(&[A-Z]\\)")));
            QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
                     qPrintable(text));
        }
    }

    // The list shows text files and folders only, and a pick is made by typing its name as a
    // user would; the answer is the file's full path, or nothing for a cancel.
    void answersWithThePickedFile_data()
    {
        QTest::addColumn<QString>("answer"); // a file name to pick, or "" to cancel
        QTest::newRow("cancel") << QString();
        QTest::newRow("pick") << QStringLiteral("a.txt");
    }

    // A cancel rejects the dialog at once. A pick goes to m_folder, waits for the listing, notes
    // the two names shown, types the file name into the name box and presses Open.
    void answersWithThePickedFile()
    {
        QFETCH(QString, answer);
        QWidget window;
        ModalAnswerer answerer;
        QStringList listed;
        answerer.takeNext<QFileDialog>([&](QFileDialog* open) {
            if (answer.isEmpty()) {
                open->reject();
                return;
            }
            open->setDirectory(m_folder.path());
            auto* view = open->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            // The folder is read in the background.
            QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);
            for (int row = 0; row < 2; ++row) {
                listed.append(view->model()->index(row, 0, view->rootIndex()).data().toString());
            }
            auto* name = open->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QTest::keyClicks(name, answer);
            open->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
        });
        const QString picked = askForSourceFile(&window);
        QCOMPARE(answerer.taken, 1);
        QCOMPARE(answerer.unexpected, QStringList());
        if (answer.isEmpty()) {
            QCOMPARE(picked, QString());
            return;
        }
        listed.sort();
        // The text-file filter leaves out c.log, so only the two .txt files are listed.
        QCOMPARE(listed, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        // The answer is the full path inside m_folder, not the bare name that was typed.
        QCOMPARE(picked, m_folder.filePath(answer));
    }

    // Starts a 50 ms single-shot timer from inside the dialog's event loop and waits up to two
    // seconds for it to fire, which shows that timers keep running while the dialog is open.
    void timersTickWhileTheDialogWaits()
    {
        QWidget window;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setInterval(50);
        bool ticked = false;
        connect(&timer, &QTimer::timeout, this, [&ticked] { ticked = true; });
        ModalAnswerer answerer;
        answerer.takeNext<QFileDialog>([&](QFileDialog* open) {
            timer.start();
            QTRY_VERIFY_WITH_TIMEOUT(ticked, 2000);
            open->reject();
        });
        askForSourceFile(&window);
        QCOMPARE(answerer.taken, 1);
        QVERIFY(ticked);
    }

private:
    QTemporaryDir m_folder;
};

// The test has its own main so the locale can be set before QApplication reads it.
int main(int argc, char* argv[])
{
    // An English user's LANG, read by Qt as the application starts.
    qputenv("LC_ALL", "en_US.UTF-8");
    QApplication app(argc, argv);
    SourceDialogTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "source_dialog_test.moc"
