#pragma once

#include "engine.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace tarvimo {

// What a user who has gone to another window is told when a job ends: a notification's summary
// and body.
struct JobEndNotice {
    QString summary;
    QString body;
};

// The notice of a job that split sourcePath into outputFolder and ended with outcome; a job
// that made its parts durable on a medium a reader pulls also says the medium may be pulled.
JobEndNotice jobEndNotice(const QString& sourcePath, const QString& outputFolder,
                          const SplitOutcome& outcome);

// Shows notices through the desktop's notification service (org.freedesktop.Notifications on
// the session bus), which GNOME, KDE Plasma, Xfce and every freedesktop notification daemon
// serve: a job on a slow medium takes minutes, and the reader may be in another window by the
// time it ends, where the window's status column cannot reach them.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    static QString serviceName();
    static QString objectPath();
    static QString interfaceName();

    // Sends on bus, the session bus unless told otherwise. Without a bus, or without a service
    // on it, a notice goes nowhere and nothing is said about it.
    explicit DesktopNotifier(QObject* parent = nullptr,
                             const QDBusConnection& bus = QDBusConnection::sessionBus());

    // Hands the notice to the service without waiting for its answer.
    void notify(const JobEndNotice& notice);

private:
    QDBusConnection m_bus;
};

} // namespace tarvimo
