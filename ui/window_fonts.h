#pragma once

#include <QFont>
#include <QStringList>

namespace tarvimo {

// The three Chinese faces the window was drawn with.
enum class ChineseFace {
    Song,    // 宋体: the window's own face and the captions'
    YouYuan, // 幼圆: the rounded face of the status column
    Hei,     // 黑体: the credit line's face
};

// The families asked for, in order: the face by its own names, then installed faces of its kind.
QStringList familiesFor(ChineseFace face);

// A font of the face at the given pixel size and weight (QFont::Normal or QFont::Bold).
QFont chineseFont(ChineseFace face, int pixelSize, QFont::Weight weight);

// The window's font, used by every control without a font of its own: 宋体, 12 px, regular.
QFont windowFont();

} // namespace tarvimo
