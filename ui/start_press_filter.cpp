#include "start_press_filter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace tarvimo {

namespace {

bool isLeftButton(const QEvent* event)
{
    return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}

} // namespace

StartPressFilter::StartPressFilter(QAbstractButton* button, QWidget* window)
    : QObject(window), m_button(button), m_window(window)
{
    m_button->installEventFilter(this);
}

void StartPressFilter::jobStarting()
{
    m_jobPress = m_lastPress;
    if (!m_dropping) {
        m_dropping = true;
        // Before every object's own filters and handlers, the window's and its widgets'.
        qApp->installEventFilter(this);
    }
}

void StartPressFilter::jobEnded()
{
    if (m_dropping) {
        qApp->removeEventFilter(this);
        m_dropping = false;
    }
}

bool StartPressFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (m_dropping) {
        return isWindowInput(watched, event);
    }
    if (watched == m_button) {
        return filterButton(event);
    }
    return false;
}

bool StartPressFilter::filterButton(QEvent* event)
{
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

bool StartPressFilter::isWindowInput(QObject* receiver, const QEvent* event) const
{
    const bool input = event->isInputEvent() || event->type() == QEvent::InputMethod ||
                       event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                       event->type() == QEvent::Drop;
    if (!input) {
        return false;
    }
    if (receiver == m_window->windowHandle()) {
        return true;
    }
    // Up through the parents rather than to the widget's window: the drive list's drop-down
    // is a window of its own.
    for (auto* widget = qobject_cast<QWidget*>(receiver); widget != nullptr;
         widget = widget->parentWidget()) {
        if (widget == m_window) {
            return true;
        }
    }
    return false;
}

} // namespace tarvimo
