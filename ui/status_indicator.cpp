#include "status_indicator.h"

#include "caption_label.h"

#include <QTimer>

namespace tarvimo {

StatusIndicator::StatusIndicator(CaptionLabel* label, QTimer* timer, QObject* parent)
    : QObject(parent), m_label(label), m_timer(timer)
{
    connect(m_timer, &QTimer::timeout, this, &StatusIndicator::tick);
}

// The inner spaces are what stacks each text into the label's narrow column.
QString StatusIndicator::readyText()
{
    return QStringLiteral("准            备");
}

QString StatusIndicator::splittingText()
{
    return QStringLiteral("正在分割");
}

QString StatusIndicator::doneText()
{
    return QStringLiteral("完        成");
}

void StatusIndicator::showSplitting()
{
    m_label->setCaption(splittingText());
    // The event loop runs beside the job, so the tick would come during it; showDone starts
    // the timer again once the job has ended.
    m_timer->stop();
}

void StatusIndicator::showDone()
{
    m_label->setCaption(doneText());
    // Starting a running timer starts its interval again: Ready comes a full interval after
    // the latest Done.
    m_timer->start();
}

void StatusIndicator::showReady()
{
    m_label->setCaption(readyText());
}

void StatusIndicator::tick()
{
    m_label->setCaption(readyText());
    m_timer->stop();
}

} // namespace tarvimo
