#include "caption_label.h"
#include "file_failure.h"
#include "form1.h"
#include "form1_fixture.h"
#include "modal_answerer.h"
#include "window_controls.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>

using namespace tarvimo;

namespace {

// The source every job here splits, and its pieces at three characters a part.
const QString sourceText = QStringLiteral("甲乙丙丁戊己庚");
const QStringList piecesOfThree{QStringLiteral("甲乙丙"), QStringLiteral("丁戊己"),
                                QStringLiteral("庚")};

// Placeholders in the tables, filled in once the temporary folders exist.
const QString rootMark = QStringLiteral("@ROOT@");
const QString sourceMark = QStringLiteral("@SRC@");
const QString outMark = QStringLiteral("@OUT@");

QByteArray gb18030(const QString& text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

QString detail(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

std::u16string u16(const QString& text)
{
    return text.toStdU16String();
}

// Everything under a folder: each path with its bytes, or what kind of entry it is.
QStringList snapshot(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString name = info.filePath().mid(folder.size());
        struct stat status {};
        if (::lstat(QFile::encodeName(info.filePath()).constData(), &status) != 0) {
            entries.append(name + QStringLiteral(" (gone)"));
        } else if (S_ISLNK(status.st_mode)) {
            entries.append(name + QStringLiteral(" -> ") + info.symLinkTarget());
        } else if (S_ISDIR(status.st_mode)) {
            entries.append(name + QStringLiteral("/"));
        } else if (S_ISREG(status.st_mode)) {
            QFile file(info.filePath());
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : "?";
            entries.append(name + QStringLiteral(" = ") + QString::fromLatin1(bytes.toHex(' ')));
        } else {
            entries.append(name + QStringLiteral(" (special)")); // never read: it may block
        }
    }
    entries.sort();
    return entries;
}

// The snapshot entry of a file in the output folder holding the given bytes.
QString outEntry(const QString& name, const QByteArray& bytes)
{
    return QStringLiteral("/out/") + name + QStringLiteral(" = ") +
           QString::fromLatin1(bytes.toHex(' '));
}

// The parts of the source at three characters a part, under the given base name.
QStringList partsOfThree(const QString& baseName)
{
    QStringList entries;
    for (qsizetype k = 1; k <= piecesOfThree.size(); ++k) {
        entries.append(outEntry(baseName + QString::number(k) + QStringLiteral(".txt"),
                                gb18030(piecesOfThree.at(k - 1)) + "\r\n"));
    }
    return entries;
}

// How text reaches a box.
enum class Entry {
    keys,  // typed: keys on the keyboard, anything else committed by an input method
    paste, // Ctrl+V from the clipboard
    set,   // put there by the program
};

// The key that types a control character, with the text the keyboard sends for it.
bool controlKey(QChar c, Qt::Key* key, Qt::KeyboardModifiers* modifiers)
{
    *modifiers = Qt::NoModifier;
    switch (c.unicode()) {
    case 0x00:
        *key = Qt::Key_At;
        *modifiers = Qt::ControlModifier;
        return true;
    case u'\r':
        *key = Qt::Key_Return;
        return true;
    case u'\n':
        *key = Qt::Key_J;
        *modifiers = Qt::ControlModifier;
        return true;
    case u'\t':
        *key = Qt::Key_Tab;
        return true;
    case 0x1B:
        *key = Qt::Key_Escape;
        return true;
    case 0x7F:
        *key = Qt::Key_Delete;
        return true;
    default:
        return false;
    }
}

// Adds text at the end of what the box holds, the way entry says.
void enter(QLineEdit* box, const QString& text, Entry entry)
{
    box->setFocus();
    box->end(false);
    switch (entry) {
    case Entry::set:
        box->setText(box->text() + text);
        return;
    case Entry::paste:
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        return;
    case Entry::keys:
        for (const QChar c : text) {
            Qt::Key key = Qt::Key_unknown;
            Qt::KeyboardModifiers modifiers;
            if (controlKey(c, &key, &modifiers)) {
                QTest::sendKeyEvent(QTest::Click, box, key, QString(c), modifiers);
            } else if (c.unicode() > 0x20 && c.unicode() < 0x7F) {
                QTest::keyClick(box, c.toLatin1());
            } else {
                QInputMethodEvent commit;
                commit.setCommitString(QString(c));
                QApplication::sendEvent(box, &commit);
            }
        }
        return;
    }
}

// A text of exactly length characters: start, then fill repeated.
QString padded(const QString& start, QChar fill, qsizetype length)
{
    return start + QString(length - start.size(), fill);
}

// Holds the size of files this process may write below bytes while it lives, so that a write
// past it fails as on a full disk; the signal that would end the process is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_held = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = m_saved;
        lower.rlim_cur = bytes;
        m_held = m_held && ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool held() const { return m_held; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_held = false;
};

} // namespace

Q_DECLARE_METATYPE(Ends)
Q_DECLARE_METATYPE(Entry)

// Each test runs in a fresh working folder beside an empty output folder and the source.
class Form1FaultsTest : public Form1Fixture {
    Q_OBJECT

public:
    Form1FaultsTest() : Form1Fixture({}, gb18030(sourceText)) {}

private slots:
    void controlCharactersAndBrokenSurrogatesInTheBoxes_data()
    {
        QTest::addColumn<int>("box");         // 1 to 4: Text1 to Text4
        QTest::addColumn<QString>("entered"); // what is entered at the end of that box
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("holds"); // the box's text afterwards
        QTest::addColumn<Ends>("ends");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("written"); // new entries of the output folder

        const QList<std::pair<const char*, QString>> hazards{
            {"NUL", QString(QChar(0x00))},
            {"CR", QStringLiteral("\r")},
            {"LF", QStringLiteral("\n")},
            {"TAB", QStringLiteral("\t")},
            {"ESC", QString(QChar(0x1B))},
            {"DEL", QString(QChar(0x7F))},
            {"lone high surrogate", QString(QChar(0xD800))},
            {"lone low surrogate", QString(QChar(0xDC00))},
        };
        const QList<std::pair<const char*, Entry>> entries{
            {"typed", Entry::keys}, {"pasted", Entry::paste}, {"set", Entry::set}};
        const QString notANumber = QStringLiteral("请在“每份分割文件的字数”中输入数字！");

        for (const auto& [hazardName, hazard] : hazards) {
            const bool nul = hazard.at(0).unicode() == 0;
            const bool surrogate = hazard.at(0).isSurrogate();
            // A file name cannot hold half a pair; it gets the replacement character instead.
            const QString onDisk = surrogate ? QString(QChar(0xFFFD)) : hazard;
            for (const auto& [entryName, entry] : entries) {
                // Control keys type nothing into a box; an input method commits what it holds.
                const bool kept = entry != Entry::keys || surrogate;
                const QString stays = kept ? hazard : QString();
                const auto row = [&](int box) {
                    return &QTest::addRow("Text%d, %s %s", box, hazardName, entryName);
                };

                const QString text1 = sourceMark + stays;
                if (!kept) {
                    *row(1) << 1 << hazard << entry << text1 << Ends::done << QString()
                            << partsOfThree(QStringLiteral("p"));
                } else {
                    *row(1) << 1 << hazard << entry << text1 << Ends::failed
                            << detail(nul ? nulInPathDetail(FileOperation::openSource, u16(text1))
                                          : fileFailureDetail(FileOperation::openSource, u16(text1),
                                                              ENOENT))
                            << QStringList();
                }

                const QString text2 = outMark + stays;
                const QString part1 = text2 + QStringLiteral("/p1.txt");
                if (!kept) {
                    *row(2) << 2 << hazard << entry << text2 << Ends::done << QString()
                            << partsOfThree(QStringLiteral("p"));
                } else {
                    *row(2) << 2 << hazard << entry << text2 << Ends::failed
                            << detail(nul ? nulInPathDetail(FileOperation::openPart, u16(part1))
                                          : fileFailureDetail(FileOperation::openPart, u16(part1),
                                                              ENOENT))
                            << QStringList();
                }

                // A tab is a blank around the number, like a space.
                const QString text3 = QStringLiteral("3") + stays;
                if (!kept || hazard == QStringLiteral("\t")) {
                    *row(3) << 3 << hazard << entry << text3 << Ends::done << QString()
                            << partsOfThree(QStringLiteral("p"));
                } else {
                    *row(3) << 3 << hazard << entry << text3 << Ends::refused << notANumber
                            << QStringList();
                }

                const QString text4 = QStringLiteral("p") + stays;
                if (kept && nul) {
                    *row(4) << 4 << hazard << entry << text4 << Ends::failed
                            << detail(nulInPathDetail(
                                   FileOperation::openPart,
                                   u16(outMark + u'/' + text4 + QStringLiteral("1.txt"))))
                            << QStringList();
                } else {
                    *row(4) << 4 << hazard << entry << text4 << Ends::done << QString()
                            << partsOfThree(QStringLiteral("p") + (kept ? onDisk : QString()));
                }
            }
        }
    }

