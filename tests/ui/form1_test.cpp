/*
 * Tests of Form1's layout, texts, fonts, colours, frame, keyboard and mouse handling, painting and
 * accessibility, each against fixed values written in the test. Each test builds its own Form1 on
 * the stack, so nothing carries over from one test to the next. Form1Test inherits AppFixture's
 * initTestCase, so the application is set up the way the program sets it up before any test runs.
 * Each data-driven test pairs a `_data` slot, which fills rows, with a slot of the same name that
 * fetches one row per run. The helpers in the anonymous namespace read a control's text, show and
 * activate the window, and compare pixels.
 */
#include "caption_label.h"
#include "caption_layout.h"
#include "drive_list.h"
#include "folder_list.h"
#include "form1.h"
#include "form1_fixture.h"
#include "modal_answerer.h"
#include "status_indicator.h"
#include "window_controls.h"
#include "window_fonts.h"

#include <QAccessible>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cstdlib>

using namespace tarvimo;

namespace {

// The fifteen controls in the order the window creates them.
const QStringList& creationOrder()
{
    // Built once, on the first call, and returned by reference. Nine controls that are not labels,
    // Timer1 among them, come first, followed by the six labels.
    static const QStringList names{
        QStringLiteral("Text1"),  QStringLiteral("Command1"), QStringLiteral("Text2"),
        QStringLiteral("Text3"),  QStringLiteral("Command2"), QStringLiteral("Drive1"),
        QStringLiteral("Dir1"),   QStringLiteral("Text4"),    QStringLiteral("Timer1"),
        QStringLiteral("Label6"), QStringLiteral("Label1"),   QStringLiteral("Label2"),
        QStringLiteral("Label3"), QStringLiteral("Label4"),   QStringLiteral("Label5")};
    return names;
}

// A plain prefix test. It decides which children count as labels and also drives removeIf below,
// so any name that begins with Label is treated as one.
bool isLabelName(const QString& name)
{
    return name.startsWith(QStringLiteral("Label"));
}

// The text a control shows, whatever its kind.
QString shownText(QObject* control)
{
    // qobject_cast gives null for any other kind, including a null control, so each check falls
    // through. A control of none of the three kinds yields "<no text>", which no row expects, so
    // the comparison fails instead of crashing.
    if (auto* box = qobject_cast<QLineEdit*>(control)) {
        return box->text();
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        return button->text();
    }
    if (auto* label = qobject_cast<CaptionLabel*>(control)) {
        return label->caption();
    }
    return QStringLiteral("<no text>");
}

QString nameOf(QWidget* widget)
{
    return widget != nullptr ? widget->objectName() : QStringLiteral("<none>");
}

void showActive(Form1& form)
{
    // Exposure alone does not give the window keyboard focus. Tests that send keys or read
    // focusWidget need the window active as well.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

// Whether every channel of seen lies between those of the two colours it can be a blend of.
bool isBlend(QRgb seen, QRgb under, QRgb ink)
{
    // Allows 3 levels beyond either end for antialiasing round-off. For example, with under red at
    // 100 and ink red at 255, any red from 97 to 258 passes.
    const auto between = [](int value, int a, int b) {
        return value >= std::min(a, b) - 3 && value <= std::max(a, b) + 3;
    };
    return between(qRed(seen), qRed(under), qRed(ink)) &&
           between(qGreen(seen), qGreen(under), qGreen(ink)) &&
           between(qBlue(seen), qBlue(under), qBlue(ink));
}

// The first and last rows within area holding dark ink, or nothing when none does.
QList<int> inkRows(const QImage& image, const QRect& area)
{
    // Holds at most two rows: the first inked row, then the last one, which is overwritten each
    // time a later row has ink. For example, ink on rows 5, 6 and 9 gives [5], then [5,6], then
    // [5,9].
    QList<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // A grey level under 200 counts as dark. The break stops at the first such pixel,
            // because a row only needs to be known as inked.
            if (qGray(image.pixel(x, y)) < 200) {
                if (rows.size() < 2) {
                    rows.append(y);
                } else {
                    rows.last() = y;
                }
                break;
            }
        }
    }
    // A single inked row becomes [y, y], so last minus first is 0 rather than an out-of-range
    // read.
    if (rows.size() == 1) {
        rows.append(rows.constFirst());
    }
    return rows;
}

