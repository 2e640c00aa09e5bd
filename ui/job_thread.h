#pragma once

#include "engine.h"

#include <QObject>
#include <thread>

namespace tarvimo {

// Runs one split job at a time on a thread of its own, so that the window's event loop goes on
// while the job reads and writes: the window repaints, answers the window manager and screen
// readers, and its timer ticks. The outcome comes back on the thread that started the job.
class JobThread : public QObject {
    Q_OBJECT

public:
    explicit JobThread(QObject* parent = nullptr);

    // Stops a job still running, as stop() does.
    ~JobThread() override;

    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // From start() until finished() has been emitted or the job has been stopped.
    bool isRunning() const { return m_running; }

    // Starts splitting request into parts of charsPerPart characters. Only while no job runs.
    void start(const SplitRequest& request, std::int32_t charsPerPart);

    // Asks a running job to stop and waits until it has: the part it was writing is put back
    // as it was, the parts finished before it stay. finished() is not emitted for it.
    void stop();

signals:
    // The job has ended by itself; its outcome is delivered through the event loop.
    void finished(const tarvimo::SplitOutcome& outcome);

private:
    void end(quint64 job, const SplitOutcome& outcome);

    std::jthread m_worker;
    bool m_running = false;
    quint64 m_started = 0; // jobs started so far; the latest is the one that may end
};

} // namespace tarvimo
