#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// Runs act on the modal window of type T once it shows, from inside the event loop that waits
// for it. If none shows within five seconds, closes whatever modal window there is (so the
// test fails instead of hanging) and leaves *shown false.
template <typename T> void whenModalShows(const std::function<void(T*)>& act, bool* shown)
{
    *shown = false;
    auto* poll = new QTimer(qApp);
    auto polls = std::make_shared<int>(0);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, shown, polls] {
        QWidget* modal = QApplication::activeModalWidget();
        T* window = qobject_cast<T*>(modal);
        if (window == nullptr && ++*polls < 500) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        if (window == nullptr) {
            if (modal != nullptr) {
                modal->close();
            }
            return;
        }
        *shown = true;
        act(window);
    });
    poll->start();
}
