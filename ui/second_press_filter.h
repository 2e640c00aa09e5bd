#pragma once

#include <QObject>
#include <optional>

class QAbstractButton;

namespace tarvimo {

// Keeps a double-click on the Start button to one job: a mouse press on the button within the
// desktop's double-click interval of the press that started the latest job is ignored, with
// its release, also when that job has ended before the second press.
class SecondPressFilter : public QObject {
    Q_OBJECT

public:
    // Watches button.
    explicit SecondPressFilter(QAbstractButton* button, QObject* parent);

    // Called as a job starts from the button's latest click.
    void jobStarting();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractButton* m_button;
    std::optional<quint64> m_lastPress; // time of the latest mouse press on the button
    std::optional<quint64> m_jobPress;  // time of the press that started the latest job
    bool m_ignoringPress = false;       // a press was ignored; so is its release
};

} // namespace tarvimo
