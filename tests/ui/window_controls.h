#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <QTimerEvent>
#include <QtGlobal>

// The control of the window by its object name (any T when the name is empty), as a screen
// reader or a test tool finds it. A missing control ends the test run: every later step
// would fail on it anyway.
template <typename T> T* control(const QObject& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        qFatal("the window has no %s named \"%s\"", T::staticMetaObject.className(), name);
    }
    return found;
}

// Delivers the running timer's next tick at once, as the event loop does when its interval
// is up, so no test waits for the interval itself.
inline void fireTimer(QTimer* timer)
{
    if (!timer->isActive()) {
        qFatal("a stopped timer has no tick to deliver");
    }
    QTimerEvent tick(timer->timerId());
    QCoreApplication::sendEvent(timer, &tick);
}
