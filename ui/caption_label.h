#pragma once

#include <QColor>
#include <QLabel>
#include <QStringList>

namespace tarvimo {

// A label drawn straight onto its window's picture: no background, no border, its caption
// broken into lines inside its fixed box as the classic Chinese faces would break it.
// It takes neither the focus nor the mouse, so whatever lies above or below it gets them.
// Screen readers find it as a label carrying its caption, tied to the box it names (its buddy).
class CaptionLabel : public QLabel {
    Q_OBJECT

public:
    explicit CaptionLabel(QWidget* parent = nullptr);

    // The caption as last set.
    QString caption() const { return text(); }

    // Replaces the caption; it shows when the window next paints, and screen readers are told
    // at once.
    void setCaption(const QString& caption);

    // Whether the label is the window's status display, its blanks only there to stack its
    // characters into a column.
    bool readsAsStatus() const { return m_readsAsStatus; }

    // Makes the label the window's status display for screen readers, which then read its
    // caption without the blanks.
    void setReadsAsStatus(bool status);

    // What a screen reader says for the label: the caption, for a status display without its
    // blanks.
    QString spokenText() const;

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

    bool m_readsAsStatus = false;
};

} // namespace tarvimo
