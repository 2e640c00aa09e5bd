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
class DesktopNotifier;
class DriveList;
class FolderList;
class JobInputDrop;
class JobThread;
class LauncherEntry;
class SecondPressFilter;
class StatusIndicator;

// The program's one window: a fixed 312 × 304 px landscape holding the four boxes, the two
// buttons, the drive and folder lists, the captions and the red status column. Its controls
// carry their documented names as object names, which the tests and screen readers go by:
// Text1 the source box, Command1 Browse, Text2 the output folder box, Text3 the count box,
// Command2 Start, Drive1 and Dir1 the lists, Text4 the name box, Label1 to Label4 their
// captions, Label5 the status column, Label6 the credit line, Timer1 the status timer.
class Form1 : public QWidget {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);

signals:
    // The window has closed for good: at once, or once a job it was closed during has stopped
    // (the window hides meanwhile). The program may end.
    void closed();

public slots:
    // Runs once at start, before any other handler: shows the window and offers the folder
    // list's folder as the output folder.
    void load();

    // Browse: asks for the source file and puts the file picked into the source box, also
    // after a cancel (then the file picked before, or nothing). Does nothing while a job runs.
    void browse();

    // Start: checks the four boxes; shows the refusal, or shows Splitting and starts the job
    // beside the event loop, which reports Done or the failure when it ends. Does nothing
    // while a job runs.
    void start();

    // Moves the folder list to the drive picked in the drive list and offers its folder as
    // the output folder; an unreadable drive is reported and the drive list goes back to the
    // folder list's drive. The drive is read away from the window, which keeps answering
    // meanwhile: the rest is done once the drive has answered, or failed to answer in time
    // (driveAnswered).
    void pickDrive();

    // Offers the folder list's new folder as the output folder.
    void openFolder();

protected:
    void paintEvent(QPaintEvent* event) override;

    // A job still running is stopped first: the part it was writing goes back as it was.
    void closeEvent(QCloseEvent* event) override;

private:
    void createBoxes();
    void createStatusTimer();
    void createCaptions();
    void createJob();
    void setTabOrderBottomUp();
    void connectControls();

    void jobEnded(const SplitOutcome& outcome);
    void driveAnswered(const QString& drive, bool shown);

    DensePicture m_picture;
    std::optional<std::pair<QString, bool>> m_heldDriveAnswer; // came during a job
    QString m_pickedSource;                                    // the file last picked with Browse
    QLineEdit* m_sourceBox = nullptr;
    QPushButton* m_browseButton = nullptr;
    QLineEdit* m_outputBox = nullptr;
    QLineEdit* m_countBox = nullptr;
    QPushButton* m_startButton = nullptr;
    DriveList* m_driveList = nullptr;
    FolderList* m_folderList = nullptr;
    QLineEdit* m_nameBox = nullptr;
    QTimer* m_statusTimer = nullptr;
    CaptionLabel* m_statusLabel = nullptr;
    StatusIndicator* m_status = nullptr;
    SecondPressFilter* m_secondPresses = nullptr;
    JobInputDrop* m_inputDrop = nullptr;
    JobThread* m_job = nullptr;
    LauncherEntry* m_launcher = nullptr;
    DesktopNotifier* m_notifier = nullptr;
};

} // namespace tarvimo