    void controlCharactersAndBrokenSurrogatesInTheBoxes()
    {
        QFETCH(int, box);
        QFETCH(QString, entered);
        QFETCH(Entry, entry);
        QFETCH(QString, holds);
        QFETCH(Ends, ends);
        QFETCH(QString, message);
        QFETCH(QStringList, written);
        Form1 form;
        form.load();
        fillBoxes(form, m_source, m_out);
        const QList<QLineEdit*> boxes{
            control<QLineEdit>(form, "Text1"), control<QLineEdit>(form, "Text2"),
            control<QLineEdit>(form, "Text3"), control<QLineEdit>(form, "Text4")};
        enter(boxes.at(box - 1), entered, entry);
        QCOMPARE(boxes.at(box - 1)->text(), filled(holds));
        const QStringList before = snapshot(m_root);

        pressStartExpecting(form, ends, message, before, written);
    }

    void longTextsInTheBoxes_data()
    {
        // Each box's text: placeholders, then a fill character repeated up to 10,000
        // characters when fill is not NUL.
        QTest::addColumn<QStringList>("starts");
        QTest::addColumn<QString>("fills");
        QTest::addColumn<Ends>("ends");
        QTest::addColumn<QString>("message"); // @T1@…@T4@ stand for the boxes' texts
        QTest::addColumn<QStringList>("written");

        const QChar none(0x00);
        const QChar jia(u'甲');
        const QChar blank(u' ');
        const QStringList plain{sourceMark, outMark, QStringLiteral("3"), QStringLiteral("p")};
        const auto fills = [](QChar f1, QChar f2, QChar f3, QChar f4) {
            return QString(f1) + f2 + f3 + f4;
        };
        const auto t = [](const char* marks) {
            return QString::fromLatin1(marks).toStdU16String();
        };
        // "../" over and over would reach past any folder, were the path not far too long.
        QString climb;
        while (climb.size() < 9000) {
            climb += QStringLiteral("../");
        }

        QTest::newRow("a source path of Chinese")
            << QStringList{rootMark + u'/', outMark, QStringLiteral("3"), QStringLiteral("p")}
            << fills(jia, none, none, none) << Ends::failed
            << detail(fileFailureDetail(FileOperation::openSource, t("@T1@"), ENAMETOOLONG))
            << QStringList();
        QTest::newRow("a source path with no place to break a line")
            << QStringList{rootMark + u'/', outMark, QStringLiteral("3"), QStringLiteral("p")}
            << fills(u'a', none, none, none) << Ends::failed
            << detail(fileFailureDetail(FileOperation::openSource, t("@T1@"), ENAMETOOLONG))
            << QStringList();
        QTest::newRow("an output folder")
            << QStringList{sourceMark, outMark + u'/', QStringLiteral("3"), QStringLiteral("p")}
            << fills(none, jia, none, none) << Ends::failed
            << detail(nameTooLongDetail(t("@T2@/p1.txt"))) << QStringList();
        QTest::newRow("a base name")
            << plain << fills(none, none, none, jia) << Ends::failed
            << detail(nameTooLongDetail(t("@OUT@/@T4@1.txt"))) << QStringList();
        QTest::newRow("a base name climbing out of the output folder")
            << QStringList{sourceMark, outMark, QStringLiteral("3"), climb}
            << fills(none, none, none, u'p') << Ends::failed
            << detail(nameTooLongDetail(t("@OUT@/@T4@1.txt"))) << QStringList();
        QTest::newRow("a count followed by blanks")
            << plain << fills(none, none, blank, none) << Ends::done << QString()
            << partsOfThree(QStringLiteral("p"));
        QTest::newRow("a count after leading zeros")
            << QStringList{sourceMark, outMark, QString(9999, u'0') + u'3', QStringLiteral("p")}
            << fills(none, none, none, none) << Ends::done << QString()
            << partsOfThree(QStringLiteral("p"));
        QTest::newRow("a count with a letter after its blanks")
            << QStringList{sourceMark, outMark,
                           QStringLiteral("3") + QString(9998, u'\u3000') + u'x',
                           QStringLiteral("p")}
            << fills(none, none, none, none) << Ends::refused
            << QStringLiteral("请在“每份分割文件的字数”中输入数字！") << QStringList();
        QTest::newRow("a count of nines")
            << QStringList{sourceMark, outMark, QString(), QStringLiteral("p")}
            << fills(none, none, u'9', none) << Ends::refused
            << QStringLiteral("“每份分割文件的字数”必须在-2147483648到2147483647之间！")
            << QStringList();
        QTest::newRow("a count of full-width nines")
            << QStringList{sourceMark, outMark, QString(), QStringLiteral("p")}
            << fills(none, none, u'９', none) << Ends::refused
            << QStringLiteral("“每份分割文件的字数”必须在-2147483648到2147483647之间！")
            << QStringList();
        QTest::newRow("a count too small to round to one")
            << QStringList{sourceMark, outMark, QStringLiteral("0.") + QString(9997, u'0') + u'1',
                           QStringLiteral("p")}
            << fills(none, none, none, none) << Ends::refused
            << QStringLiteral("“每份分割文件的字数”不能为0！") << QStringList();
        QTest::newRow("all four, the count no number")
            << QStringList{rootMark + u'/', outMark + u'/', QString(), QString()}
            << fills(jia, jia, jia, jia) << Ends::refused
            << QStringLiteral("请在“每份分割文件的字数”中输入数字！") << QStringList();
        QTest::newRow("all four, the count a number")
            << QStringList{rootMark + u'/', outMark + u'/', QStringLiteral("3"), QString()}
            << fills(jia, jia, blank, jia) << Ends::failed
            << detail(fileFailureDetail(FileOperation::openSource, t("@T1@"), ENAMETOOLONG))
            << QStringList();
    }

