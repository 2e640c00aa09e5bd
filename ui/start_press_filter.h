#pragma once

#include <QObject>
#include <optional>

class QAbstractButton;
class QWidget;

namespace tarvimo {

// Keeps one press of the Start button to one job. The job runs on the window's thread, so
// whatever the user does meanwhile waits in the window system's queue; once the job has ended
// that input is taken in and dropped. A mouse press on the button within the desktop's
// double-click interval of the press that started the latest job is ignored, so a
// double-click starts one job.
class StartPressFilter : public QObject {
    Q_OBJECT

public:
    // Watches button, the Start button of window.
    StartPressFilter(QAbstractButton* button, QWidget* window);

    // Called as a job starts from the button's latest click.
    void jobStarting();

    // Called as the job has ended: drops every input the window received while it ran.
    void dropInputQueuedDuringJob();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool filterButton(QEvent* event);
    bool isWindowInput(QObject* receiver, const QEvent* event) const;

    QAbstractButton* m_button;
    QWidget* m_window;
    std::optional<quint64> m_lastPress; // time of the latest mouse press on the button
    std::optional<quint64> m_jobPress;  // time of the press that started the latest job
    bool m_ignoringPress = false;       // a press was ignored; so is its release
    bool m_dropping = false;
};

} // namespace tarvimo
