#pragma once

#include "engine.h"

#include <QObject>
#include <cstdint>
#include <thread>

namespace tarvimo {

// Runs one split job at a time on a thread of its own, so that the window's event loop goes on
// while the job reads and writes: the window repaints, answers the window manager and screen
// readers, and its timer ticks. The outcome comes back on the thread that started the job.
class JobThread : public QObject {
    Q_OBJECT

public:
    explicit JobThread(QObject* parent = nullptr);

    // A job still running when the program ends is stopped and waited for, so that the part
    // it was writing goes back; the window asks for the stop first (requestStop()) and ends
    // only once it has come.
    ~JobThread() override;

    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // From start() until finished() or stopped() has been emitted.
    bool isRunning() const { return m_running; }

    // How far the latest job has come, for the window's thread to read while it runs; it
    // starts again at nothing done with each job and keeps its last figures after it.
    const SplitProgress& progress() const { return m_progress; }

    // Starts splitting request into parts of charsPerPart characters. Only while no job runs.
    void start(const SplitRequest& request, std::int32_t charsPerPart);

    // Asks a running job to stop, without waiting for it: stopped() comes once it has, the part
    // it was writing put back as it was and the parts finished before it kept. finished() is
    // not emitted for it.
    void requestStop();

signals:
    // The job has ended by itself; its outcome is delivered through the event loop.
    void finished(const tarvimo::SplitOutcome& outcome);
    // A job asked to stop has stopped.
    void stopped();

private:
    void end(quint64 job, const SplitOutcome& outcome);

    // Written by the worker, read on the window's thread.
    SplitProgress m_progress;
    std::jthread m_worker;
    bool m_running = false;
    bool m_stopAsked = false;
    quint64 m_started = 0; // jobs started so far; the latest is the one that may end
};

} // namespace tarvimo
