#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

namespace tarvimo {

// The sizes in pixels at which the books icon is drawn: those the desktop's icon theme holds.
QList<int> iconSizes();

// The books icon at every size it is drawn in, for the title bar, the task bar and the
// window switcher, each of which asks for a size of its own.
QIcon booksIcon();

// A picture drawn for one and for two device pixels per window pixel: fileName and, beside it,
// the same name with "@2x" before the extension, as Qt names pictures for high densities.
class DensePicture {
public:
    explicit DensePicture(const QString& fileName);

    // The picture for a device of ratio device pixels per window pixel, ratio already set on
    // it: at 1 or less the plain picture as drawn, at 2 the "@2x" one as drawn, at any other
    // ratio the "@2x" one smoothly resized to the device's pixels. Kept until another ratio
    // is asked for.
    QPixmap forRatio(qreal ratio) const;

private:
    QPixmap m_plain;
    QPixmap m_double;
    mutable QPixmap m_resized;
};

} // namespace tarvimo
