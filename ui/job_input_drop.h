#pragma once

#include <QObject>

class QWidget;

namespace tarvimo {

// Keeps the boxes, the buttons and the lists of a window as they were while a job runs. The
// job runs beside the event loop, so whatever the user does to the window meanwhile arrives
// while it runs; it is dropped, never kept for after the job. Paints, exposures, focus
// changes, the close button and the screen readers' requests go through.
class JobInputDrop : public QObject {
    Q_OBJECT

public:
    explicit JobInputDrop(QWidget* window);

    // From now on the window's input is dropped.
    void begin();

    // The window takes input again; nothing if it did already.
    void end();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isWindowInput(QObject* receiver, const QEvent* event) const;

    QWidget* m_window;
    bool m_dropping = false;
};

} // namespace tarvimo
