#include "form1.h"
#include "form1_fixture.h"
#include "job_thread.h"
#include "launcher_entry.h"
#include "modal_answerer.h"
#include "window_controls.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVariantMap>
#include <memory>

using namespace tarvimo;

namespace {

const QString markerInterface = QStringLiteral("org.tarvimo.LauncherEntryTest");
const QString markerPath = QStringLiteral("/org/tarvimo/LauncherEntryTest");

// One Update as the dock reads it.
struct Update {
    QString path, signature, application;
    QVariant progress, visible;
};

// Hears the launcher-entry signals on a connection of its own to the test's session bus, as a
// dock does. A marker the test sends after them on the program's connection comes after them
// (the bus keeps one sender's messages in order), so once it is heard everything sent before
// it has been too.
class Dock : public QObject {
    Q_OBJECT

public:
    Dock() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dock"))
    {
        m_bus.connect(QString(), QString(), LauncherEntry::interfaceName(),
                      LauncherEntry::signalName(), this, SLOT(heard(QDBusMessage)));
        m_bus.connect(QString(), markerPath, markerInterface, QStringLiteral("Marker"), this,
                      SLOT(marked()));
    }

    ~Dock() override { QDBusConnection::disconnectFromBus("dock"); }

    bool connected() const { return m_bus.isConnected(); }

    // Every update sent on the program's connection so far, once the bus has delivered it.
    QList<Update> updates()
    {
        m_marked = false;
        QDBusConnection::sessionBus().send(
            QDBusMessage::createSignal(markerPath, markerInterface, QStringLiteral("Marker")));
        if (!QTest::qWaitFor([this] { return m_marked; }, 10000)) {
            qFatal("the marker did not come back through the bus");
        }
        return m_updates;
    }

private slots:
    void heard(const QDBusMessage& message)
    {
        Update update{message.path(), message.signature(), {}, {}, {}};
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() == 2) {
            update.application = arguments.at(0).toString();
            const auto map = qdbus_cast<QVariantMap>(arguments.at(1).value<QDBusArgument>());
            update.progress = map.value(QStringLiteral("progress"));
            update.visible = map.value(QStringLiteral("progress-visible"));
        }
        m_updates.append(update);
    }

    void marked() { m_marked = true; }

private:
    QDBusConnection m_bus;
    QList<Update> m_updates;
    bool m_marked = false;
};

QList<double> progressShown(const QList<Update>& updates)
{
    QList<double> shown;
    for (const Update& update : updates) {
        shown.append(update.visible.toBool() ? update.progress.toDouble() : -1.0);
    }
    return shown;
}

QTimer* updateTimer(const QObject& owner)
{
    return control<QTimer>(owner, "launcherUpdate");
}

void startJob(Form1& form, const QString& source, const QString& folder, const QString& count)
{
    fillBoxes(form, source, folder, count);
    clickStart(form);
}

const char* const withoutBusArgument = "--job-without-bus";

// Run in a copy of the test without a session bus: a whole job through the window, which
// must work as ever and write nothing to the terminal. Fails by its exit code.
int jobWithoutBus(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QString source = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    Form1 form;
    form.load();
    startJob(form, source, folder, QStringLiteral("2"));
    if (updateTimer(form)->isActive() || !waitForJob(form)) {
        return 2;
    }
    return QDir(folder).entryList(QDir::Files).size() == 3 ? 0 : 3;
}

} // namespace

class LauncherEntryTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "run under a session bus of the test's own (dbus-run-session)");
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_out = m_root->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(m_out));
    }

    // What a dock needs to find the program's button and draw its bar: the interface and
    // member it listens for, a path under the launcher entries, the desktop file the program
    // installs, and a double and a bool under the names it reads.
    void updateHasTheShapeADockReads()
    {
        Dock dock;
        QVERIFY(dock.connected());
        SplitProgress progress;
        LauncherEntry entry;
        entry.show(progress);
        const QList<Update> updates = dock.updates();
        QCOMPARE(updates.size(), 1);
        const Update& update = updates.constFirst();
        QVERIFY(update.path.startsWith(QStringLiteral("/com/canonical/unity/launcherentry/")));
        QCOMPARE(update.signature, QStringLiteral("sa{sv}"));
        QCOMPARE(update.application, QStringLiteral("application://tarvimo.desktop"));
        QVERIFY(QFileInfo::exists(QStringLiteral(TARVIMO_ASSETS "/") +
                                  update.application.mid(QStringLiteral("application://").size())));
        QCOMPARE(update.progress.metaType(), QMetaType::fromType<double>());
        QCOMPARE(update.progress.toDouble(), 0.0);
        QCOMPARE(update.visible.metaType(), QMetaType::fromType<bool>());
        QCOMPARE(update.visible.toBool(), true);
    }

    // Each tick sends the progress when it has moved, and only then; it never goes back, even
    // when the job starts its figures over in another encoding. Hidden, it sends its last
    // figures first when they moved after the last tick, and no tick comes after.
    void updatesFollowTheJobAtEachTick()
    {
        Dock dock;
        SplitProgress progress;
        LauncherEntry entry;
        entry.show(progress);
        QTimer* timer = updateTimer(entry);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), LauncherEntry::updateInterval);
        QVERIFY(LauncherEntry::updateInterval >= 100);

        fireTimer(timer); // the job does not know its total yet
        progress.total = 1000;
        fireTimer(timer);
        progress.done = 250;
        fireTimer(timer);
        fireTimer(timer);
        progress.done = 100; // cut again from the start
        fireTimer(timer);
        progress.done = 600;
        fireTimer(timer);
        progress.done = 1000;
        entry.hide();
        QVERIFY(!timer->isActive());
        entry.update();

        QCOMPARE(progressShown(dock.updates()), (QList<double>{0.0, 0.25, 0.6, 1.0, -1.0}));
        const Update last = dock.updates().constLast();
        QCOMPARE(last.visible.metaType(), QMetaType::fromType<bool>());
        QCOMPARE(last.progress.toDouble(), 1.0);
    }

    // Whatever a job shows, a second one starts its bar from nothing.
    void aSecondJobStartsFromNothing()
    {
        Dock dock;
        SplitProgress first;
        first.total = 10;
        first.done = 10;
        LauncherEntry entry;
        entry.show(first);
        entry.hide();
        SplitProgress second;
        entry.show(second);
        second.total = 10;
        second.done = 5;
        fireTimer(updateTimer(entry));
        QCOMPARE(progressShown(dock.updates()), (QList<double>{0.0, 1.0, -1.0, 0.0, 0.5}));
    }

    void jobsThroughTheWindow_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("count");
        QTest::newRow("completed") << QStringLiteral("completed") << QStringLiteral("10");
        QTest::newRow("failed on a part that is a folder")
            << QStringLiteral("failed") << QStringLiteral("10");
        QTest::newRow("stopped by closing the window")
            << QStringLiteral("stopped") << QStringLiteral("100");
    }

    // However the window's job ends, its bar shows from the press, rises while the job runs,
    // and the last update hides it; a completed job reaches the whole before it goes.
    void jobsThroughTheWindow()
    {
        QFETCH(QString, ending);
        QFETCH(QString, count);
        const QString source = m_root->filePath(QStringLiteral("source.txt"));
        const QByteArray text = ending == QLatin1String("stopped")
                                    ? QByteArray("0123456789").repeated(300000)
                                    : QByteArray("0123456789").repeated(10);
        QVERIFY(writeFile(source, text));
        if (ending == QLatin1String("failed")) {
            QVERIFY(QDir().mkpath(m_out + QStringLiteral("/p3.txt")));
        }
        Dock dock;
        ModalAnswerer answerer;
        {
            Form1 form;
            form.load();
            startJob(form, source, m_out, count);
            QVERIFY(control<JobThread>(form, "")->isRunning());
            QTimer* timer = updateTimer(form);
            QVERIFY(timer->isActive());
            QCOMPARE(timer->interval(), LauncherEntry::updateInterval);
            fireTimer(timer);
            if (ending == QLatin1String("stopped")) {
                QVERIFY(!form.close());
            }
            QVERIFY(waitForJob(form));
            QVERIFY(!timer->isActive());
            QCOMPARE(answerer.boxes.size(), ending == QLatin1String("failed") ? 1 : 0);
        }

        const QList<double> shown = progressShown(dock.updates());
        QVERIFY2(shown.size() >= 2, qPrintable(QString::number(shown.size())));
        QCOMPARE(shown.constFirst(), 0.0);
        QCOMPARE(shown.constLast(), -1.0);
        QCOMPARE(shown.count(-1.0), 1);
        for (qsizetype i = 1; i + 1 < shown.size(); ++i) {
            QVERIFY2(shown.at(i) > shown.at(i - 1), "the bar did not rise");
        }
        const double last = shown.size() > 2 ? shown.at(shown.size() - 2) : 0.0;
        if (ending == QLatin1String("completed")) {
            QCOMPARE(last, 1.0);
        } else {
            QVERIFY(last < 1.0);
        }
    }

    // Without a session bus the window works as ever, nothing is sent, no timer ticks for it
    // and nothing is said on the terminal.
    void nothingWithoutABus()
    {
        const QString source = m_root->filePath(QStringLiteral("source.txt"));
        QVERIFY(writeFile(source, "abcdef"));
        Dock dock;
        QProcess copy;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // libdbus also finds a bus in the run-time folder, or through the X display.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root->filePath(QStringLiteral("runtime")));
        QVERIFY(QDir().mkpath(env.value(QStringLiteral("XDG_RUNTIME_DIR"))));
        QVERIFY(QFile::setPermissions(env.value(QStringLiteral("XDG_RUNTIME_DIR")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        copy.setProcessEnvironment(env);
        copy.start(QCoreApplication::applicationFilePath(),
                   {QString::fromLatin1(withoutBusArgument), source, m_out});
        QVERIFY(copy.waitForFinished(30000));
        const QByteArray said = copy.readAllStandardError() + copy.readAllStandardOutput();
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(said), QString());
        QCOMPARE(dock.updates().size(), 0);

        // Nor does an entry whose bus cannot be reached start a timer.
        LauncherEntry entry(nullptr, QDBusConnection(QStringLiteral("never connected")));
        SplitProgress progress;
        entry.show(progress);
        QVERIFY(!updateTimer(entry)->isActive());
        entry.hide();
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_out;
};

int main(int argc, char* argv[])
{
    if (argc == 4 && qstrcmp(argv[1], withoutBusArgument) == 0) {
        return jobWithoutBus(argc, argv);
    }
    QApplication app(argc, argv);
    LauncherEntryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "launcher_entry_test.moc"
