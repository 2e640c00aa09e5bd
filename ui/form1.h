#pragma once

#include "engine.h"
#include "window_pictures.h"

#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

class QCloseEvent;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tarvimo {

class CaptionLabel;
class DriveList;
class FolderList;
class JobInputDrop;
class JobThread;
class SecondPressFilter;
class StatusIndicator;

// The program's one window: a fixed 312 × 304 px landscape holding the four boxes, the two
// buttons, the drive and folder lists, the captions and the red status column. Its controls
// carry their names (Text1, Command2, Label5, Timer1, …) as object names.
class Form1 : public QWidget {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);

public slots:
    // Runs once at start, before any other handler: shows the window and offers the folder
    // list's folder as the output folder.
    void load();

    // Browse: asks for the source file and puts the file picked into Text1, also after a
    // cancel (then the file picked before, or nothing). Does nothing while a job runs.
    void command1Click();

    // Start: checks the four boxes; shows the refusal, or shows Splitting and starts the job
    // beside the event loop, which reports Done or the failure when it ends. Does nothing
    // while a job runs.
    void command2Click();

    // Moves the folder list to the drive picked in Drive1 and offers its folder in Text2; an
    // unreadable drive is reported and Drive1 goes back to the folder list's drive. The drive
    // is read away from the window, which keeps answering meanwhile: the rest is done once
    // the drive has answered, or failed to answer in time (drive1Answered).
    void drive1Change();

    // Offers the folder list's new folder as the output folder.
    void dir1Change();

protected:
    void paintEvent(QPaintEvent* event) override;

    // A job still running is stopped first: the part it was writing goes back as it was.
    void closeEvent(QCloseEvent* event) override;

private:
    void jobEnded(const SplitOutcome& outcome);
    void drive1Answered(const QString& drive, bool shown);

    DensePicture m_picture;
    std::optional<std::pair<QString, bool>> m_heldDriveAnswer; // came during a job
    QString m_pickedSource;                                    // the file last picked with Browse
    QLineEdit* m_text1;
    QPushButton* m_command1;
    QLineEdit* m_text2;
    QLineEdit* m_text3;
    QPushButton* m_command2;
    DriveList* m_drive1;
    FolderList* m_dir1;
    QLineEdit* m_text4;
    QTimer* m_timer1;
    CaptionLabel* m_label6;
    CaptionLabel* m_label1;
    CaptionLabel* m_label2;
    CaptionLabel* m_label3;
    CaptionLabel* m_label4;
    CaptionLabel* m_label5;
    StatusIndicator* m_status;
    SecondPressFilter* m_secondPresses;
    JobInputDrop* m_inputDrop;
    JobThread* m_job;
};

} // namespace tarvimo
