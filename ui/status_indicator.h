#pragma once

#include <QObject>
#include <QString>

class QTimer;

namespace tarvimo {

class CaptionLabel;

// Shows Ready, Splitting or Done in the status label and brings Done back to Ready when the
// timer ticks. The label's text and the timer's switch are its whole state.
class StatusIndicator : public QObject {
    Q_OBJECT

public:
    // Drives the given label and timer; handles the timer's ticks from now on.
    StatusIndicator(CaptionLabel* label, QTimer* timer, QObject* parent);

    // The label's text in each state.
    static QString readyText();
    static QString splittingText();
    static QString doneText();

    // Shows Splitting and stops a timer still running from an earlier Done, whose tick would
    // bring Ready back while the job runs.
    void showSplitting();

    // Shows Done and switches the timer on, so that Ready returns one interval later.
    void showDone();

    // Shows Ready at once, leaving the timer as it is.
    void showReady();

public slots:
    // Shows Ready and switches the timer off, whatever was shown.
    void tick();

private:
    CaptionLabel* m_label;
    QTimer* m_timer;
};

} // namespace tarvimo
