#include "end_signals.h"

#include <QSignalSpy>
#include <QTest>
#include <csignal>

using namespace tarvimo;

namespace {

volatile std::sig_atomic_t earlierHandlerRan = 0;

void earlierHandler(int signalNumber)
{
    earlierHandlerRan = signalNumber;
}

} // namespace

class EndSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void signalsThatEndTheProgram_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM, a kill") << SIGTERM;
        QTest::newRow("SIGINT, Ctrl+C") << SIGINT;
        QTest::newRow("SIGHUP, the session ends") << SIGHUP;
    }

    // The signal reaches the event loop instead of ending the process on the spot; once the
    // watcher is gone the handler the process had before is back.
    void signalsThatEndTheProgram()
    {
        QFETCH(int, signalNumber);
        earlierHandlerRan = 0;
        const auto before = std::signal(signalNumber, earlierHandler);
        {
            EndSignals watcher;
            QVERIFY(watcher.isWatching());
            QSignalSpy received(&watcher, &EndSignals::received);
            QCOMPARE(std::raise(signalNumber), 0);
            // Nothing but the socket is touched in the handler: the Qt signal waits for the loop.
            QCOMPARE(received.count(), 0);
            QVERIFY(received.wait(10000));
            QCOMPARE(received.count(), 1);
            QCOMPARE(received.constFirst().constFirst().toInt(), signalNumber);
            QCOMPARE(earlierHandlerRan, 0);
        }
        QCOMPARE(std::raise(signalNumber), 0);
        QCOMPARE(earlierHandlerRan, signalNumber);
        std::signal(signalNumber, before);
    }

    // Several signals before the loop gets to them are each reported, in order.
    void signalsInARowAreEachReported()
    {
        EndSignals watcher;
        QSignalSpy received(&watcher, &EndSignals::received);
        QCOMPARE(std::raise(SIGHUP), 0);
        QCOMPARE(std::raise(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 10000);
        QCOMPARE(received.at(0).constFirst().toInt(), SIGHUP);
        QCOMPARE(received.at(1).constFirst().toInt(), SIGTERM);
    }
};

QTEST_MAIN(EndSignalsTest)
#include "end_signals_test.moc"
