#include "job_thread.h"

#include "posix_file.h"
#include "pullable_medium.h"

#include <QFile>
#include <QMetaObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <stop_token>
#include <string>

namespace tarvimo {

namespace {

// Asked on the job's thread: opening a folder on a FUSE volume waits for its daemon, which the
// window must never do.
bool folderOnPullableMedium(const std::u16string& folder)
{
    const QByteArray path = QFile::encodeName(QString::fromStdU16String(folder));
    const Descriptor folderFd(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folderFd.get() >= 0 && onPullableMedium(folderFd.get());
}

} // namespace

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
        const bool pullable = outcome.completed && folderOnPullableMedium(request.outputFolder);
        // Posted, never called here: the window's objects belong to the window's thread.
        QMetaObject::invokeMethod(
            this, [this, job, outcome, pullable] { end(job, outcome, pullable); },
            Qt::QueuedConnection);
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

void JobThread::end(quint64 job, const SplitOutcome& outcome, bool partsOnPullableMedium)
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
    m_partsOnPullableMedium = partsOnPullableMedium;
    emit finished(outcome);
}

} // namespace tarvimo
