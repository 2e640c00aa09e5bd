#include "job_thread.h"

#include <QMetaObject>
#include <atomic>
#include <cstdint>
#include <stop_token>

namespace tarvimo {

JobThread::JobThread(QObject* parent) : QObject(parent) {}

JobThread::~JobThread()
{
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

void JobThread::start(const SplitRequest& request, std::int32_t charsPerPart)
{
    Q_ASSERT(!m_running);
    // The thread of the previous job has posted its outcome and is ending, if not gone.
    if (m_worker.joinable()) {
        m_worker.join();
    }
    // No thread writes to it now: the previous job's has been joined.
    m_progress.done.store(0, std::memory_order_relaxed);
    m_progress.total.store(0, std::memory_order_relaxed);
    m_running = true;
    m_stopAsked = false;
    const quint64 job = ++m_started;
    m_worker = std::jthread([this, job, request, charsPerPart](const std::stop_token& stop) {
        const SplitOutcome outcome = splitIntoParts(request, charsPerPart, stop, &m_progress);
        // Posted, never called here: the window's objects belong to the window's thread.
        QMetaObject::invokeMethod(
            this, [this, job, outcome] { end(job, outcome); }, Qt::QueuedConnection);
    });
}

void JobThread::requestStop()
{
    if (!m_running) {
        return;
    }
    m_stopAsked = true;
    m_worker.request_stop();
}

void JobThread::end(quint64 job, const SplitOutcome& outcome)
{
    if (!m_running || job != m_started) {
        return;
    }
    m_running = false;
    // Its last act was to post this: the join waits for no work.
    m_worker.join();
    if (m_stopAsked) {
        emit stopped();
        return;
    }
    emit finished(outcome);
}

} // namespace tarvimo
