#pragma once

#include "app_setup.h"
#include "caption_label.h"
#include "form1.h"
#include "modal_answerer.h"
#include "window_controls.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <utility>

// The status column's three texts, written out here rather than read from the program, so that
// a test holds the program to them: the blanks inside Ready and Done place their two characters
// on the column's first and last lines.
inline QString readyText()
{
    return QChar(u'准') + QString(12, u' ') + QChar(u'备');
}

inline QString splittingText()
{
    return QStringLiteral("正在分割");
}

inline QString doneText()
{
    return QChar(u'完') + QString(8, u' ') + QChar(u'成');
}

// Each state of the status column: its name, its text, and the lines the 41 × 137 px column
// shows it in, one character of 24 px a line.
struct StatusColumn {
    const char* name;
    QString text;
    QStringList lines;
};

inline QList<StatusColumn> statusStates()
{
    const auto spaces = [](int count) { return QString(count, u' '); };
    return {
        {"ready",
         readyText(),
         {QStringLiteral("准 "), spaces(3), spaces(3), spaces(2), QStringLiteral("备")}},
        {"splitting",
         splittingText(),
         {QStringLiteral("正"), QStringLiteral("在"), QStringLiteral("分"), QStringLiteral("割")}},
        {"done", doneText(), {QStringLiteral("完 "), spaces(3), spaces(2), QStringLiteral("成")}},
    };
}

// What the window's status column says.
inline QString statusOf(const tarvimo::Form1& form)
{
    return control<tarvimo::CaptionLabel>(form, "Label5")->caption();
}

// Whether path could be made to hold exactly bytes.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What path holds, or a text no test writes when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Puts the four texts of a job in the boxes: a count of 3 with the base name p unless told.
inline void fillBoxes(tarvimo::Form1& form, const QString& source, const QString& folder,
                      const QString& count = QStringLiteral("3"),
                      const QString& name = QStringLiteral("p"))
{
    control<QLineEdit>(form, "Text1")->setText(source);
    control<QLineEdit>(form, "Text2")->setText(folder);
    control<QLineEdit>(form, "Text3")->setText(count);
    control<QLineEdit>(form, "Text4")->setText(name);
}

// A test of the window's Qt side. Qt keeps the open dialog's settings, caches and run-time
// files in folders of the test's own, never the user's, and the application is set up as the
// program sets it up: Chinese texts, its name and icon.
class AppFixture : public QObject {
    Q_OBJECT

protected:
    static void setUpTheApplication()
    {
        QVERIFY(usesPrivateFolders());
        QVERIFY(tarvimo::setUpApplication(*qApp));
    }

private slots:
    void initTestCase() { setUpTheApplication(); }
};

// A test of the whole window, run with the working folder (m_work, where the window starts)
// and an empty output folder (m_out) below a fresh temporary root (m_root) for each test; all
// three are canonical, as the window shows them. m_source names 源.txt in the root, which holds
// sourceBytes unless they are empty; inWork are made below the working folder.
class Form1Fixture : public AppFixture {
    Q_OBJECT

protected:
    explicit Form1Fixture(QStringList inWork = {}, QByteArray sourceBytes = {})
        : m_inWork(std::move(inWork)), m_sourceBytes(std::move(sourceBytes))
    {
    }

    QString m_root;
    QString m_work;
    QString m_out;
    QString m_source;

    // For a small job: bytes in s.txt in the root, the window loaded (and shown, when exposed)
    // with its boxes filled for that source into m_out, count characters a part, base name p.
    // False when the source cannot be written or the window is not shown.
    bool loadForSmallJob(tarvimo::Form1& form, const QByteArray& bytes, const QString& count,
                         bool exposed) const
    {
        const QString source = m_root + QStringLiteral("/s.txt");
        if (!writeFile(source, bytes)) {
            return false;
        }
        form.load();
        if (exposed && !QTest::qWaitForWindowExposed(&form)) {
            return false;
        }
        fillBoxes(form, source, m_out, count, QStringLiteral("p"));
        return true;
    }

private slots:
    void initTestCase()
    {
        setUpTheApplication();
        QVERIFY(QStringEncoder("GB18030").isValid());
        m_startFolder = QDir::currentPath();
    }

