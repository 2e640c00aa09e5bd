#include "job_input_drop.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace tarvimo {

JobInputDrop::JobInputDrop(QWidget* window) : QObject(window), m_window(window) {}

void JobInputDrop::begin()
{
    if (!m_dropping) {
        m_dropping = true;
        // Before every object's own filters and handlers, the window's and its widgets'.
        qApp->installEventFilter(this);
    }
}

void JobInputDrop::end()
{
    if (m_dropping) {
        qApp->removeEventFilter(this);
        m_dropping = false;
    }
}

bool JobInputDrop::eventFilter(QObject* watched, QEvent* event)
{
    return m_dropping && isWindowInput(watched, event);
}

bool JobInputDrop::isWindowInput(QObject* receiver, const QEvent* event) const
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
