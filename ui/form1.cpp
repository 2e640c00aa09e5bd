#include "form1.h"

#include "app_setup.h"
#include "caption_label.h"
#include "drive_list.h"
#include "engine.h"
#include "folder_list.h"
#include "job_end_notice.h"
#include "job_input_drop.h"
#include "job_thread.h"
#include "launcher_entry.h"
#include "message_box.h"
#include "mount_table.h"
#include "path_drops.h"
#include "second_press_filter.h"
#include "source_dialog.h"
#include "status_indicator.h"
#include "window_accessibility.h"
#include "window_fonts.h"
#include "window_palette.h"
#include "window_pictures.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <optional>
#include <utility>

namespace tarvimo {

namespace {

constexpr QSize clientSize(312, 304);
constexpr int statusInterval = 5000;

// A plain top-level widget reads as a client area inside nothing; the window is the frame.
QAccessibleInterface* windowFrameInterface(const QString& className, QObject* object)
{
    if (className == QLatin1String(Form1::staticMetaObject.className())) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    return nullptr;
}

// A screen reader names the box by its caption, which is said without its colon.
QLineEdit* makeTextBox(QWidget* window, const char* name, const QRect& place,
                       const QString& spokenName)
{
    auto* box = new QLineEdit(window);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(place);
    box->setAccessibleName(spokenName);
    // The 18-px box leaves 16 px inside its frame, less than the substitute faces' line (17 px
    // for Noto CJK at 12 px), and centring that line cuts the descenders and the foot of the
    // hanzi. The line's top holds only the face's generous ascent, empty above the tallest
    // ink, so the text sits on the bottom instead: the descent fits and only that emptiness
    // is cut. The frame, the face and the box stay as they are.
    box->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    return box;
}

QPushButton* makeButton(QWidget* window, const char* name, const QRect& place, const QString& text)
{
    auto* button = new QPushButton(text, window);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(place);
    // Enter in a box must press nothing; only a click or Space on the button itself does.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

template <typename List>
List* makeList(QWidget* window, const char* name, const QRect& place, const QString& spokenName)
{
    auto* list = new List(window);
    list->setObjectName(QString::fromLatin1(name));
    list->setGeometry(place);
    list->setAccessibleName(spokenName);
    return list;
}

// Each label goes beneath every control made before it, so the boxes it reaches under cover
// it and take the clicks there.
CaptionLabel* makeLabel(QWidget* window, const char* name, const QRect& place,
                        const QString& caption, const QFont& font)
{
    auto* label = new CaptionLabel(window);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(place);
    label->setFont(font);
    label->setCaption(caption);
    label->lower();
    return label;
}

CaptionLabel* makeCaption(QWidget* window, const char* name, const QRect& place,
                          const QString& caption, QWidget* box)
{
    CaptionLabel* label =
        makeLabel(window, name, place, caption, chineseFont(ChineseFace::Song, 12, QFont::Bold));
    label->setTextRole(QPalette::ButtonText);
    label->setBuddy(box);
    return label;
}

} // namespace

Form1::Form1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_picture(QStringLiteral(":/background.jpg"))
{
    // Before any control exists: Qt keeps the first interface it hands out for an object.
    installWindowAccessibility();
    static const bool frameReadable = [] {
        QAccessible::installFactory(windowFrameInterface);
        return true;
    }();
    Q_UNUSED(frameReadable);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(applicationTitle());
    setWindowIcon(booksIcon());
    setFixedSize(clientSize);
    setFont(windowFont());

    createBoxes();
    createStatusTimer();
    createCaptions();
    // The picture is light whatever the desktop's theme; every control exists now, for a
    // style that has to be handed to each of them.
    new LightLook(this);
    createJob();
    setTabOrderBottomUp();
    connectControls();
}

// In the order the window has always made them, which is the order a screen reader lists
// them in.
void Form1::createBoxes()
{
    m_sourceBox = makeTextBox(this, "Text1", QRect(72, 24, 153, 18), QStringLiteral("添加文件"));
    m_browseButton = makeButton(this, "Command1", QRect(232, 24, 49, 17), QStringLiteral("浏览…"));
    m_outputBox = makeTextBox(this, "Text2", QRect(72, 56, 153, 18), QStringLiteral("输出目录"));
    m_countBox =
        makeTextBox(this, "Text3", QRect(144, 208, 81, 18), QStringLiteral("每份分割文件的字数"));
    m_startButton =
        makeButton(this, "Command2", QRect(200, 232, 65, 33), QStringLiteral("开始分割"));
    m_driveList =
        makeList<DriveList>(this, "Drive1", QRect(8, 80, 209, 20), QStringLiteral("驱动器"));
    m_folderList =
        makeList<FolderList>(this, "Dir1", QRect(8, 104, 209, 90), QStringLiteral("文件夹"));
    m_nameBox = makeTextBox(this, "Text4", QRect(104, 240, 81, 18), QStringLiteral("分割文件名称"));
    // A file manager drops URLs; the source box takes a file's path, the output box a folder's.
    takePathDrops(m_sourceBox, DroppedPath::File);
    takePathDrops(m_outputBox, DroppedPath::Folder);
}

void Form1::createStatusTimer()
{
    m_statusTimer = new QTimer(this);
    m_statusTimer->setObjectName(QStringLiteral("Timer1"));
    m_statusTimer->setInterval(statusInterval);
    // A precise timer never ticks early: Ready returns no sooner than the interval promises.
    m_statusTimer->setTimerType(Qt::PreciseTimer);
}

void Form1::createCaptions()
{
    CaptionLabel* credit = makeLabel(this, "Label6", QRect(0, 288, 249, 17),
                                     QStringLiteral("Tarvimo 项目组 电话：400-000-0000"),
                                     chineseFont(ChineseFace::Hei, 14, QFont::Normal));
    credit->setTextColor(QColor(0, 0, 255));
    makeCaption(this, "Label1", QRect(8, 24, 65, 17), QStringLiteral("添加文件："), m_sourceBox);
    makeCaption(this, "Label2", QRect(8, 56, 65, 17), QStringLiteral("输出目录："), m_outputBox);
    makeCaption(this, "Label3", QRect(8, 208, 137, 17), QStringLiteral("每份分割文件的字数："),
                m_countBox);
    makeCaption(this, "Label4", QRect(8, 240, 113, 17), QStringLiteral("分割文件名称："),
                m_nameBox);
    m_statusLabel = makeLabel(this, "Label5", QRect(240, 80, 41, 137), StatusIndicator::readyText(),
                              chineseFont(ChineseFace::YouYuan, 24, QFont::Bold));
    m_statusLabel->setTextColor(QColor(255, 0, 0));
    m_statusLabel->setReadsAsStatus(true);
}

void Form1::createJob()
{
    m_status = new StatusIndicator(m_statusLabel, m_statusTimer, this);
    m_secondPresses = new SecondPressFilter(m_startButton, this);
    m_inputDrop = new JobInputDrop(this);
    m_job = new JobThread(this);
    m_launcher = new LauncherEntry(this);
    m_notifier = new DesktopNotifier(this);
}

// Tab walks the boxes from the name box at the bottom up to the source box at the top.
void Form1::setTabOrderBottomUp()
{
    setTabOrder(m_nameBox, m_folderList);
    setTabOrder(m_folderList, m_driveList);
    setTabOrder(m_driveList, m_startButton);
    setTabOrder(m_startButton, m_countBox);
    setTabOrder(m_countBox, m_outputBox);
    setTabOrder(m_outputBox, m_browseButton);
    setTabOrder(m_browseButton, m_sourceBox);
    m_nameBox->setFocus();
}

void Form1::connectControls()
{
    // The task bar's progress goes first, before a failure's message box waits for its answer.
    connect(m_job, &JobThread::finished, m_launcher, &LauncherEntry::hide);
    connect(m_job, &JobThread::stopped, m_launcher, &LauncherEntry::hide);
    connect(m_job, &JobThread::finished, this, &Form1::jobEnded);
    // A window closed during a job closes for good once the job has stopped.
    connect(m_job, &JobThread::stopped, this, &QWidget::close);
    connect(m_browseButton, &QPushButton::clicked, this, &Form1::browse);
    connect(m_startButton, &QPushButton::clicked, this, &Form1::start);
    connect(m_driveList, &DriveList::changed, this, &Form1::pickDrive);
    connect(m_folderList, &FolderList::changed, this, &Form1::openFolder);
    connect(m_folderList, &FolderList::driveAnswered, this, &Form1::driveAnswered);
}

void Form1::load()
{
    show();
    m_outputBox->setText(m_folderList->path());
}

void Form1::browse()
{
    // Input is dropped during a job, but a screen reader's press comes as no input.
    if (m_job->isRunning()) {
        return;
    }
    const QString picked = askForSourceFile(this);
    if (!picked.isEmpty()) {
        m_pickedSource = picked;
    }
    m_sourceBox->setText(m_pickedSource);
}

void Form1::start()
{
    if (m_job->isRunning()) {
        return;
    }
    const SplitRequest request{
        m_sourceBox->text().toStdU16String(), m_outputBox->text().toStdU16String(),
        m_countBox->text().toStdU16String(), m_nameBox->text().toStdU16String()};
    const RequestCheck check = checkRequest(request);
    if (!check.accepted) {
        showMessage(this, QString::fromStdU16String(check.refusalMessage),
                    QMessageBox::Information);
        return;
    }
    m_status->showSplitting();
    // Until the job ends the window takes no input, so the boxes cannot change under it and no
    // second job can start; what the user does meanwhile is dropped, not carried out after it.
    m_secondPresses->jobStarting();
    m_inputDrop->begin();
    m_job->start(request, check.charsPerPart);
    m_launcher->show(m_job->progress());
}

void Form1::jobEnded(const SplitOutcome& outcome)
{
    m_inputDrop->end();
    // A reader who went to another window while a long job ran cannot see the column, and Done
    // gives way to Ready before they come back. Said before a failure's message box waits for
    // its answer; the boxes still hold the job's request, as input was dropped during it.
    if (!isActiveWindow()) {
        m_notifier->notify(jobEndNotice(m_sourceBox->text(), m_outputBox->text(), outcome));
        QApplication::alert(this);
    }
    if (outcome.completed) {
        m_status->showDone();
    } else {
        // The column keeps reading Splitting while the message is up, tying the message to
        // the job; once it is dismissed the job is over and the column must not claim
        // otherwise.
        showMessage(this, QString::fromStdU16String(outcome.failureDetail), QMessageBox::Warning);
        m_status->showReady();
    }
    if (const auto held = std::exchange(m_heldDriveAnswer, std::nullopt); held.has_value()) {
        const auto& [drive, shown] = *held;
        driveAnswered(drive, shown);
    }
}

void Form1::pickDrive()
{
    // A drive that is slow to answer, or a share whose server has gone, must not freeze the
    // window: the folder list reads it on a thread of its own.
    m_folderList->setDriveInBackground(m_driveList->drive());
}

void Form1::driveAnswered(const QString& drive, bool shown)
{
    // A drive picked before the press may answer while the job runs; the boxes must not change
    // under a job, nor a message box come up unasked, so the answer waits for its end.
    if (m_job->isRunning()) {
        m_heldDriveAnswer = std::pair(drive, shown);
        return;
    }
    if (!shown) {
        // The lists must keep agreeing: the folder list stayed where it was, so the drive
        // list goes back to that folder's drive. The output box keeps whatever it held.
        m_driveList->setDrive(driveOf(m_folderList->path()));
        showMessage(this, QStringLiteral("无法读取驱动器“") + drive + QStringLiteral("”。"),
                    QMessageBox::Warning);
        return;
    }
    m_outputBox->setText(m_folderList->path());
}

void Form1::openFolder()
{
    m_outputBox->setText(m_folderList->path());
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Ending the program in the middle of a part would leave it half-written, and waiting here
    // for the job would freeze the window: it goes at once, and the close itself comes back
    // once the job has stopped at a safe point.
    if (m_job->isRunning()) {
        hide();
        m_job->requestStop();
        event->ignore();
        return;
    }
    m_inputDrop->end();
    event->accept();
    emit closed();
}

void Form1::paintEvent(QPaintEvent* /*event*/)
{
    // At its own size from the top-left corner; the parts beyond the window are cut off. On a
    // dense screen the picture drawn for it fills the device's pixels one to one.
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture.forRatio(devicePixelRatioF()));
}

} // namespace tarvimo
