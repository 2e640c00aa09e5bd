/*
 * Tests the caption layout functions. cellWidth gives a wide character the full pixel size and any
 * other character half of it, and isWideCharacter says which kind a character is.
 * captionLineHeight gives the height of a line for a pixel size. layoutCaption breaks text into
 * lines that fit a box, using a width function and a line height. Break opportunities are spaces
 * and the gaps between Chinese characters; a word too long for a line is cut, and lines below the
 * box are dropped. The breaking rows use unit cells and a line height of 1, so the box width
 * counts cells and the box height counts lines.
 */
#include "caption_layout.h"
#include "form1_fixture.h"

#include <QTest>

using namespace tarvimo;

namespace {

// A face measured in cells: wide characters two units, all others one.
int unitCells(QChar c)
{
    return cellWidth(c, 2);
}

int cells24(QChar c)
{
    return cellWidth(c, 24);
}

int cells14(QChar c)
{
    return cellWidth(c, 14);
}

} // namespace

class CaptionLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void characterWidths_data()
    {
        QTest::addColumn<QChar>("character");
        QTest::addColumn<int>("width24");
        QTest::newRow("ideograph") << QChar(u'准') << 24;
        QTest::newRow("full-width colon") << QChar(u'：') << 24;
        // The ellipsis and middle dot count as wide here, as the row names say, because they take
        // two bytes in GB2312.
        QTest::newRow("ellipsis, two bytes in GB2312") << QChar(u'…') << 24;
        QTest::newRow("middle dot, two bytes in GB2312") << QChar(u'·') << 24;
        QTest::newRow("space") << QChar(u' ') << 12;
        QTest::newRow("Latin letter") << QChar(u'T') << 12;
        QTest::newRow("digit") << QChar(u'4') << 12;
        QTest::newRow("hyphen") << QChar(u'-') << 12;
    }

    void characterWidths()
    {
        QFETCH(QChar, character);
        QFETCH(int, width24);
        QCOMPARE(cellWidth(character, 24), width24);
        // A character is wide exactly when its width equals the pixel size.
        QCOMPARE(isWideCharacter(character), width24 == 24);
    }

    void lineHeightsFitTheBoxes()
    {
        // Five status lines inside the 137-px column, and no line lower than its characters.
        QCOMPARE(captionLineHeight(24), 27);
        for (const int pixelSize : {12, 14, 24}) {
            QVERIFY2(captionLineHeight(pixelSize) >= pixelSize,
                     qPrintable(QString::number(pixelSize)));
        }
        // The one-line captions keep their line inside their 17-px boxes.
        QVERIFY(captionLineHeight(12) <= 17);
        QVERIFY(captionLineHeight(14) <= 17);
    }

    void statusColumns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        for (const StatusColumn& state : statusStates()) {
            QTest::newRow(state.name) << state.text << state.lines;
        }
    }

    void statusColumns()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        // A box 41 px wide holds a single 24-px wide character, or one wide and one 12-px narrow
        // character (36 px), but not two wide ones (48 px).
        QCOMPARE(layoutCaption(text, cells24, 41, 137, captionLineHeight(24)), lines);
    }

    void breaking_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("boxWidth");
        QTest::addColumn<int>("boxHeight");
        QTest::addColumn<QStringList>("lines");
        // Unit cells, one unit of height per line.
        QTest::newRow("fits whole")
            << QStringLiteral("ab 中") << 5 << 9 << QStringList{QStringLiteral("ab 中")};
        QTest::newRow("empty text") << QString() << 5 << 9 << QStringList{};
        // "ab c" fills 4 cells, but the word "cde" does not fit, so the line ends after the space.
        // The space stays because it fit.
        QTest::newRow("words wrap after the last space that fits, which stays")
            << QStringLiteral("ab cde") << 4 << 9
            << QStringList{QStringLiteral("ab "), QStringLiteral("cde")};
        // "ab cd" fills all 5 cells; the following space would make 6, so it is dropped rather
        // than carried to the next line.
        QTest::newRow("the space that does not fit is dropped")
            << QStringLiteral("ab cd ef") << 5 << 9
            << QStringList{QStringLiteral("ab cd"), QStringLiteral("ef")};
        // Only the one space that overflows is dropped: "a  " fills 3 cells, and nothing removes
        // the spaces that fit.
        QTest::newRow("only one space is dropped")
            << QStringLiteral("a   b") << 3 << 9
            << QStringList{QStringLiteral("a  "), QStringLiteral("b")};
        QTest::newRow("Chinese breaks between any two characters")
            << QStringLiteral("中文字体") << 5 << 9
            << QStringList{QStringLiteral("中文"), QStringLiteral("字体")};
        // With no break inside it, "x中a中" is one 6-cell word, so it is cut as an overlong word:
        // "x中a" is 4 cells and the last 中 would make 6.
        QTest::newRow("no break between Chinese and Latin")
            << QStringLiteral("x中a中") << 4 << 9
            << QStringList{QStringLiteral("x中a"), QStringLiteral("中")};
        QTest::newRow("an overlong word is cut where it no longer fits")
            << QStringLiteral("abcdefg") << 3 << 9
            << QStringList{QStringLiteral("abc"), QStringLiteral("def"), QStringLiteral("g")};
        // "a b c " is 6 cells and "dd" would make 8. The break falls after the last space that
        // fits, not after the first one.
        QTest::newRow("back to the last break, not to the first")
            << QStringLiteral("a b c dd") << 7 << 9
            << QStringList{QStringLiteral("a b c "), QStringLiteral("dd")};
        // A 2-cell character in a 1-cell box cannot be cut, so each one gets a line of its own.
        QTest::newRow("a character wider than the box takes a line of its own")
            << QStringLiteral("中中") << 1 << 9
            << QStringList{QStringLiteral("中"), QStringLiteral("中")};
        // A height of 2 at 1 unit per line holds two lines, so the third 中 is dropped.
        QTest::newRow("lines below the box are cut")
            << QStringLiteral("中中中") << 2 << 2
            << QStringList{QStringLiteral("中"), QStringLiteral("中")};
        QTest::newRow("a box lower than one line shows nothing")
            << QStringLiteral("中") << 2 << 0 << QStringList{};
    }

    void breaking()
    {
        QFETCH(QString, text);
        QFETCH(int, boxWidth);
        QFETCH(int, boxHeight);
        QFETCH(QStringList, lines);
        // A line height of 1 makes boxHeight a count of lines.
        QCOMPARE(layoutCaption(text, unitCells, boxWidth, boxHeight, 1), lines);
    }

    void credits_data()
    {
        QTest::addColumn<QString>("credit");
        QTest::addColumn<int>("boxHeight");
        QTest::addColumn<QStringList>("lines");
        // 14-px cells in the 249-px credit box; its 17 px hold one 16-px line.
        const QString tooWide = QStringLiteral("Tarvimo 项目组 联系电话：400-000-0000");
        QTest::newRow("a credit that fits stays on one line")
            << QStringLiteral("Tarvimo 项目组 电话：400-000-0000") << 17
            << QStringList{QStringLiteral("Tarvimo 项目组 电话：400-000-0000")};
        // In 14-px cells, "Tarvimo 项目组 联系电话" takes 49+7+42+7+56 = 161 px. "：400-000-0000" has no
        // break inside and takes 14+84 = 98 px, and 259 px would overflow the 249-px box, so the
        // break falls before the colon. In the shorter credit, dropping 联系 saves 28 px and the
        // whole line is 231 px.
        QTest::newRow("a wider credit wraps between its last two Chinese characters that fit")
            << tooWide << 40
            << QStringList{QStringLiteral("Tarvimo 项目组 联系电话"),
                           QStringLiteral("：400-000-0000")};
        QTest::newRow("and its second line falls below the box")
            << tooWide << 17 << QStringList{QStringLiteral("Tarvimo 项目组 联系电话")};
    }

    void credits()
    {
        QFETCH(QString, credit);
        QFETCH(int, boxHeight);
        QFETCH(QStringList, lines);
        QCOMPARE(layoutCaption(credit, cells14, 249, boxHeight, captionLineHeight(14)), lines);
    }
};

// Only a QCoreApplication is made; the tests measure through the width functions, not through
// fonts.
QTEST_GUILESS_MAIN(CaptionLayoutTest)
#include "caption_layout_test.moc"