    void init()
    {
        m_temporary = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temporary->isValid());
        m_root = QFileInfo(m_temporary->path()).canonicalFilePath();
        m_work = m_root + QStringLiteral("/work");
        m_out = m_root + QStringLiteral("/out");
        m_source = m_root + QStringLiteral("/源.txt");
        QVERIFY(QDir().mkpath(m_work));
        QVERIFY(QDir().mkpath(m_out));
        for (const QString& folder : m_inWork) {
            QVERIFY(QDir(m_work).mkpath(folder));
        }
        if (!m_sourceBytes.isEmpty()) {
            QVERIFY(writeFile(m_source, m_sourceBytes));
        }
        QVERIFY(QDir::setCurrent(m_work));
    }

    void cleanup()
    {
        QDir::setCurrent(m_startFolder);
        m_temporary.reset();
    }

private:
    QStringList m_inWork;
    QByteArray m_sourceBytes;
    QString m_startFolder;
    std::unique_ptr<QTemporaryDir> m_temporary;
};

// Clicks Start, and returns at once: a job the click starts is still running.
inline void clickStart(tarvimo::Form1& form)
{
    QTest::mouseClick(control<QPushButton>(form, "Command2"), Qt::LeftButton);
}

// Clicks Start and lets the job, if the click starts one, run to its end and the window show
// how it ended.
inline void pressStart(tarvimo::Form1& form)
{
    clickStart(form);
    QVERIFY(waitForJob(form));
}

// The one message box shown: the program's caption, one OK button, modal, with this icon and
// exactly this text. The caller checks QTest::currentTestFailed() before reading the box.
inline void expectOneBox(const ModalAnswerer& answerer, const QString& text, QMessageBox::Icon icon)
{
    QCOMPARE(answerer.boxes.size(), 1);
    const SeenBox& box = answerer.boxes.constFirst();
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, icon);
    QCOMPARE(box.title, QStringLiteral("Tarvimo"));
    QCOMPARE(box.buttons, 1);
    QVERIFY(box.modal);
}

// True when shown is text itself, or text with its middle replaced by "…" that keeps whole
// both the words before the first quoted path and everything after the last one.
inline bool showsEnds(const QString& shown, const QString& text)
{
    if (shown == text) {
        return true;
    }
    const qsizetype cut = shown.indexOf(u'…');
    if (cut < 0 || shown.size() >= text.size()) {
        return false;
    }
    const QString head = shown.left(cut);
    const QString tail = shown.mid(cut + 1);
    const qsizetype open = text.indexOf(u'“');
    const qsizetype close = text.lastIndexOf(u'”');
    return text.startsWith(head) && text.endsWith(tail) && open >= 0 && close >= 0 &&
           head.size() > open && tail.size() >= text.size() - close;
}

// How a press of Start ends.
enum class Ends { done, refused, failed };

// What the window shows after a press of Start that ended so: Done with its countdown and no
// box; or one box, on the screen, showing message (cut in the middle if too long, see
// showsEnds), an information box over Ready for a refusal and a warning over Splitting for a
// failure, and Ready once it is answered.
inline void expectEnd(const tarvimo::Form1& form, const ModalAnswerer& answerer, Ends ends,
                      const QString& message = {})
{
    QCOMPARE(answerer.unexpected, QStringList());
    if (ends == Ends::done) {
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(statusOf(form), doneText());
        QVERIFY(control<QTimer>(form, "Timer1")->isActive());
        return;
    }
    QCOMPARE(answerer.boxes.size(), 1);
    const SeenBox& box = answerer.boxes.constFirst();
    QVERIFY2(showsEnds(box.text, message),
             qPrintable(QStringLiteral("shown: ") + box.text.left(300) +
                        QStringLiteral("\nwanted: ") + message.left(300)));
    QCOMPARE(box.buttons, 1);
    // The whole box, its OK button included, is on the screen.
    QVERIFY2(box.size.width() <= box.screen.width() && box.size.height() <= box.screen.height(),
             qPrintable(QStringLiteral("%1 × %2 on %3 × %4")
                            .arg(box.size.width())
                            .arg(box.size.height())
                            .arg(box.screen.width())
                            .arg(box.screen.height())));
    if (ends == Ends::refused) {
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.statusWhileShown, readyText());
    } else {
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.statusWhileShown, splittingText());
    }
    QCOMPARE(statusOf(form), readyText());
    QVERIFY(!control<QTimer>(form, "Timer1")->isActive());
}
