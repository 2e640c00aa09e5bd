#include "caption_label.h"
#include "form1.h"
#include "window_palette.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

using namespace tarvimo;

namespace {

// WCAG 2's relative luminance of an sRGB colour.
double luminance(QRgb colour)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) +
           0.0722 * linear(qBlue(colour));
}

// WCAG 2's contrast ratio, from 1 (the same) to 21 (black on white).
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What WCAG asks of ordinary text.
constexpr double readable = 4.5;

// A dark desktop as Qt's GTK theme gives it under Adwaita's dark variant: near-white text on
// charcoal windows, boxes and buttons.
QPalette darkDesktopPalette()
{
    const QColor text(240, 240, 240);
    const QColor face(50, 50, 50);
    QPalette dark(text, face, face.lighter(150), face.darker(150), face.darker(130), text, text,
                  QColor(36, 36, 36), face);
    dark.setColor(QPalette::Highlight, QColor(48, 140, 198));
    dark.setColor(QPalette::HighlightedText, text);
    return dark;
}

// A light desktop whose colours are not Qt's own: Adwaita's dark grey text on warm white.
QPalette warmLightPalette()
{
    const QColor text(46, 52, 54);
    const QColor face(246, 245, 244);
    QPalette light(text, face, Qt::white, face.darker(150), face.darker(130), text, Qt::white,
                   Qt::white, face);
    light.setColor(QPalette::Highlight, QColor(53, 132, 228));
    return light;
}

// Fusion's own colours, on the offscreen platform those of a light desktop.
QPalette fusionPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// A style made for dark desktops only, like Adwaita-Dark: its own palette is dark and it
// draws every push button charcoal, whatever the palette says.
class DarkOnlyStyle : public QProxyStyle {
public:
    DarkOnlyStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QPalette standardPalette() const override { return darkDesktopPalette(); }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_PanelButtonCommand) {
            painter->fillRect(option->rect, QColor(53, 53, 53));
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

// The desktop's palette and style while it lives; Qt's default ones again after it.
class Desktop {
public:
    Desktop(const QPalette& palette, QStyle* style)
    {
        if (style != nullptr) {
            QApplication::setStyle(style);
        }
        QApplication::setPalette(palette);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    ~Desktop()
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
};

QImage shotOf(Form1& form)
{
    return form.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The window as a light desktop with Qt's own colours draws it.
QImage lightWindow()
{
    Form1 form;
    return shotOf(form);
}

// The colour most pixels of the area have: the ground its text stands on.
QRgb groundOf(const QImage& shot, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[shot.pixel(x, y)];
        }
    }
    return std::max_element(counts.keyValueBegin(), counts.keyValueEnd(),
                            [](auto a, auto b) { return a.second < b.second; })
        ->first;
}

// Whether some pixel of the area shows the ink itself, not merely a blend of it.
bool showsInk(const QImage& shot, const QRect& area, QRgb ink)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (contrast(shot.pixel(x, y), ink) < 1.25) {
                return true;
            }
        }
    }
    return false;
}

const char* const boxes[] = {"Text1",  "Text2", "Text3",    "Text4",
                             "Drive1", "Dir1",  "Command1", "Command2"};

} // namespace

class WindowLookTest : public QObject {
    Q_OBJECT

private slots:
    void darkDesktop_data()
    {
        QTest::addColumn<bool>("darkOnlyStyle");
        QTest::newRow("dark-palette") << false;
        QTest::newRow("dark-only-style") << true;
    }

    // The window stands on its light picture, so a dark desktop draws it exactly as a light
    // one does: black captions, white boxes, light buttons.
    void darkDesktop()
    {
        QFETCH(bool, darkOnlyStyle);
        const QImage light = lightWindow();
        const Desktop desktop(darkDesktopPalette(), darkOnlyStyle ? new DarkOnlyStyle : nullptr);
        Form1 form;
        QCOMPARE(shotOf(form), light);
        // A style that draws light buttons in light colours stays the window's.
        QCOMPARE(form.style() == QApplication::style(), !darkOnlyStyle);
    }

    void everyTextReadable_data() { darkDesktop_data(); }

    // Every caption against the worst pixel of the picture under its text, and every box,
    // list and button text against the ground the box is drawn with, by at least WCAG's 4.5:1
    // in the active and the inactive window alike.
    void everyTextReadable()
    {
        QFETCH(bool, darkOnlyStyle);
        const Desktop desktop(darkDesktopPalette(), darkOnlyStyle ? new DarkOnlyStyle : nullptr);
        Form1 form;
        for (const char* name : {"Text1", "Text2", "Text3", "Text4"}) {
            form.findChild<QLineEdit*>(name)->setText(QStringLiteral("第一章 abc"));
        }
        const QImage shot = shotOf(form);
        const QImage picture =
            QImage(QStringLiteral(":/background.jpg")).convertToFormat(QImage::Format_RGB32);
        QList<QRect> covered;
        for (const char* name : boxes) {
            covered.append(form.findChild<QWidget*>(name)->geometry());
        }

        for (const char* name : {"Label1", "Label2", "Label3", "Label4"}) {
            auto* label = form.findChild<CaptionLabel*>(name);
            const QString line = label->visibleLines().constFirst();
            const QRect text(
                label->pos(),
                QSize(std::min(label->width(), QFontMetrics(label->font()).horizontalAdvance(line)),
                      label->lineHeight()));
            double worst = 21;
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                const QRgb ink = label->palette().color(group, label->foregroundRole()).rgb();
                for (int y = text.top(); y <= text.bottom(); ++y) {
                    for (int x = text.left(); x <= text.right(); ++x) {
                        const QPoint at(x, y);
                        if (std::none_of(covered.begin(), covered.end(),
                                         [&](const QRect& r) { return r.contains(at); })) {
                            worst = std::min(worst, contrast(ink, picture.pixel(at)));
                        }
                    }
                }
            }
            QVERIFY2(worst >= readable,
                     qPrintable(QStringLiteral("%1: %2:1").arg(QLatin1String(name)).arg(worst)));
            QVERIFY2(showsInk(shot, text, label->textColor().rgb()), name);
        }

