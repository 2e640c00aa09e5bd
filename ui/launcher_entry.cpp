/*
 * Publishes a running job's progress as a launcher-entry signal on the bus. show() keeps a pointer
 * to the progress, sends a visible bar at zero and starts the timer. Each tick runs update(),
 * which sends only when the fraction has risen past the value last sent. hide() stops the timer,
 * sends the last rise, clears the pointer and sends the bar hidden.
 */
#include "launcher_entry.h"

#include <QDBusMessage>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>

namespace tarvimo {

QString LauncherEntry::interfaceName()
{
    return QStringLiteral("com.canonical.Unity.LauncherEntry");
}

QString LauncherEntry::signalName()
{
    return QStringLiteral("Update");
}

QString LauncherEntry::objectPath()
{
    return QStringLiteral("/com/canonical/unity/launcherentry/tarvimo");
}

QString LauncherEntry::applicationUri()
{
    return QStringLiteral("application://tarvimo.desktop");
}

LauncherEntry::LauncherEntry(QObject* parent, const QDBusConnection& bus)
    : QObject(parent), m_bus(bus), m_timer(new QTimer(this))
{
    m_timer->setObjectName(QStringLiteral("launcherUpdate"));
    m_timer->setInterval(updateInterval);
    connect(m_timer, &QTimer::timeout, this, &LauncherEntry::update);
}

LauncherEntry::~LauncherEntry()
{
    // The progress may be gone already; the figures last sent are enough to hide the bar.
    if (m_progress != nullptr) {
        send(false);
    }
}

void LauncherEntry::show(const SplitProgress& progress)
{
    // Asked once: a bus that was not there at the start is not looked for again during a job.
    if (!m_bus.isConnected()) {
        return;
    }
    m_progress = &progress;
    // Each job's bar starts from zero, not from where the last job's stopped.
    m_shown = 0.0;
    send(true);
    m_timer->start();
}

void LauncherEntry::hide()
{
    if (m_progress == nullptr) {
        return;
    }
    m_timer->stop();
    // Read once more before the pointer is cleared, so the final figures reach the dock.
    update();
    m_progress = nullptr;
    send(false);
}

void LauncherEntry::update()
{
    if (m_progress == nullptr) {
        return;
    }
    // With 0.6 shown and a restarted fraction of 0.1, progress stays 0.6 and nothing is sent until
    // the fraction passes 0.6.
    const double progress = std::max(m_shown, m_progress->fraction());
    if (progress == m_shown) {
        return;
    }
    m_shown = progress;
    send(true);
}

void LauncherEntry::send(bool visible)
{
    QDBusMessage update = QDBusMessage::createSignal(objectPath(), interfaceName(), signalName());
    update << applicationUri()
           << QVariantMap{{QStringLiteral("progress"), m_shown},
                          {QStringLiteral("progress-visible"), visible}};
    m_bus.send(update);
}

} // namespace tarvimo