    void longTextsInTheBoxes()
    {
        QFETCH(QStringList, starts);
        QFETCH(QString, fills);
        QFETCH(Ends, ends);
        QFETCH(QString, message);
        QFETCH(QStringList, written);
        Form1 form;
        form.load();
        const QList<QLineEdit*> boxes{
            control<QLineEdit>(form, "Text1"), control<QLineEdit>(form, "Text2"),
            control<QLineEdit>(form, "Text3"), control<QLineEdit>(form, "Text4")};
        QStringList texts;
        for (int i = 0; i < 4; ++i) {
            QString text = filled(starts.at(i));
            if (fills.at(i).unicode() != 0) {
                text = padded(text, fills.at(i), 10000);
            }
            boxes.at(i)->setText(text);
            // The whole text stays in the box: nothing is cut before the job sees it.
            QCOMPARE(boxes.at(i)->text(), text);
            texts.append(text);
        }
        for (int i = 0; i < 4; ++i) {
            message.replace(QStringLiteral("@T%1@").arg(i + 1), texts.at(i));
        }
        const QStringList before = snapshot(m_root);

        pressStartExpecting(form, ends, message, before, written);
    }

    void messagesShowPathsAsTyped_data()
    {
        QTest::addColumn<QString>("text1");
        QTest::addColumn<QString>("text2");
        QTest::addColumn<QString>("message");
        const QString source = rootMark + QStringLiteral("/<b>粗体</b>.txt");
        QTest::newRow("a tag in the source path")
            << source << outMark
            << detail(fileFailureDetail(FileOperation::openSource, u16(source), ENOENT));
        const QString folder = rootMark + QStringLiteral("/&lt;img src=x&gt;");
        QTest::newRow("an entity in the output folder")
            << sourceMark << folder
            << detail(fileFailureDetail(FileOperation::openPart,
                                        u16(folder + QStringLiteral("/p1.txt")), ENOENT));
    }

