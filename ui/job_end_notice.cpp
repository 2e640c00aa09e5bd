#include "job_end_notice.h"

#include "app_setup.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace tarvimo {

namespace {

// The desktop entry and the icon the program is installed with (assets/tarvimo.desktop).
const QString desktopEntry = QStringLiteral("tarvimo");

// Most services read the body as a little markup: a file named "a&b<c>.txt" must reach the
// reader as it is.
QString asText(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

JobEndNotice jobEndNotice(const QString& sourcePath, const QString& outputFolder,
                          const SplitOutcome& outcome)
{
    if (!outcome.completed) {
        return {QStringLiteral("分割失败"),
                asText(QString::fromStdU16String(outcome.failureDetail))};
    }
    QString body = QStringLiteral("“%1”已分割为 %2 份，保存在“%3”。")
                       .arg(asText(QFileInfo(sourcePath).fileName()))
                       .arg(outcome.partsWritten)
                       .arg(asText(outputFolder));
    if (outcome.madeDurable) {
        body += QStringLiteral("文件已全部写入存储设备，可以拔出。");
    }
    return {QStringLiteral("分割完成"), body};
}

QString DesktopNotifier::serviceName()
{
    return QStringLiteral("org.freedesktop.Notifications");
}

QString DesktopNotifier::objectPath()
{
    return QStringLiteral("/org/freedesktop/Notifications");
}

QString DesktopNotifier::interfaceName()
{
    return QStringLiteral("org.freedesktop.Notifications");
}

DesktopNotifier::DesktopNotifier(QObject* parent, const QDBusConnection& bus)
    : QObject(parent), m_bus(bus)
{
}

void DesktopNotifier::notify(const JobEndNotice& notice)
{
    if (!m_bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(),
                                                       QStringLiteral("Notify"));
    // The desktop-entry hint ties the notice to the program's menu entry, where the desktop
    // finds its name and icon and lets the user silence it.
    call << applicationTitle() << quint32(0) << desktopEntry << notice.summary << notice.body
         << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), desktopEntry}}
         << qint32(-1);
    // The answer only holds the notice's number, which nothing here needs; sending it without
    // a pending reply keeps the window's thread from ever waiting on the service, and a missing
    // service's error comes back to nobody.
    m_bus.send(call);
}

} // namespace tarvimo
