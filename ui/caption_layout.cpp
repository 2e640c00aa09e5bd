#include "caption_layout.h"

#include <functional>
#include <unicode/uchar.h>

namespace tarvimo {

namespace {

// A line may end after a space, or between two wide characters; nowhere else by choice.
bool mayBreakBefore(const QString& text, qsizetype position)
{
    const QChar before = text.at(position - 1);
    return before == u' ' || (isWideCharacter(before) && isWideCharacter(text.at(position)));
}

} // namespace

bool isWideCharacter(QChar c)
{
    // Ambiguous characters count as wide: the Chinese faces draw them with two-byte cells.
    switch (u_getIntPropertyValue(c.unicode(), UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH:
    case U_EA_AMBIGUOUS:
        return true;
    default:
        return false;
    }
}

int cellWidth(QChar c, int pixelSize)
{
    return isWideCharacter(c) ? pixelSize : pixelSize / 2;
}

int captionLineHeight(int pixelSize)
{
    // The classic Chinese faces leave an eighth of the cell between lines, so that five lines
    // of 24-px characters fit the 137-px status column; the substitute faces' own line spacing
    // is half an em larger and would push the last line out of it.
    return (pixelSize * 9 + 4) / 8;
}

QStringList layoutCaption(const QString& text, const std::function<int(QChar)>& widthOf,
                          int boxWidth, int boxHeight, int lineHeight)
{
    QStringList lines;
    if (lineHeight <= 0) {
        return lines;
    }
    const qsizetype maxLines = boxHeight / lineHeight;
    const qsizetype length = text.size();
    qsizetype start = 0;
    while (start < length && lines.size() < maxLines) {
        // The first character that no longer fits on this line, or the end of the text.
        qsizetype overflow = start;
        int width = 0;
        while (overflow < length && width + widthOf(text.at(overflow)) <= boxWidth) {
            width += widthOf(text.at(overflow));
            ++overflow;
        }
        if (overflow == length) {
            lines.append(text.mid(start));
            break;
        }
        if (overflow == start) {
            // Not even one character fits: it takes a line of its own and is cut at the edge.
            lines.append(text.mid(start, 1));
            start += 1;
            continue;
        }
        if (text.at(overflow) == u' ') {
            // The space that does not fit is dropped; the next line starts after it.
            lines.append(text.mid(start, overflow - start));
            start = overflow + 1;
            continue;
        }
        qsizetype end = overflow;
        while (end > start && !mayBreakBefore(text, end)) {
            --end;
        }
        if (end == start) {
            // A word wider than the box is cut where it no longer fits.
            end = overflow;
        }
        lines.append(text.mid(start, end - start));
        start = end;
    }
    return lines;
}

} // namespace tarvimo
