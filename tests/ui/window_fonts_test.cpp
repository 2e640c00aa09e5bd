/*
 * Checks each ChineseFace the window uses against the fonts installed here. familiesFor supplies
 * the ordered family list, chineseFont builds the QFont from a face, pixel size and weight, and
 * the test asks Qt which family it actually matched and whether that family has every character
 * shown.
 */
#include "window_fonts.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>

using namespace tarvimo;

class WindowFontsTest : public QObject {
    Q_OBJECT

private slots:
    void facesResolveToInstalledChineseFaces_data()
    {
        // Kept as an int and cast back to ChineseFace, so the column needs no registered metatype
        // for the enum.
        QTest::addColumn<int>("face");
        QTest::addColumn<QString>("ownName");
        QTest::addColumn<int>("pixelSize");
        // 400 and 700 are QFont's Normal and Bold.
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("shown");
        QTest::newRow("window font") << int(ChineseFace::Song) << QStringLiteral("宋体") << 12
                                     << 400 << QStringLiteral("浏览…开始分割");
        QTest::newRow("captions") << int(ChineseFace::Song) << QStringLiteral("宋体") << 12 << 700
                                  << QStringLiteral(
                                         "添加文件：输出目录：每份分割文件的字数：分割文件名称：");
        QTest::newRow("status column") << int(ChineseFace::YouYuan) << QStringLiteral("幼圆") << 24
                                       << 700 << QStringLiteral("准备正在分割完成");
        QTest::newRow("credit") << int(ChineseFace::Hei) << QStringLiteral("黑体") << 14 << 400
                                << QStringLiteral("Tarvimo项目组电话：400-000-0000");
    }

    // The face is asked for by its own name first; where it is missing, an installed face of
    // its kind draws every character the window shows in it, at the asked size.
    void facesResolveToInstalledChineseFaces()
    {
        QFETCH(int, face);
        QFETCH(QString, ownName);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        QFETCH(QString, shown);
        const QStringList families = familiesFor(ChineseFace(face));
        // value(0) yields an empty string on an empty list, so a face with no families fails here
        // instead of crashing.
        QCOMPARE(families.value(0), ownName);

        const QFont font = chineseFont(ChineseFace(face), pixelSize, QFont::Weight(weight));
        QCOMPARE(font.pixelSize(), pixelSize);
        QCOMPARE(int(font.weight()), weight);
        QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());

        const QFontInfo resolved(font);
        // QFontInfo names the family really matched, perhaps a fallback; it must still be one of
        // the face's list.
        QVERIFY2(families.contains(resolved.family()), qPrintable(resolved.family()));
        QCOMPARE(resolved.pixelSize(), pixelSize);
        const QFontMetrics metrics(font);
        // Checked one character at a time so a failure names the missing character.
        for (const QChar c : shown) {
            QVERIFY2(metrics.inFont(c), qPrintable(QString(c)));
        }
    }
};

QTEST_MAIN(WindowFontsTest)
#include "window_fonts_test.moc"
