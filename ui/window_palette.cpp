#include "window_palette.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QWidget>
#include <QtGlobal>
#include <utility>

namespace tarvimo {

namespace {

// Text and the ground it stands on, for each kind of control.
constexpr std::pair<QPalette::ColorRole, QPalette::ColorRole> textOnGround[] = {
    {QPalette::WindowText, QPalette::Window},
    {QPalette::Text, QPalette::Base},
    {QPalette::ButtonText, QPalette::Button},
};

// Fusion's colours on a light desktop. Qt 6.4 hands out Fusion's dark palette wherever the
// desktop asks for dark, so a window that must stay light builds the light one as Fusion does.
QPalette fusionLightPalette()
{
    const QColor window(239, 239, 239);
    const QColor mid = window.darker(130);
    const QColor dark = window.darker(150);
    QPalette palette(Qt::black, window, window.lighter(150), dark, mid, Qt::black, Qt::white);
    palette.setBrush(QPalette::Midlight, mid.lighter(110));
    palette.setBrush(QPalette::Button, window);
    palette.setBrush(QPalette::Shadow, dark.darker(135));
    palette.setBrush(QPalette::Highlight, QColor(48, 140, 198));
    palette.setBrush(QPalette::HighlightedText, Qt::white);
    palette.setBrush(QPalette::Link, QColor(0, 0, 255));
    QColor placeholder(Qt::black);
    placeholder.setAlpha(128);
    palette.setBrush(QPalette::PlaceholderText, placeholder);
    const QColor disabledText(190, 190, 190);
    for (const QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        palette.setBrush(QPalette::Disabled, role, disabledText);
    }
    palette.setBrush(QPalette::Disabled, QPalette::Base, window);
    palette.setBrush(QPalette::Disabled, QPalette::Dark, QColor(209, 209, 209).darker(110));
    palette.setBrush(QPalette::Disabled, QPalette::Shadow, dark.darker(135).lighter(150));
    palette.setBrush(QPalette::Disabled, QPalette::Highlight, QColor(145, 145, 145));
    palette.setBrush(QPalette::Inactive, QPalette::Highlight, QColor(48, 140, 198));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // Newer Qt draws checked boxes, sliders and progress in the accent colour, which Fusion
    // takes from the highlight; left unset it would be black.
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Accent, palette.brush(group, QPalette::Highlight));
    }
#endif
    return palette;
}

} // namespace

bool isLightPalette(const QPalette& palette)
{
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (const auto& [text, ground] : textOnGround) {
            if (qGray(palette.color(group, text).rgb()) >=
                qGray(palette.color(group, ground).rgb())) {
                return false;
            }
        }
    }
    return true;
}

QPalette lightPalette(const QPalette& desktop, const QStyle& style)
{
    if (isLightPalette(desktop)) {
        return desktop;
    }
    QPalette styles = style.standardPalette();
    if (isLightPalette(styles)) {
        return styles;
    }
    return fusionLightPalette();
}

bool drawsReadableButtons(const QStyle& style, const QPalette& palette)
{
    QImage face(48, 24, QImage::Format_RGB32);
    face.fill(palette.color(QPalette::Window));
    QStyleOptionButton button;
    button.rect = face.rect();
    button.palette = palette;
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    QPainter painter(&face);
    style.drawControl(QStyle::CE_PushButtonBevel, &button, &painter);
    painter.end();
    return qGray(face.pixel(face.rect().center())) -
               qGray(palette.color(QPalette::ButtonText).rgb()) >=
           128;
}

LightLook::LightLook(QWidget* window) : QObject(window), m_window(window)
{
    apply();
    window->installEventFilter(this);
}

bool LightLook::eventFilter(QObject* watched, QEvent* event)
{
    // A window in the desktop's colours learns of their change as a change of its own; one in
    // colours of its own is told of the desktop's, where Qt tells it. Colours that others give
    // the window on purpose stay.
    const bool desktopChanged =
        event->type() == QEvent::ApplicationPaletteChange ||
        (event->type() == QEvent::PaletteChange && !m_window->testAttribute(Qt::WA_SetPalette));
    if (watched == m_window && desktopChanged && !m_applying) {
        apply();
    }
    return QObject::eventFilter(watched, event);
}

void LightLook::apply()
{
    m_applying = true;
    // Back to the desktop's colours first, to see whether they are light; a window whose
    // colours are the desktop's own then follows every later change of them.
    m_window->setPalette(QPalette());
    const QPalette desktop = m_window->palette();
    if (!isLightPalette(desktop)) {
        if (!drawsReadableButtons(*m_window->style(), lightPalette(desktop, *m_window->style()))) {
            useFusion();
        }
        m_window->setPalette(lightPalette(desktop, *m_window->style()));
    }
    m_applying = false;
}

void LightLook::useFusion()
{
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (fusion == nullptr) {
        return;
    }
    fusion->setParent(this);
    m_window->setStyle(fusion);
    // Qt hands a widget's style on to no control, neither present nor later.
    for (QWidget* control : m_window->findChildren<QWidget*>()) {
        if (!control->isWindow()) {
            control->setStyle(fusion);
        }
    }
}

} // namespace tarvimo