    void messagesShowPathsAsTyped()
    {
        QFETCH(QString, text1);
        QFETCH(QString, text2);
        QFETCH(QString, message);
        Form1 form;
        form.load();
        fillBoxes(form, filled(text1), filled(text2));
        ModalAnswerer answerer;
        pressStart(form);
        expectEnd(form, answerer, Ends::failed, filled(message));
        if (QTest::currentTestFailed()) {
            return;
        }
        // A box that read its text as markup would show other characters than the path.
        QCOMPARE(answerer.boxes.constFirst().format, Qt::PlainText);
    }

    void unusualFilesFailWithoutHoldingTheWindow_data()
    {
        QTest::addColumn<QString>("pipe"); // a named pipe made before the job, if any
        QTest::addColumn<QString>("text1");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("written");
        const QString pipe = rootMark + QStringLiteral("/管道.txt");
        QTest::newRow("a pipe as the source")
            << pipe << pipe << detail(notRegularDetail(FileOperation::openSource, u16(pipe)))
            << QStringList();
        QTest::newRow("a device as the source")
            << QString() << QStringLiteral("/dev/zero")
            << detail(notRegularDetail(FileOperation::openSource, u"/dev/zero")) << QStringList();
        // Nobody reads the pipe, so opening it to write would wait for ever: it is told for
        // what it is before it is opened.
        const QString part2 = outMark + QStringLiteral("/p2.txt");
        QTest::newRow("a pipe in the place of the second part file")
            << part2 << sourceMark << detail(notRegularDetail(FileOperation::openPart, u16(part2)))
            << partsOfThree(QStringLiteral("p")).mid(0, 1);
    }

