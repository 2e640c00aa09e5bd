#include "second_press_filter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>

namespace tarvimo {

namespace {

bool isLeftButton(const QEvent* event)
{
    return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}

} // namespace

SecondPressFilter::SecondPressFilter(QAbstractButton* button, QObject* parent)
    : QObject(parent), m_button(button)
{
    m_button->installEventFilter(this);
}

void SecondPressFilter::jobStarting()
{
    m_jobPress = m_lastPress;
}

bool SecondPressFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_button) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (!isLeftButton(event)) {
            return false;
        }
        const quint64 time = static_cast<QMouseEvent*>(event)->timestamp();
        // Unsigned: a time before the job's press, should the clock ever step back, counts as
        // far from it.
        const quint64 interval = static_cast<quint64>(QApplication::doubleClickInterval());
        if (m_jobPress.has_value() && time - *m_jobPress < interval) {
            m_ignoringPress = true;
            return true;
        }
        m_lastPress = time;
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (m_ignoringPress && isLeftButton(event)) {
            m_ignoringPress = false;
            return true;
        }
        return false;
    case QEvent::KeyPress:
        // A job started from the keyboard has no press for a double-click to follow.
        m_lastPress.reset();
        return false;
    default:
        return false;
    }
}

} // namespace tarvimo
