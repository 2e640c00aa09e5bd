#pragma once

#include <QObject>
#include <optional>

class QAbstractButton;
class QWidget;

namespace tarvimo {

// Keeps one press of the Start button to one job, and the boxes, the buttons and the lists as
// they were while a job runs. The job runs beside the event loop, so whatever the user does to
// the window meanwhile arrives while it runs; it is dropped, never kept for after the job.
// Paints, exposures, focus changes, the close button and the screen readers' requests go
// through. A mouse press on the button within the desktop's double-click interval of the
// press that started the latest job is ignored, so a double-click starts one job also when
// the job has ended before the second press.
class StartPressFilter : public QObject {
    Q_OBJECT

public:
    // Watches button, the Start button of window.
    StartPressFilter(QAbstractButton* button, QWidget* window);

    // Called as a job starts from the button's latest click: from now on the window's input
    // is dropped.
    void jobStarting();

    // Called as the job has ended: the window takes input again.
    void jobEnded();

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
