#pragma once

#include <QObject>

class QSocketNotifier;

namespace tarvimo {

// Turns the signals that ask the program to end (SIGTERM, SIGINT, and SIGHUP when the session
// ends) into a Qt signal on the thread that made it, so that the program can end as it does
// when its window is closed, putting back the part a job was writing. The handler only writes
// the signal's number to a socket, the one thing it may safely do; the event loop reads it.
// One at a time: the handlers are the process's.
class EndSignals : public QObject {
    Q_OBJECT

public:
    explicit EndSignals(QObject* parent = nullptr);

    // Gives the signals their earlier handlers back.
    ~EndSignals() override;

    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // Whether the handlers are in place; false when the socket could not be made.
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    // One of the signals arrived.
    void received(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tarvimo
