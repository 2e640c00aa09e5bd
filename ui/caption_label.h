#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

namespace tarvimo {

// A label drawn straight onto its window's picture: no background, no border, its caption
// broken into lines inside its fixed box as the classic Chinese faces would break it.
// It takes neither the focus nor the mouse, so whatever lies above or below it gets them.
class CaptionLabel : public QWidget {
    Q_OBJECT

public:
    explicit CaptionLabel(QWidget* parent = nullptr);

    // The caption as last set.
    QString caption() const { return m_caption; }

    // Replaces the caption; it shows when the window next paints.
    void setCaption(const QString& caption);

    // The colour the caption is drawn in.
    QColor textColor() const;

    // Draws the caption in the given colour from now on.
    void setTextColor(const QColor& color);

    // Draws the caption in the palette's colour of the given role, following the system's.
    void setTextRole(QPalette::ColorRole role);

    // The lines of the caption that the box shows, top to bottom.
    QStringList visibleLines() const;

    // Distance in pixels from the top of one line to the top of the next.
    int lineHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int cellSize() const;

    QString m_caption;
};

} // namespace tarvimo
