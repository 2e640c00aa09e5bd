#pragma once

#include "engine.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QTimer;

namespace tarvimo {

// Shows how far a running job has come on the program's button in the desktop's task bar or
// dock, through the launcher-entry signal that KDE Plasma's task manager, Ubuntu's dock, Dash
// to Dock and Plank read (com.canonical.Unity.LauncherEntry.Update on the session bus). The
// window itself shows nothing more: a job on a slow medium keeps reading 正在分割 for minutes,
// and the task bar is where a user who has gone to another window looks.
class LauncherEntry : public QObject {
    Q_OBJECT

public:
    // How often, in milliseconds, a running job's progress is read: at most ten updates a
    // second, which a dock draws smoothly without the bus carrying a message per piece written.
    static constexpr int updateInterval = 100;

    // The interface and member of the signal, the object path it is sent from, and the
    // desktop file it names (assets/tarvimo.desktop, as installed).
    static QString interfaceName();
    static QString signalName();
    static QString objectPath();
    static QString applicationUri();

    // Sends on bus, the session bus unless told otherwise. Without one (no session, or a bus
    // that cannot be reached) it does nothing at all and says nothing: the window works the
    // same without a desktop to tell.
    explicit LauncherEntry(QObject* parent = nullptr,
                           const QDBusConnection& bus = QDBusConnection::sessionBus());

    // A job still shown is hidden, so that a dock does not keep a bar for a program gone.
    ~LauncherEntry() override;

    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // Shows progress at once and follows it every updateInterval until hide(); progress must
    // outlive that. The bar only rises: a job that cuts its source again in another encoding
    // starts its figures over, and the bar then waits for them to pass where it stands.
    void show(const SplitProgress& progress);

    // The job has ended, however it ended: its last figures are sent if they moved, then the
    // bar is hidden.
    void hide();

    // Reads the progress and sends it when it has moved since the last update.
    void update();

private:
    void send(bool visible);

    QDBusConnection m_bus;
    QTimer* m_timer;
    const SplitProgress* m_progress = nullptr;
    double m_shown = 0.0; // the progress last sent
};

} // namespace tarvimo
