#include "end_signals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvimo {

namespace {

constexpr std::array endingSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop.
std::array<int, 2> signalSocket{-1, -1};
std::array<struct sigaction, endingSignals.size()> earlierActions{};

void writeSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full socket already holds a signal for the loop to find; this one may go.
    [[maybe_unused]] const ssize_t written = ::write(signalSocket[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSocket.data()) !=
        0) {
        return;
    }
    m_notifier = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndSignals::readSignals);
    struct sigaction action {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of the program go on as if nothing happened.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        ::sigaction(endingSignals.at(i), &action, &earlierActions.at(i));
    }
}

EndSignals::~EndSignals()
{
    if (m_notifier == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        ::sigaction(endingSignals.at(i), &earlierActions.at(i), nullptr);
    }
    delete m_notifier;
    m_notifier = nullptr;
    ::close(signalSocket[0]);
    ::close(signalSocket[1]);
    signalSocket = {-1, -1};
}

void EndSignals::readSignals()
{
    unsigned char byte = 0;
    while (::read(signalSocket[1], &byte, 1) == 1) {
        emit received(byte);
    }
}

} // namespace tarvimo
