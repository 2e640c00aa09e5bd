#pragma once

#include <QObject>
#include <QPalette>

class QStyle;
class QWidget;

namespace tarvimo {

// Whether the palette writes dark on light wherever a control shows text: on the window, in
// the boxes and lists, and on the buttons.
bool isLightPalette(const QPalette& palette);

// The colours for a window drawn on a light picture: the desktop's own where they are light,
// so that a light desktop keeps every colour it gives; else the style's own light colours;
// else, for a style that only knows dark ones, those of Qt's Fusion style on a light desktop.
QPalette lightPalette(const QPalette& desktop, const QStyle& style);

// Whether the style draws a push button in the palette with its text readable on its face:
// the face at least half the grey scale lighter than the button text. A style made for dark
// desktops only draws its faces dark whatever the palette says.
bool drawsReadableButtons(const QStyle& style, const QPalette& palette);

// Keeps a window that is drawn on a light picture, and its controls, in the colours a light
// desktop gives it, whatever the desktop's theme, also when the theme turns dark while it runs.
// Where the window's style draws its buttons dark even in light colours, the window and the
// controls it then holds are drawn by Qt's Fusion style instead. Dialogs and message boxes are
// windows of their own and keep the desktop's look. Lives as long as the window.
class LightLook : public QObject {
    Q_OBJECT

public:
    explicit LightLook(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    void useFusion();

    QWidget* m_window;
    bool m_applying = false;
};

} // namespace tarvimo
