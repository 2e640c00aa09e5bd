#include "caption_label.h"
#include "form1.h"
#include "form1_fixture.h"
#include "status_indicator.h"
#include "window_controls.h"

#include <QAccessible>
#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace tarvimo;

namespace {

// Plays a run of calls: S showSplitting, D showDone, T a tick of the timer.
void play(Form1& form, const QString& calls)
{
    for (const QChar call : calls) {
        if (call == u'S') {
            control<StatusIndicator>(form, "")->showSplitting();
        } else if (call == u'D') {
            control<StatusIndicator>(form, "")->showDone();
        } else if (call == u'T') {
            control<StatusIndicator>(form, "")->tick();
        } else {
            QFAIL("unknown call");
        }
    }
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

} // namespace

class StatusIndicatorTest : public QObject {
    Q_OBJECT

private slots:
    void opensOnReadyWithTheTimerOff()
    {
        Form1 form;
        QCOMPARE(statusOf(form), readyText());
        QVERIFY(!control<QTimer>(form, "Timer1")->isActive());
        QCOMPARE(control<QTimer>(form, "Timer1")->interval(), 5000);
    }

    void textsKeepTheirInnerSpaces()
    {
        QCOMPARE(StatusIndicator::readyText(), readyText());
        QCOMPARE(StatusIndicator::splittingText(), splittingText());
        QCOMPARE(StatusIndicator::doneText(), doneText());
    }

    void transitions_data()
    {
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("timerOn");
        QTest::newRow("splitting from ready") << "S" << splittingText() << false;
        QTest::newRow("done after splitting") << "SD" << doneText() << true;
        QTest::newRow("the tick brings done back to ready") << "SDT" << readyText() << false;
        // The job runs beside the event loop: the tick of the earlier Done would end Splitting.
        QTest::newRow("splitting while done stops the timer") << "SDS" << splittingText() << false;
        QTest::newRow("a second done") << "SDSD" << doneText() << true;
        QTest::newRow("a tick during splitting sets ready") << "SDST" << readyText() << false;
        QTest::newRow("a tick while ready changes nothing") << "T" << readyText() << false;
        QTest::newRow("done without splitting first") << "D" << doneText() << true;
    }

    void transitions()
    {
        QFETCH(QString, calls);
        QFETCH(QString, text);
        QFETCH(bool, timerOn);
        Form1 form;
        play(form, calls);
        QCOMPARE(statusOf(form), text);
        QCOMPARE(control<QTimer>(form, "Timer1")->isActive(), timerOn);
    }

    void eachStateShowsAsAColumn_data()
    {
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QStringList>("column");
        // The calls that bring each state.
        const QHash<QString, QString> calls{{QStringLiteral("ready"), QString()},
                                            {QStringLiteral("splitting"), QStringLiteral("S")},
                                            {QStringLiteral("done"), QStringLiteral("SD")}};
        for (const StatusColumn& state : statusStates()) {
            QTest::newRow(state.name)
                << calls.value(QString::fromLatin1(state.name)) << state.lines;
        }
    }

    void eachStateShowsAsAColumn()
    {
        QFETCH(QString, calls);
        QFETCH(QStringList, column);
        Form1 form;
        play(form, calls);
        QCOMPARE(control<CaptionLabel>(form, "Label5")->visibleLines(), column);
    }

    void screenReadersReadTheStateWithoutBlanks_data()
    {
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("ready") << "" << QStringLiteral("准备");
        QTest::newRow("splitting") << "S" << QStringLiteral("正在分割");
        QTest::newRow("done") << "SD" << QStringLiteral("完成");
        QTest::newRow("ready after the tick") << "SDT" << QStringLiteral("准备");
    }

    // The change itself reaches screen readers as an event over the accessibility bus, which
    // only the end-to-end test has.
    void screenReadersReadTheStateWithoutBlanks()
    {
        QFETCH(QString, calls);
        QFETCH(QString, spoken);
        Form1 form;
        play(form, calls);
        QAccessibleInterface* status =
            QAccessible::queryAccessibleInterface(control<CaptionLabel>(form, "Label5"));
        QCOMPARE(status->role(), QAccessible::StatusBar);
        QCOMPARE(status->text(QAccessible::Name), spoken);
    }

    void aNewTextShowsAtTheNextPaint()
    {
        Form1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        PaintCounter counter(control<CaptionLabel>(form, "Label5"));
        control<StatusIndicator>(form, "")->showSplitting();
        QCOMPARE(counter.paints, 0);
        QTRY_VERIFY(counter.paints > 0);
    }

    // The real five seconds are waited for once, by the end-to-end test; here the tick is
    // delivered as soon as the timer is known to be set for it.
    void doneReturnsToReadyOnTheTimersTick()
    {
        Form1 form;
        auto* timer = control<QTimer>(form, "Timer1");
        QCOMPARE(timer->interval(), 5000);
        // A coarse timer may tick up to 5 % early; Ready must not come back before its time.
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        QSignalSpy ticks(timer, &QTimer::timeout);
        control<StatusIndicator>(form, "")->showSplitting();
        control<StatusIndicator>(form, "")->showDone();
        QVERIFY(timer->isActive());
        QVERIFY(timer->remainingTime() > 4000);
        QCOMPARE(statusOf(form), doneText());

        fireTimer(timer);
        QCOMPARE(statusOf(form), readyText());
        QVERIFY(!timer->isActive());
        QCOMPARE(ticks.count(), 1);
    }
};

QTEST_MAIN(StatusIndicatorTest)
#include "status_indicator_test.moc"
