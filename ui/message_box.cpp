#include "message_box.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tarvimo {

namespace {

// The room the text may take: half the screen's height, and a little less than the width at
// which the box starts wrapping, so that the box, its icon and its button stay on the screen.
QSize textRoom(const QWidget* window)
{
    const QScreen* screen = window != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    const QSize available = screen->availableGeometry().size();
    return {qMin(available.width() / 2, 500) * 3 / 4, available.height() / 2};
}

bool fits(const QFontMetrics& metrics, const QString& text, QSize room)
{
    const QRect needed = metrics.boundingRect(QRect(QPoint(0, 0), room), Qt::TextWordWrap, text);
    return needed.width() <= room.width() && needed.height() <= room.height();
}

// The text with its middle replaced by "…", keeping about kept characters of its two ends and
// never half of a surrogate pair.
QString elided(const QString& text, qsizetype kept)
{
    qsizetype head = (kept + 1) / 2;
    qsizetype tail = kept - head;
    if (head > 0 && text.at(head - 1).isHighSurrogate() && text.at(head).isLowSurrogate()) {
        --head;
    }
    const qsizetype tailStart = text.size() - tail;
    if (tail > 0 && text.at(tailStart).isLowSurrogate() &&
        text.at(tailStart - 1).isHighSurrogate()) {
        --tail;
    }
    return text.left(head) + QChar(u'…') + text.right(tail);
}

// A text too large for the screen loses its middle, which for a failure is the inside of a
// long path: the operation before it and the reason after it stay readable, and the box's
// button stays within reach.
QString fitted(const QString& text, const QFontMetrics& metrics, QSize room)
{
    if (fits(metrics, text, room)) {
        return text;
    }
    qsizetype fitting = 0;
    qsizetype tooMany = text.size();
    while (tooMany - fitting > 1) {
        const qsizetype kept = fitting + (tooMany - fitting) / 2;
        if (fits(metrics, elided(text, kept), room)) {
            fitting = kept;
        } else {
            tooMany = kept;
        }
    }
    return elided(text, fitting);
}

} // namespace

void showMessage(QWidget* window, const QString& text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), QString(), QMessageBox::Ok,
                    window);
    // Paths may hold "<" and "&": read as markup they would show other characters.
    box.setTextFormat(Qt::PlainText);
    box.setText(fitted(text, box.fontMetrics(), textRoom(window)));
    box.exec();
}

} // namespace tarvimo