    void unusualFilesFailWithoutHoldingTheWindow()
    {
        QFETCH(QString, pipe);
        QFETCH(QString, text1);
        QFETCH(QString, message);
        QFETCH(QStringList, written);
        if (!pipe.isEmpty()) {
            QCOMPARE(::mkfifo(QFile::encodeName(filled(pipe)).constData(), 0644), 0);
        }
        Form1 form;
        form.load();
        fillBoxes(form, filled(text1), m_out);
        const QStringList before = snapshot(m_root);
        pressStartExpecting(form, Ends::failed, message, before, written);
    }

    void aWriteThatFailsMidJobIsReportedAndUndone_data()
    {
        QTest::addColumn<int>("limit");          // bytes a file may grow to during the job
        QTest::addColumn<QByteArray>("earlier"); // p2.txt before the job, if it exists
        QTest::addColumn<QString>("failing");    // the part whose write fails
        QTest::addColumn<QStringList>("written");
        // Each piece of three takes 6 bytes and its line end 2.
        QTest::newRow("a new part outgrows the limit")
            << 6 << QByteArray() << QStringLiteral("p1.txt") << QStringList();
        QTest::newRow("an old part grows past the limit")
            << 20 << QByteArray("0123456789abcdef") << QStringLiteral("p2.txt")
            << partsOfThree(QStringLiteral("p")).mid(0, 1);
    }

    void aWriteThatFailsMidJobIsReportedAndUndone()
    {
        QFETCH(int, limit);
        QFETCH(QByteArray, earlier);
        QFETCH(QString, failing);
        QFETCH(QStringList, written);
        if (!earlier.isEmpty()) {
            QFile part(m_out + QStringLiteral("/p2.txt"));
            QVERIFY(part.open(QIODevice::WriteOnly));
            QCOMPARE(part.write(earlier), earlier.size());
        }
        Form1 form;
        form.load();
        fillBoxes(form, m_source, m_out);
        const QStringList before = snapshot(m_root);
        ModalAnswerer answerer;
        {
            FileSizeLimit full{static_cast<rlim_t>(limit)};
            QVERIFY(full.held());
            clickStart(form);
            // The limit is the process's: it must hold until the job has ended.
            QVERIFY(waitForJob(form));
        }
        expectEnd(form, answerer, Ends::failed,
                  detail(fileFailureDetail(FileOperation::writePart, u16(m_out + u'/' + failing),
                                           EFBIG)));
        if (QTest::currentTestFailed()) {
            return;
        }
        // The failing part is back as it was: an old one keeps its bytes, a new one is gone.
        expectFolderHolds(before, written);
    }

    void aFailingJobWhileDoneShowsEndsInReady()
    {
        Form1 form;
        form.load();
        fillBoxes(form, m_source, m_out);
        ModalAnswerer answerer;
        pressStart(form);
        expectEnd(form, answerer, Ends::done);

        const QString missing = m_root + QStringLiteral("/无");
        control<QLineEdit>(form, "Text2")->setText(missing);
        pressStart(form);
        const QString detailShown = detail(fileFailureDetail(
            FileOperation::openPart, u16(missing + QStringLiteral("/p1.txt")), ENOENT));
        expectOneBox(answerer, detailShown, QMessageBox::Warning);
        // The failed job must not leave Done standing as if it had finished.
        expectEnd(form, answerer, Ends::failed, detailShown);
    }

private:
    // Presses Start and checks how it ends, message with its placeholders filled; then that the
    // test's folders hold what they held before the press and the files written, no more.
    void pressStartExpecting(Form1& form, Ends ends, const QString& message,
                             const QStringList& before, const QStringList& written) const
    {
        ModalAnswerer answerer;
        pressStart(form);
        expectEnd(form, answerer, ends, filled(message));
        if (QTest::currentTestFailed()) {
            return;
        }
        expectFolderHolds(before, written);
    }

    // The test's folders hold what they held before the press and the files written, no more.
    void expectFolderHolds(const QStringList& before, const QStringList& written) const
    {
        QStringList expected = before + written;
        expected.sort();
        QCOMPARE(snapshot(m_root), expected);
    }

    // The text with its placeholders replaced by this test's folders.
    QString filled(QString text) const
    {
        text.replace(sourceMark, m_source);
        text.replace(outMark, m_out);
        text.replace(rootMark, m_root);
        return text;
    }
};

QTEST_MAIN(Form1FaultsTest)
#include "form1_faults_test.moc"
