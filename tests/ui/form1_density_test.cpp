/*
 * Runs Form1 at a screen scale of 1.25 and checks that its window colour shows nowhere outside its
 * controls. The slot paints the palette's Window role an unusual sentinel colour, grabs the shown
 * window and scans every pixel that lies outside the scaled control rectangles.
 */
#include "form1.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

using namespace tarvimo;

// At 120 pixels per inch the whole window grows by a quarter, its picture with it, so the
// window's background colour still shows nowhere.
class Form1DensityTest : public QObject {
    Q_OBJECT

private slots:
    void pictureStillCoversTheWindow()
    {
        Form1 form;
        const QColor sentinel(255, 0, 255);
        QPalette palette = form.palette();
        palette.setColor(QPalette::Window, sentinel);
        form.setPalette(palette);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.devicePixelRatioF(), 1.25);

        const QImage shot = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The grab is in device pixels, so a logical 312 by 304 window comes out as 390 by 380.
        QCOMPARE(shot.size(), QSize(390, 380));
        QList<QRect> controls;
        for (const char* name :
             {"Text1", "Text2", "Text3", "Text4", "Command1", "Command2", "Drive1", "Dir1"}) {
            // Geometry is logical; each rectangle is scaled by 1.25 and widened a pixel per side
            // to absorb rounding at its edges.
            const QRect place = form.findChild<QWidget*>(name)->geometry();
            controls.append(
                QRect(place.topLeft() * 1.25, place.size() * 1.25).adjusted(-1, -1, 1, 1));
        }
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QPoint at(x, y);
                if (std::any_of(controls.begin(), controls.end(),
                                [&](const QRect& r) { return r.contains(at); })) {
                    continue;
                }
                if (shot.pixel(at) == sentinel.rgb()) {
                    QFAIL(qPrintable(QStringLiteral("background colour at %1,%2").arg(x).arg(y)));
                }
            }
        }
    }
};

int main(int argc, char* argv[])
{
    // Set before the QApplication is built, which reads the scale at startup.
    qputenv("QT_SCALE_FACTOR", "1.25");
    QApplication app(argc, argv);
    Form1DensityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "form1_density_test.moc"
