#include "caption_label.h"

#include "caption_layout.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

namespace tarvimo {

CaptionLabel::CaptionLabel(QWidget* parent) : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    // A caption is never markup, and never an access key.
    setTextFormat(Qt::PlainText);
}

void CaptionLabel::setCaption(const QString& caption)
{
    // QLabel repaints the label and raises the accessible name's change.
    setText(caption);
}

void CaptionLabel::setReadsAsStatus(bool status)
{
    m_readsAsStatus = status;
}

QString CaptionLabel::spokenText() const
{
    QString spoken = caption();
    if (m_readsAsStatus) {
        spoken.remove(u' ');
    }
    return spoken;
}

QColor CaptionLabel::textColor() const
{
    return palette().color(foregroundRole());
}

void CaptionLabel::setTextColor(const QColor& color)
{
    QPalette own = palette();
    own.setColor(QPalette::WindowText, color);
    setPalette(own);
    setForegroundRole(QPalette::WindowText);
    update();
}

void CaptionLabel::setTextRole(QPalette::ColorRole role)
{
    setForegroundRole(role);
    update();
}

int CaptionLabel::cellSize() const
{
    const int asked = font().pixelSize();
    return asked > 0 ? asked : QFontInfo(font()).pixelSize();
}

int CaptionLabel::lineHeight() const
{
    return captionLineHeight(cellSize());
}

QStringList CaptionLabel::visibleLines() const
{
    // Measured by cells rather than by the substitute face's own advances, so the lines and
    // the status column come out as the window was designed whichever face draws them.
    const int cell = cellSize();
    return layoutCaption(
        caption(), [cell](QChar c) { return cellWidth(c, cell); }, width(), height(), lineHeight());
}

void CaptionLabel::paintEvent(QPaintEvent* /*event*/)
{
    const QStringList lines = visibleLines();
    if (lines.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(textColor());
    // The baseline splits the line as the face splits its own height between ascent and
    // descent, so the glyphs sit inside their line however tall the face's line spacing is.
    const QFontMetrics metrics(font());
    const int step = lineHeight();
    const int baseline =
        qRound(double(step) * metrics.ascent() / double(metrics.ascent() + metrics.descent()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        painter.drawText(QPoint(0, int(i) * step + baseline), lines.at(i));
    }
}

} // namespace tarvimo