bool differs(QRgb a, QRgb b)
{
    // A shift of more than 24 in any channel marks ink. Faint antialiasing close to the picture is
    // left uncounted.
    return std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24 ||
           std::abs(qBlue(a) - qBlue(b)) > 24;
}

} // namespace

// Its slots run in declaration order under QTEST_MAIN. The `_data` rows are fetched by column name
// in the matching test.
class Form1Test : public AppFixture {
    Q_OBJECT

private slots:
    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        // Each rectangle is x, y, width and height in the form's own coordinates. Label5's 41 ×
        // 137 is the status column that form1_fixture.h describes.
        QTest::newRow("Text1") << "Text1" << QRect(72, 24, 153, 18);
        QTest::newRow("Command1") << "Command1" << QRect(232, 24, 49, 17);
        QTest::newRow("Text2") << "Text2" << QRect(72, 56, 153, 18);
        QTest::newRow("Text3") << "Text3" << QRect(144, 208, 81, 18);
        QTest::newRow("Command2") << "Command2" << QRect(200, 232, 65, 33);
        QTest::newRow("Drive1") << "Drive1" << QRect(8, 80, 209, 20);
        QTest::newRow("Dir1") << "Dir1" << QRect(8, 104, 209, 90);
        QTest::newRow("Text4") << "Text4" << QRect(104, 240, 81, 18);
        QTest::newRow("Label6") << "Label6" << QRect(0, 288, 249, 17);
        QTest::newRow("Label1") << "Label1" << QRect(8, 24, 65, 17);
        QTest::newRow("Label2") << "Label2" << QRect(8, 56, 65, 17);
        QTest::newRow("Label3") << "Label3" << QRect(8, 208, 137, 17);
        QTest::newRow("Label4") << "Label4" << QRect(8, 240, 113, 17);
        QTest::newRow("Label5") << "Label5" << QRect(240, 80, 41, 137);
    }

    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        Form1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Only a direct child counts here, so its geometry is in the form's coordinates and can be
        // compared with the rows.
        auto* control = form.findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
        QVERIFY(control != nullptr);
        QCOMPARE(control->geometry(), place);
        QVERIFY(control->isVisible());
    }

    void controlsInCreationOrderWithTheLabelsBeneath()
    {
        Form1 form;
        QStringList controls;
        QStringList labels;
        int firstOther = -1;
        int lastLabel = -1;
        // children() keeps the order in which children were added or raised. Siblings paint in
        // that order, with later ones on top.
        const QObjectList children = form.children();
        for (int i = 0; i < children.size(); ++i) {
            const QString name = children.at(i)->objectName();
            // Children with no listed name are skipped, so unnamed helpers of the form do not
            // disturb the order.
            if (!creationOrder().contains(name)) {
                continue;
            }
            if (isLabelName(name)) {
                labels.append(name);
                lastLabel = i;
            } else {
                controls.append(name);
                // Records the index of the first non-label child only. Every later one leaves it
                // unchanged.
                firstOther = firstOther < 0 ? i : firstOther;
            }
        }
        QStringList expectedControls = creationOrder();
        // The non-labels must appear in exact creation order. The labels are compared sorted,
        // since only their set and their place below the others matter.
        expectedControls.removeIf(isLabelName);
        QCOMPARE(controls, expectedControls);
        labels.sort();
        QCOMPARE(labels, (QStringList{"Label1", "Label2", "Label3", "Label4", "Label5", "Label6"}));
        // Siblings paint in this order, so every label lies beneath every other control.
        QVERIFY(lastLabel < firstOther);
        // Checks the kind of each non-visual or list control, because a name match alone would
        // pass for any object.
        QVERIFY(qobject_cast<QTimer*>(form.findChild<QObject*>(QStringLiteral("Timer1"))));
        QVERIFY(qobject_cast<DriveList*>(form.findChild<QObject*>(QStringLiteral("Drive1"))));
        QVERIFY(qobject_cast<FolderList*>(form.findChild<QObject*>(QStringLiteral("Dir1"))));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // The boxes start empty. Text2 gets its folder only when load() runs, and these tests
        // never call it.
        QTest::newRow("Text1") << "Text1" << QString();
        QTest::newRow("Text2, filled only at load") << "Text2" << QString();
        QTest::newRow("Text3") << "Text3" << QString();
        QTest::newRow("Text4") << "Text4" << QString();
        // U+2026 is the ellipsis and U+FF1A the full-width colon, so the rows name the exact
        // characters shown.
        QTest::newRow("Command1") << "Command1" << QStringLiteral("浏览") + QChar(0x2026);
        QTest::newRow("Command2") << "Command2" << QStringLiteral("开始分割");
        QTest::newRow("Label1") << "Label1" << QStringLiteral("添加文件") + QChar(0xFF1A);
        QTest::newRow("Label2") << "Label2" << QStringLiteral("输出目录") + QChar(0xFF1A);
        QTest::newRow("Label3") << "Label3" << QStringLiteral("每份分割文件的字数") + QChar(0xFF1A);
        QTest::newRow("Label4") << "Label4" << QStringLiteral("分割文件名称") + QChar(0xFF1A);
        // The same string as readyText(): the status column begins in its Ready state.
        QTest::newRow("Label5") << "Label5"
                                << QStringLiteral("准") + QString(12, u' ') + QStringLiteral("备");
    }

    void texts()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        Form1 form;
        // findChild searches the whole tree, so the name alone finds the control.
        QCOMPARE(shownText(form.findChild<QObject*>(name)), text);
    }

    void listsStartOnTheWorkingFolder()
    {
        Form1 form;
        // Canonical, so a working folder reached through a symbolic link still compares equal to
        // what the list shows.
        const QString here = QFileInfo(QDir::currentPath()).canonicalFilePath();
        QCOMPARE(control<FolderList>(form, "Dir1")->path(), here);
        QCOMPARE(control<DriveList>(form, "Drive1")->drive(), driveOf(here));
    }

    void creditFitsOneLine()
    {
        Form1 form;
        CaptionLabel* credit = control<CaptionLabel>(form, "Label6");
        QVERIFY(!credit->caption().isEmpty());
        // A single visible line equal to the whole caption means the label neither wraps nor drops
        // text.
        QCOMPARE(credit->visibleLines(), QStringList{credit->caption()});
        // Also in the face that really draws it, so no part of it is cut at the right.
        QVERIFY(QFontMetrics(credit->font()).horizontalAdvance(credit->caption()) <= 249);
    }

    void fonts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("face");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        // QTest columns hold ints, so each face is stored as an int and turned back with
        // ChineseFace(face) in fonts().
        const int song = int(ChineseFace::Song);
        const int youYuan = int(ChineseFace::YouYuan);
        const int hei = int(ChineseFace::Hei);
        for (const char* name :
             {"Text1", "Text2", "Text3", "Text4", "Command1", "Command2", "Drive1", "Dir1"}) {
            // Weight 400 is QFont::Normal and 700 is QFont::Bold.
            QTest::newRow(name) << name << song << 12 << 400;
        }
        for (const char* name : {"Label1", "Label2", "Label3", "Label4"}) {
            QTest::newRow(name) << name << song << 12 << 700;
        }
        QTest::newRow("Label5") << "Label5" << youYuan << 24 << 700;
        QTest::newRow("Label6") << "Label6" << hei << 14 << 400;
    }

    void fonts()
    {
        QFETCH(QString, name);
        QFETCH(int, face);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        Form1 form;
        const QFont font = form.findChild<QWidget*>(name)->font();
        QCOMPARE(font.families(), familiesFor(ChineseFace(face)));
        QCOMPARE(font.pixelSize(), pixelSize);
        QCOMPARE(int(font.weight()), weight);
        QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
    }

    void labelColours_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        // Read from the application palette when the rows are built, which happens after the
        // application has been set up.
        const QColor buttonText = QApplication::palette().color(QPalette::ButtonText);
        for (const char* name : {"Label1", "Label2", "Label3", "Label4"}) {
            QTest::newRow(name) << name << buttonText;
        }
        QTest::newRow("Label5") << "Label5" << QColor(255, 0, 0);
        QTest::newRow("Label6") << "Label6" << QColor(0, 0, 255);
    }

    void labelColours()
    {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        Form1 form;
        auto* label = form.findChild<CaptionLabel*>(name);
        QCOMPARE(label->textColor(), colour);
        // With no filled background, the window's picture shows through each label.
        QVERIFY(!label->autoFillBackground());
    }

    void windowFrame()
    {
        Form1 form;
        QVERIFY(form.isWindow());
        QVERIFY(qobject_cast<QDialog*>(&form) == nullptr);
        QCOMPARE(form.windowTitle(), QStringLiteral("Tarvimo"));
        // Equal minimum and maximum sizes make the window impossible to resize.
        QCOMPARE(form.size(), QSize(312, 304));
        QCOMPARE(form.minimumSize(), QSize(312, 304));
        QCOMPARE(form.maximumSize(), QSize(312, 304));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        // An ordinary top-level window, which task bars and window switchers list; a tool
        // window would be left out, and a transient one would follow its owner.
        QCOMPARE(form.windowType(), Qt::Window);
        QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // windowHandle exists only once the window has been shown, so this check comes after show.
        QCOMPARE(form.windowHandle()->transientParent(), nullptr);
        QVERIFY(!form.windowIcon().pixmap(48, 48).isNull());
    }

    void tabOrder_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("visited");
        // From Text4, eight presses of Tab visit all eight focusable controls and come back to
        // Text4. Shift+Tab visits them in the reverse order.
        QTest::newRow("Tab") << int(Qt::Key_Tab)
                             << QStringList{"Dir1",  "Drive1",   "Command2", "Text3",
                                            "Text2", "Command1", "Text1",    "Text4"};
        QTest::newRow("Shift+Tab")
            << int(Qt::Key_Backtab) << QStringList{"Text1",    "Command1", "Text2", "Text3",
                                                   "Command2", "Drive1",   "Dir1",  "Text4"};
    }

    void tabOrder()
    {
        QFETCH(int, key);
        QFETCH(QStringList, visited);
        Form1 form;
        showActive(form);
        // Text4 holds focus when the window first becomes active.
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Text4"));
        QStringList seen;
        for (qsizetype i = 0; i < visited.size(); ++i) {
            // The key goes to whichever widget has focus at that moment, the way a real key press
            // would.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            seen.append(nameOf(QApplication::focusWidget()));
        }
        QCOMPARE(seen, visited);
    }

    void enterAndEscPressNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("key");
        // Eight controls times three keys gives 24 rows.
        for (const char* name :
             {"Text1", "Text2", "Text3", "Text4", "Command1", "Command2", "Drive1", "Dir1"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 Enter").arg(name)))
                << name << int(Qt::Key_Return);
            QTest::newRow(qPrintable(QStringLiteral("%1 keypad Enter").arg(name)))
                << name << int(Qt::Key_Enter);
            QTest::newRow(qPrintable(QStringLiteral("%1 Esc").arg(name)))
                << name << int(Qt::Key_Escape);
        }
    }

    void enterAndEscPressNothing()
    {
        QFETCH(QString, name);
        QFETCH(int, key);
        Form1 form;
        showActive(form);
        QSignalSpy browse(control<QPushButton>(form, "Command1"), &QPushButton::clicked);
        QSignalSpy start(control<QPushButton>(form, "Command2"), &QPushButton::clicked);
        auto* control = form.findChild<QWidget*>(name);
        control->setFocus();
        QTRY_VERIFY(control->hasFocus());
        QTest::keyClick(control, Qt::Key(key));
        // Lets any queued reaction to the key run before the clicks are counted.
        QCoreApplication::processEvents();
        QCOMPARE(browse.count(), 0);
        QCOMPARE(start.count(), 0);
        // Esc must not close the window either.
        QVERIFY(form.isVisible());
    }

    void buttonsPressByMouseAndSpace_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("byMouse");
        QTest::newRow("Command1 by mouse") << "Command1" << true;
        QTest::newRow("Command1 by Space") << "Command1" << false;
        QTest::newRow("Command2 by mouse") << "Command2" << true;
        QTest::newRow("Command2 by Space") << "Command2" << false;
    }

    void buttonsPressByMouseAndSpace()
    {
        QFETCH(QString, name);
        QFETCH(bool, byMouse);
        Form1 form;
        showActive(form);
        auto* button = form.findChild<QPushButton*>(name);
        QSignalSpy clicks(button, &QPushButton::clicked);
        // Either press opens a modal window (the open dialog, or the refusal of empty boxes).
        ModalAnswerer answerer;
        // Rejects the one modal window that either press opens, so the test goes on. Any other
        // modal window is recorded in unexpected.
        answerer.takeNext<QDialog>([](QDialog* modal) { modal->reject(); });
        if (byMouse) {
            // The click goes through the window handle at the button's centre in form coordinates,
            // so Qt itself finds what lies under the pointer.
            QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
        } else {
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
        }
        QCOMPARE(clicks.count(), 1);
        // Exactly one modal window was opened and answered.
        QCOMPARE(answerer.taken, 1);
        QCOMPARE(answerer.unexpected, QStringList());
    }

    void noTooltipsAccessKeysOrDefaultButtons()
    {
        Form1 form;
        for (QWidget* control : form.findChildren<QWidget*>()) {
            QVERIFY2(control->toolTip().isEmpty(), qPrintable(control->objectName()));
        }
        for (QPushButton* button : form.findChildren<QPushButton*>()) {
            // An ampersand would turn into an access key, and a shortcut would let a key press the
            // button.
            QVERIFY(!button->text().contains(u'&'));
            QVERIFY(button->shortcut().isEmpty());
            // Neither a default nor an auto-default button, so Enter presses nothing, as
            // enterAndEscPressNothing checks.
            QVERIFY(!button->isDefault() && !button->autoDefault());
        }
        for (CaptionLabel* label : form.findChildren<CaptionLabel*>()) {
            QVERIFY(!label->caption().contains(u'&'));
        }
    }

    void labelsLetTheMouseThrough()
    {
        Form1 form;
        showActive(form);
        // Where Label4 reaches under Text4, the box is what the mouse finds.
        const QPoint underText4(110, 248);
        QVERIFY(control<CaptionLabel>(form, "Label4")->geometry().contains(underText4));
        QCOMPARE(form.childAt(underText4),
                 static_cast<QWidget*>(control<QLineEdit>(form, "Text4")));
        // Where a label lies alone, the mouse finds the window itself.
        QCOMPARE(form.childAt(QPoint(20, 30)), nullptr);
        // Focus is moved to Text3 first, so that a move of focus to Text4 can only come from the
        // click.
        control<QLineEdit>(form, "Text3")->setFocus();
        QTRY_VERIFY(control<QLineEdit>(form, "Text3")->hasFocus());
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, underText4);
        QTRY_VERIFY(control<QLineEdit>(form, "Text4")->hasFocus());
    }

    void pictureShowsEverywhere_data()
    {
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QList<int>>("inkedLines");
        QTest::newRow("ready") << "" << QList<int>{0, 4};
        QTest::newRow("splitting") << "S" << QList<int>{0, 1, 2, 3};
        QTest::newRow("done") << "SD" << QList<int>{0, 3};
    }

    // Grabs the window and checks it pixel by pixel against its own picture: wherever no box,
    // button or list lies, each pixel is the picture's, or, inside a label, a blend of the
    // picture and the label's colour; the status column's ink stands in its lines at the
    // column's left edge with picture between them.
    void pictureShowsEverywhere()
    {
        QFETCH(QString, calls);
        QFETCH(QList<int>, inkedLines);
        const QImage picture =
            QImage(QStringLiteral(":/background.jpg")).convertToFormat(QImage::Format_RGB32);
        // The picture is larger than the 312 × 304 window. Pixels are compared at the same
        // coordinates, so it must be drawn unscaled from the window's top-left corner.
        QCOMPARE(picture.size(), QSize(339, 367));

        Form1 form;
        for (const QChar call : calls) {
            if (call == u'S') {
                control<StatusIndicator>(form, "")->showSplitting();
            } else {
                control<StatusIndicator>(form, "")->showDone();
            }
        }
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QImage shot = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.size(), QSize(312, 304));

        // Boxes, buttons and lists paint over the picture, so their areas are left out of the
        // comparison.
        QList<QRect> opaque;
        for (const char* name :
             {"Text1", "Text2", "Text3", "Text4", "Command1", "Command2", "Drive1", "Dir1"}) {
            opaque.append(form.findChild<QWidget*>(name)->geometry());
        }
        const QList<CaptionLabel*> labels = form.findChildren<CaptionLabel*>();
        QHash<QString, int> ink;
        const QRect column = control<CaptionLabel>(form, "Label5")->geometry();
        const int step = control<CaptionLabel>(form, "Label5")->lineHeight();
        // INT_MAX and -1 mark a line with no ink yet. A line counts as inked once its bottom is 0
        // or more.
        QList<int> lineTop(5, INT_MAX);
        QList<int> lineBottom(5, -1);
        bool strongRed[5] = {};

        for (int y = 0; y < 304; ++y) {
            for (int x = 0; x < 312; ++x) {
                const QPoint at(x, y);
                if (std::any_of(opaque.begin(), opaque.end(),
                                [&](const QRect& r) { return r.contains(at); })) {
                    continue;
                }
                const QRgb seen = shot.pixel(at);
                const QRgb under = picture.pixel(at);
                // Labels do overlap boxes, but those pixels were already skipped as opaque, so the
                // first label containing the point is the one that painted it.
                const auto label = std::find_if(labels.begin(), labels.end(), [&](auto* l) {
                    return l->geometry().contains(at);
                });
                if (label == labels.end()) {
                    // Outside every label the grab must match the picture exactly.
                    if (seen != under) {
                        QFAIL(qPrintable(QStringLiteral("not the picture at %1,%2").arg(x).arg(y)));
                    }
                    continue;
                }
                if (!isBlend(seen, under, (*label)->textColor().rgb())) {
                    QFAIL(qPrintable(QStringLiteral("%1: neither picture nor ink at %2,%3")
                                         .arg((*label)->objectName())
                                         .arg(x)
                                         .arg(y)));
                }
                // Blends that stay close to the picture are not ink, so they affect neither the
                // counts nor the line bounds.
                if (!differs(seen, under)) {
                    continue;
                }
                ++ink[(*label)->objectName()];
                if (*label == control<CaptionLabel>(form, "Label5")) {
                    // With 24-px lines, a pixel 50 rows below the column's top gives 50 / 24 = 2,
                    // the third line. The 137-px column could reach a sixth line, and any ink
                    // there fails.
                    const int line = (y - column.top()) / step;
                    QVERIFY2(line < 5, "ink below the fifth line");
                    // Each character stands in the first 24 px of the column.
                    QVERIFY2(x < column.left() + 25, qPrintable(QString::number(x)));
                    lineTop[line] = std::min(lineTop[line], y);
                    lineBottom[line] = std::max(lineBottom[line], y);
                    // At least one nearly pure red pixel is needed on the line, so faint edges
                    // alone do not pass as the red status text.
                    strongRed[line] = strongRed[line] ||
                                      (qRed(seen) > 200 && qGreen(seen) < 80 && qBlue(seen) < 80);
                }
            }
        }
        // Label5 is left out here because its ink is checked line by line.
        for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label6"}) {
            QVERIFY2(ink.value(name) > 0, name);
        }
        QList<int> inked;
        for (int line = 0; line < 5; ++line) {
            if (lineBottom[line] >= 0) {
                inked.append(line);
                QVERIFY(strongRed[line]);
            }
        }
        QCOMPARE(inked, inkedLines);
        // Picture shows between the characters of neighbouring lines.
        for (int line = 0; line + 1 < 5; ++line) {
            if (lineBottom[line] >= 0 && lineBottom[line + 1] >= 0) {
                // At least one row of picture must separate the last ink of one line from the
                // first ink of the next.
                QVERIFY2(lineBottom[line] + 1 < lineTop[line + 1],
                         qPrintable(QString::number(line)));
            }
        }
    }

    // What a screen reader finds: each control's role and name, and which caption names
    // which box, in both directions.
    void accessibleControls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("spoken");
        // The label tied to the control, or empty when no label is tied to it.
        QTest::addColumn<QString>("caption"); // the label tied to the control, if any
        const int box = QAccessible::EditableText;
        const int label = QAccessible::StaticText;
        QTest::newRow("Form1") << "Form1" << int(QAccessible::Window) << "Tarvimo"
                               << "";
        QTest::newRow("Text1") << "Text1" << box << "添加文件"
                               << "Label1";
        QTest::newRow("Text2") << "Text2" << box << "输出目录"
                               << "Label2";
        QTest::newRow("Text3") << "Text3" << box << "每份分割文件的字数"
                               << "Label3";
        QTest::newRow("Text4") << "Text4" << box << "分割文件名称"
                               << "Label4";
        QTest::newRow("Label1") << "Label1" << label << "添加文件："
                                << "";
        QTest::newRow("Label2") << "Label2" << label << "输出目录："
                                << "";
        QTest::newRow("Label3") << "Label3" << label << "每份分割文件的字数："
                                << "";
        QTest::newRow("Label4") << "Label4" << label << "分割文件名称："
                                << "";
        QTest::newRow("Label6") << "Label6" << label << "Tarvimo 项目组 电话：400-000-0000"
                                << "";
        QTest::newRow("Label5, its blanks left out")
            << "Label5" << int(QAccessible::StatusBar) << "准备"
            << "";
        QTest::newRow("Drive1") << "Drive1" << int(QAccessible::ComboBox) << "驱动器"
                                << "";
        QTest::newRow("Dir1") << "Dir1" << int(QAccessible::List) << "文件夹"
                              << "";
        QTest::newRow("Command1") << "Command1" << int(QAccessible::Button) << "浏览…"
                                  << "";
        QTest::newRow("Command2") << "Command2" << int(QAccessible::Button) << "开始分割"
                                  << "";
    }

    void accessibleControls()
    {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, spoken);
        QFETCH(QString, caption);
        Form1 form;
        // The Form1 row asks about the window itself rather than a child.
        QWidget* control = name == QStringLiteral("Form1") ? &form : form.findChild<QWidget*>(name);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control);
        QVERIFY(read != nullptr);
        QCOMPARE(int(read->role()), role);
        QCOMPARE(read->text(QAccessible::Name), spoken);

        QStringList labelledBy;
        // Collects the controls that label this one, by object name.
        for (const auto& [other, relation] : read->relations(QAccessible::Label)) {
            labelledBy.append(other->object()->objectName());
        }
        QCOMPARE(labelledBy, caption.isEmpty() ? QStringList() : QStringList{caption});
        if (!caption.isEmpty()) {
            QAccessibleInterface* label =
                QAccessible::queryAccessibleInterface(form.findChild<QWidget*>(caption));
            // The reverse direction: the label must name exactly this control as the one it
            // labels.
            const auto named = label->relations(QAccessible::Labelled);
            QCOMPARE(named.size(), 1);
            QCOMPARE(named.constFirst().first->object(), control);
        }
    }

    void boxesShowWholeGlyphs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // Descenders, CJK glyphs, accented capitals and a vertical bar reach the top and bottom of
        // the font. Each text is short enough for the narrowest box.
        const QStringList texts{QStringLiteral("gjpqy"), QStringLiteral("国汉體"),
                                QStringLiteral("ÁÉ|_"), QStringLiteral("读者gy/")};
        for (const char* name : {"Text1", "Text2", "Text3", "Text4"}) {
            for (const QString& text : texts) {
                // Four boxes times four texts gives 16 rows.
                QTest::addRow("%s %s", name, qPrintable(text)) << name << text;
            }
        }
    }

    // A grab of the box holds every row of ink that the text (short enough for the narrowest
    // box) has when drawn with room to spare: nothing is cut off at the top or the bottom of
    // the 18-px box.
    void boxesShowWholeGlyphs()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        Form1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* box = control<QLineEdit>(form, qPrintable(name));
        QCOMPARE(box->height(), 18);
        box->setText(text);
        // Scrolls back to the start, so the leftmost glyphs are the ones in view.
        box->setCursorPosition(0);
        // No caret: it would count as ink.
        control<QWidget>(form, "Dir1")->setFocus();
        QTRY_VERIFY(!box->hasFocus());

        const QImage shot = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The frame is cut away so its border lines are not counted as ink.
        const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
        const QRect inside = shot.rect().adjusted(frame, frame, -frame, -frame);
        const QList<int> seen = inkRows(shot, inside);

        QImage roomy(400, 100, QImage::Format_RGB32);
        roomy.fill(Qt::white);
        {
            QPainter painter(&roomy);
            painter.setFont(box->font());
            painter.setPen(Qt::black);
            // A baseline at y 60 leaves 60 px above and 40 px below, so no glyph is clipped.
            painter.drawText(QPoint(4, 60), text);
        }
        const QList<int> whole = inkRows(roomy, roomy.rect());
        QVERIFY(!whole.isEmpty());
        QVERIFY2(!seen.isEmpty(), "no text in the box");
        // Only the spans are compared, since the text stands at different heights in the two
        // images. For example, rows 48 to 63 in the roomy image give a span of 15; rows 2 to 17 in
        // the box pass, while rows 2 to 15 would fail.
        QCOMPARE(seen.constLast() - seen.constFirst(), whole.constLast() - whole.constFirst());
    }
};

// QTEST_MAIN creates the application and runs the slots. The moc include supplies the meta-object
// code for this file's Q_OBJECT class.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
