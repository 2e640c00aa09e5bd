#include "app_setup.h"
#include "caption_label.h"
#include "form1.h"
#include "window_pictures.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cmath>

using namespace tarvimo;

namespace {

// The sizes of the hicolor icon theme's folders that desktops look an application's icon up
// in.
const QList<int> hicolorSizes{16, 22, 24, 32, 48, 64, 128, 256};

QImage rgb(const QString& fileName)
{
    return QImage(fileName).convertToFormat(QImage::Format_RGB32);
}

QImage rgb(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// Mean difference per channel of two pictures of one size, from 0 to 255.
double meanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

// The share of 2 x 2 blocks whose four pixels are one colour: all of them in a picture
// enlarged by repeating its pixels.
double shareOfFlatBlocks(const QImage& picture)
{
    int flat = 0;
    int blocks = 0;
    for (int y = 0; y + 1 < picture.height(); y += 2) {
        for (int x = 0; x + 1 < picture.width(); x += 2) {
            const QRgb p = picture.pixel(x, y);
            flat += int(picture.pixel(x + 1, y) == p && picture.pixel(x, y + 1) == p &&
                        picture.pixel(x + 1, y + 1) == p);
            ++blocks;
        }
    }
    return double(flat) / blocks;
}

} // namespace

// Runs at two device pixels per window pixel, as on a 200 % desktop.
class WindowPicturesTest : public QObject {
    Q_OBJECT

private slots:
    // The dense picture shows the same landscape, drawn with twice the detail: reduced, it is
    // the plain picture within JPEG's noise, and it is no enlargement of the plain one.
    void doublePictureIsDrawnNotEnlarged()
    {
        const QImage plain = rgb(QStringLiteral(":/background.jpg"));
        const QImage dense = rgb(QStringLiteral(":/background@2x.jpg"));
        QCOMPARE(plain.size(), QSize(339, 367));
        QCOMPARE(dense.size(), QSize(678, 734));

        const QImage reduced =
            dense.scaled(plain.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY2(meanDifference(reduced, plain) < 3.0,
                 qPrintable(QString::number(meanDifference(reduced, plain))));

        const QImage doubled =
            plain.scaled(dense.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QCOMPARE(shareOfFlatBlocks(doubled), 1.0);
        QVERIFY2(shareOfFlatBlocks(dense) < 0.5,
                 qPrintable(QString::number(shareOfFlatBlocks(dense))));
        QVERIFY2(meanDifference(dense, doubled) > 1.0,
                 qPrintable(QString::number(meanDifference(dense, doubled))));
    }

    void pictureForRatio_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("1.25x") << 1.25;
        QTest::newRow("1.5x") << 1.5;
        QTest::newRow("2x") << 2.0;
        QTest::newRow("3x") << 3.0;
    }

    // Whatever the ratio, the picture covers its 339 x 367 window pixels with at most one
    // device pixel to spare, one device pixel for each: the painter never stretches it.
    void pictureForRatio()
    {
        QFETCH(qreal, ratio);
        const DensePicture picture(QStringLiteral(":/background.jpg"));
        const QPixmap shown = picture.forRatio(ratio);
        QCOMPARE(shown.devicePixelRatio(), ratio);
        QVERIFY(shown.width() >= 339 * ratio && shown.width() < 339 * ratio + 1);
        QVERIFY(shown.height() >= 367 * ratio && shown.height() < 367 * ratio + 1);
        if (ratio == 1.0) {
            QCOMPARE(rgb(shown), rgb(QStringLiteral(":/background.jpg")));
        } else if (ratio == 2.0) {
            QCOMPARE(rgb(shown), rgb(QStringLiteral(":/background@2x.jpg")));
        }
        // Asked again, the same pixels, not a new resize.
        QCOMPARE(picture.forRatio(ratio).cacheKey(), shown.cacheKey());
    }

    // At 200 % the window shows the dense picture pixel for pixel wherever no control or
    // caption lies.
    void windowShowsTheDensePicture()
    {
        const QImage dense = rgb(QStringLiteral(":/background@2x.jpg"));
        Form1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.devicePixelRatioF(), 2.0);
        const QImage shot = rgb(form.grab());
        QCOMPARE(shot.size(), QSize(624, 608));

        QList<QRect> covered;
        for (const QWidget* control : form.findChildren<QWidget*>()) {
            if (!control->isWindow() && control->parentWidget() == &form) {
                covered.append(control->geometry());
            }
        }
        int compared = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QPoint inWindow(x / 2, y / 2);
                if (std::any_of(covered.begin(), covered.end(),
                                [&](const QRect& r) { return r.contains(inWindow); })) {
                    continue;
                }
                if (shot.pixel(x, y) != dense.pixel(x, y)) {
                    QFAIL(
                        qPrintable(QStringLiteral("not the dense picture at %1,%2").arg(x).arg(y)));
                }
                ++compared;
            }
        }
        // Most of the window is picture.
        QVERIFY2(compared > shot.width() * shot.height() / 3,
                 qPrintable(QString::number(compared)));
    }

    // The window and the program carry the books at every size a desktop asks for, each drawn
    // for its size and opaque; the 48-px one is the window's own icon file.
    void iconHasEverySize()
    {
        Form1 form;
        for (const QIcon& icon : {form.windowIcon(), QApplication::windowIcon()}) {
            const QList<QSize> available = icon.availableSizes();
            for (const int size : hicolorSizes) {
                QVERIFY2(available.contains(QSize(size, size)), qPrintable(QString::number(size)));
                const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
                QCOMPARE(image.size(), QSize(size, size));
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < size; ++x) {
                        QCOMPARE(qAlpha(image.pixel(x, y)), 255);
                    }
                }
            }
            QCOMPARE(rgb(icon.pixmap(QSize(48, 48), 1.0)), rgb(QStringLiteral(":/tarvimo.png")));
        }
    }
};

int main(int argc, char* argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    setUpApplication(app);
    WindowPicturesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_pictures_test.moc"
