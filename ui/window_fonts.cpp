/*
 * Builds the family lists for each Chinese face, its own names first and then installed or common
 * substitutes, and makes fonts from them. chineseFont sets the whole list, so Qt uses the first
 * installed family in the list's order.
 */
#include "window_fonts.h"

#include <QFontDatabase>

namespace tarvimo {

namespace {

const QStringList& songSubstitutes()
{
    static const QStringList families{QStringLiteral("Noto Serif CJK SC"),
                                      QStringLiteral("AR PL UMing CN")};
    return families;
}

const QStringList& heiSubstitutes()
{
    static const QStringList families{QStringLiteral("Noto Sans CJK SC"),
                                      QStringLiteral("WenQuanYi Zen Hei")};
    return families;
}

// Rounded faces are found by name among those that cover Simplified Chinese, as no one such
// face can be counted on to be installed.
QStringList installedRoundedFaces()
{
    QStringList rounded;
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    // Matches "Rounded" in any case, or the simplified or traditional character for round.
    for (const QString& family : chinese) {
        if (family.contains(QStringLiteral("Rounded"), Qt::CaseInsensitive) ||
            family.contains(QStringLiteral("圆")) || family.contains(QStringLiteral("圓"))) {
            rounded.append(family);
        }
    }
    return rounded;
}

} // namespace

QStringList familiesFor(ChineseFace face)
{
    switch (face) {
    case ChineseFace::Song:
        return QStringList{QStringLiteral("宋体"), QStringLiteral("SimSun")} + songSubstitutes();
    case ChineseFace::YouYuan:
        return QStringList{QStringLiteral("幼圆"), QStringLiteral("YouYuan")} +
               installedRoundedFaces() + heiSubstitutes();
    case ChineseFace::Hei:
        return QStringList{QStringLiteral("黑体"), QStringLiteral("SimHei")} + heiSubstitutes();
    }
    // Reached only with a value outside the three the switch handles.
    return {};
}

QFont chineseFont(ChineseFace face, int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setFamilies(familiesFor(face));
    // The hint leads Qt to a serif or sans face when no listed family is installed.
    font.setStyleHint(face == ChineseFace::Song ? QFont::Serif : QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    // QFont() starts from the application's default font, so these are cleared rather than taken
    // from it.
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QFont windowFont()
{
    return chineseFont(ChineseFace::Song, 12, QFont::Normal);
}

} // namespace tarvimo
