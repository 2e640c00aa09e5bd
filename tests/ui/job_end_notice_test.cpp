#include "app_setup.h"
#include "form1.h"
#include "form1_fixture.h"
#include "job_end_notice.h"
#include "modal_answerer.h"
#include "window_controls.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <memory>

using namespace tarvimo;

namespace {

// One Notify call as the service took it.
struct Notification {
    QString application;
    quint32 replaces = 0;
    QString icon, summary, body;
    QStringList actions;
    QVariantMap hints;
    qint32 timeout = 0;
};

// A notification service of the test's own, on a connection of its own to the test's session
// bus, which records every Notify. A Ping the test sends after a job on the window's connection
// comes after anything the window sent (the bus keeps one sender's messages in order): once it
// is heard, everything sent before it has been taken.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    NotificationService()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "service"))
    {
        m_serving = m_bus.registerService(DesktopNotifier::serviceName()) &&
                    m_bus.registerObject(DesktopNotifier::objectPath(), this,
                                         QDBusConnection::ExportScriptableSlots);
    }

    ~NotificationService() override
    {
        m_bus.unregisterService(DesktopNotifier::serviceName());
        QDBusConnection::disconnectFromBus("service");
    }

    bool serving() const { return m_serving; }

    // Every notification sent on the window's connection so far.
    QList<Notification> taken()
    {
        m_pinged = false;
        QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
            DesktopNotifier::serviceName(), DesktopNotifier::objectPath(),
            DesktopNotifier::interfaceName(), QStringLiteral("Ping")));
        if (!QTest::qWaitFor([this] { return m_pinged; }, 10000)) {
            qFatal("the ping did not come back through the bus");
        }
        return m_taken;
    }

public slots:
    Q_SCRIPTABLE quint32 Notify(const QString& application, quint32 replaces, const QString& icon,
                                const QString& summary, const QString& body,
                                const QStringList& actions, const QVariantMap& hints,
                                qint32 timeout)
    {
        m_taken.append({application, replaces, icon, summary, body, actions, hints, timeout});
        return quint32(m_taken.size());
    }

    Q_SCRIPTABLE void Ping() { m_pinged = true; }

private:
    QDBusConnection m_bus;
    QList<Notification> m_taken;
    bool m_serving = false;
    bool m_pinged = false;
};

SplitOutcome completed(std::int32_t parts, bool madeDurable = false)
{
    return {parts, true, {}, madeDurable};
}

SplitOutcome failed(const QString& detail)
{
    return {0, false, detail.toStdU16String(), false};
}

} // namespace

Q_DECLARE_METATYPE(SplitOutcome)

class JobEndNoticeTest : public Form1Fixture {
    Q_OBJECT

private slots:
    void texts_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<SplitOutcome>("outcome");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");

        QTest::newRow("completed on an internal disk")
            << "/home/reader/书/三体.txt"
            << "/home/reader/out" << completed(12) << "分割完成"
            << "“三体.txt”已分割为 12 份，保存在“/home/reader/out”。";
        QTest::newRow("completed on a pulled medium")
            << "三体.txt"
            << "/media/reader/KINDLE" << completed(1, true) << "分割完成"
            << "“三体.txt”已分割为 1 份，保存在“/media/reader/KINDLE”。"
               "文件已全部写入存储设备，可以拔出。";
        // The service reads the body as markup: names must come through as they are.
        QTest::newRow("completed with markup in the names")
            << "/tmp/<b>&amp.txt"
            << "/tmp/a&b" << completed(2) << "分割完成"
            << "“&lt;b&gt;&amp;amp.txt”已分割为 2 份，保存在“/tmp/a&amp;b”。";
        QTest::newRow("failed")
            << "/home/reader/三体.txt"
            << "/media/reader/KINDLE"
            << failed("无法把分割文件“/media/reader/KINDLE/三体7.txt”完整写入存储设备：读写设备时"
                      "出错，设备可能已断开或损坏")
            << "分割失败"
            << "无法把分割文件“/media/reader/KINDLE/三体7.txt”完整写入存储设备：读写设备时出错，"
               "设备可能已断开或损坏";
    }

    void texts()
    {
        QFETCH(QString, source);
        QFETCH(QString, folder);
        QFETCH(SplitOutcome, outcome);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        const JobEndNotice notice = jobEndNotice(source, folder, outcome);
        QCOMPARE(notice.summary, summary);
        QCOMPARE(notice.body, body);
    }

    void jobsEndingOutOfSight_data()
    {
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("summaries");

        QTest::newRow("completed, another window active")
            << false << "completed" << QStringList{"分割完成"};
        QTest::newRow("failed, another window active")
            << false << "failed" << QStringList{"分割失败"};
        QTest::newRow("completed, the window active") << true << "completed" << QStringList();
        QTest::newRow("failed, the window active") << true << "failed" << QStringList();
        QTest::newRow("refused") << false << "refused" << QStringList();
        QTest::newRow("stopped by closing the window") << false << "stopped" << QStringList();
    }

    // A job that ends while the user is in another window is told once, through the service,
    // with the texts of jobEndNotice and what the desktop needs to show it as the program's;
    // nothing is told where the window shows the end itself, or no job ran.
    void jobsEndingOutOfSight()
    {
        QFETCH(bool, windowActive);
        QFETCH(QString, ending);
        QFETCH(QStringList, summaries);
        NotificationService service;
        QVERIFY(service.serving());
        const QString source = m_source;
        QVERIFY(writeFile(source, ending == QLatin1String("stopped")
                                      ? QByteArray("0123456789").repeated(300000)
                                      : QByteArray("0123456789")));
        if (ending == QLatin1String("failed")) {
            QVERIFY(QDir().mkpath(m_out + QStringLiteral("/p1.txt")));
        }
        ModalAnswerer answerer;
        QWidget elsewhere;
        Form1 form;
        form.load();
        QWidget* active = windowActive ? static_cast<QWidget*>(&form) : &elsewhere;
        active->show();
        active->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(active));
        fillBoxes(form, source, m_out, ending == QLatin1String("refused") ? "0" : "1");
        clickStart(form);
        if (ending == QLatin1String("stopped")) {
            QVERIFY(!form.close());
        }
        QVERIFY(waitForJob(form));

        const QList<Notification> taken = service.taken();
        QStringList summariesTaken;
        for (const Notification& notification : taken) {
            summariesTaken.append(notification.summary);
        }
        QCOMPARE(summariesTaken, summaries);
        if (taken.isEmpty()) {
            return;
        }
        const Notification& notification = taken.constFirst();
        QCOMPARE(notification.application, applicationTitle());
        QCOMPARE(notification.replaces, 0U);
        QCOMPARE(notification.icon, QStringLiteral("tarvimo"));
        QCOMPARE(notification.actions, QStringList());
        QCOMPARE(notification.hints,
                 (QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("tarvimo")}}));
        QCOMPARE(notification.timeout, -1);
        if (ending == QLatin1String("failed")) {
            // The same reason as the message box that waited for the user in the window.
            QCOMPARE(answerer.boxes.size(), 1);
            QCOMPARE(notification.body, answerer.boxes.constFirst().text);
        } else {
            QCOMPARE(notification.body, jobEndNotice(source, m_out, completed(10)).body);
        }
    }
};

QTEST_MAIN(JobEndNoticeTest)
#include "job_end_notice_test.moc"
