#pragma once

#include "job_thread.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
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

// Runs the event loop until the window's job, if one runs, has ended and the window has shown
// how (a message box included, which a ModalAnswerer answers); false if it has not within
// seconds.
inline bool waitForJob(const QObject& window, int seconds = 30)
{
    const auto* job = control<tarvimo::JobThread>(window, "");
    return QTest::qWaitFor([job] { return !job->isRunning(); }, seconds * 1000);
}