        for (const char* name : boxes) {
            auto* box = form.findChild<QWidget*>(name);
            // Boxes and lists write Text on their ground; buttons and the drive list, which
            // is drawn as a button, write ButtonText.
            const bool isBox = qobject_cast<QLineEdit*>(box) != nullptr ||
                               qobject_cast<QListWidget*>(box) != nullptr;
            const QPalette::ColorRole role = isBox ? QPalette::Text : QPalette::ButtonText;
            const QRect inside = box->geometry().adjusted(3, 3, -3, -3);
            const QRgb ground = groundOf(shot, inside);
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                const QRgb ink = box->palette().color(group, role).rgb();
                QVERIFY2(contrast(ink, ground) >= readable,
                         qPrintable(QStringLiteral("%1: %2:1")
                                        .arg(QLatin1String(name))
                                        .arg(contrast(ink, ground))));
            }
            // The drive list's one thin stroke, "/", has no pixel of pure ink.
            if (qobject_cast<QComboBox*>(box) == nullptr) {
                QVERIFY2(showsInk(shot, inside, box->palette().color(role).rgb()), name);
            }
        }
    }

    // A light desktop's colours and style are the window's, to the last role, however they
    // differ from Qt's own.
    void lightDesktopKeepsItsLook()
    {
        const Desktop desktop(warmLightPalette(), nullptr);
        Form1 form;
        QCOMPARE(form.palette(), QApplication::palette(&form));
        QVERIFY(!form.testAttribute(Qt::WA_SetPalette));
        QCOMPARE(form.findChild<CaptionLabel*>("Label1")->textColor(), QColor(46, 52, 54));
        QCOMPARE(form.style(), QApplication::style());
        for (const QWidget* control : form.findChildren<QWidget*>()) {
            QCOMPARE(control->style(), QApplication::style());
        }
    }

    // The desktop turning dark while the window is open changes nothing in it, nor does its
    // turning light again.
    void keepsItsLookWhileOpen()
    {
        Form1 form;
        const QImage light = shotOf(form);
        // Qt tells the windows of a change only once its event loop runs.
        const auto turn = [](const QPalette& palette) {
            QTimer::singleShot(0, qApp, [palette] {
                QApplication::setPalette(palette);
                QApplication::quit();
            });
            QApplication::exec();
        };
        turn(darkDesktopPalette());
        QCOMPARE(shotOf(form), light);
        turn(fusionPalette());
        QCOMPARE(shotOf(form), light);
    }

    // Colours given to the window on purpose, as a test marks its ground, stay its own.
    void givenColoursStay()
    {
        Form1 form;
        QPalette marked = form.palette();
        marked.setColor(QPalette::Window, QColor(255, 0, 255));
        form.setPalette(marked);
        QCOMPARE(form.palette().color(QPalette::Window), QColor(255, 0, 255));
    }

    // Where a style offers only dark colours, the window takes those of Fusion on a light
    // desktop.
    void lightColoursWhereTheStyleHasNone()
    {
        const DarkOnlyStyle style;
        const QPalette fusion = fusionPalette();
        QVERIFY(isLightPalette(fusion));
        QVERIFY(!isLightPalette(darkDesktopPalette()));
        const QPalette chosen = lightPalette(darkDesktopPalette(), style);
        for (const QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto r = QPalette::ColorRole(role);
                QVERIFY2(chosen.brush(group, r) == fusion.brush(group, r),
                         qPrintable(QStringLiteral("group %1 role %2: %3, Fusion %4")
                                        .arg(group)
                                        .arg(role)
                                        .arg(chosen.color(group, r).name(QColor::HexArgb),
                                             fusion.color(group, r).name(QColor::HexArgb))));
            }
        }
    }

    void readableButtons()
    {
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        const DarkOnlyStyle darkOnly;
        QVERIFY(drawsReadableButtons(*fusion, fusionPalette()));
        QVERIFY(drawsReadableButtons(*fusion, warmLightPalette()));
        QVERIFY(!drawsReadableButtons(darkOnly, fusionPalette()));
        // Light text on a dark face reads, but not as a light window's buttons do.
        QVERIFY(!drawsReadableButtons(*fusion, darkDesktopPalette()));
    }

    void lightOrDark_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<bool>("light");
        QTest::newRow("qt-light") << fusionPalette() << true;
        QTest::newRow("warm-light") << warmLightPalette() << true;
        QTest::newRow("dark") << darkDesktopPalette() << false;
        // A light window with charcoal boxes, as some themes mix them, is no light palette
        // for a light picture.
        QPalette darkBoxes = warmLightPalette();
        darkBoxes.setColor(QPalette::Base, QColor(36, 36, 36));
        darkBoxes.setColor(QPalette::Text, Qt::white);
        QTest::newRow("dark-boxes") << darkBoxes << false;
        QPalette darkButtons = warmLightPalette();
        darkButtons.setColor(QPalette::Inactive, QPalette::Button, QColor(50, 50, 50));
        darkButtons.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::white);
        QTest::newRow("dark-inactive-buttons") << darkButtons << false;
    }

    void lightOrDark()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, light);
        QCOMPARE(isLightPalette(palette), light);
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    WindowLookTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_look_test.moc"
