#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace tarvimo {

// True for a character that a Chinese face draws one full cell wide: ideographs, full-width
// forms and the punctuation and letters that the GB2312 set draws at that width.
bool isWideCharacter(QChar c);

// Width in pixels of c in a Chinese face of the given pixel size: the whole cell for a wide
// character, half of it for any other.
int cellWidth(QChar c, int pixelSize);

// Distance in pixels from one line to the next in a Chinese face of the given pixel size.
int captionLineHeight(int pixelSize);

// Breaks text into lines no wider than boxWidth (each character measured by widthOf) and
// returns those lines that lie wholly inside a box boxHeight high, each line lineHeight high.
QStringList layoutCaption(const QString& text, const std::function<int(QChar)>& widthOf,
                          int boxWidth, int boxHeight, int lineHeight);

} // namespace tarvimo
