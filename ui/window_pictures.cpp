#include "window_pictures.h"

#include <QFileInfo>
#include <QtMath>

namespace tarvimo {

namespace {

QString doubleDensityName(const QString& fileName)
{
    const QFileInfo file(fileName);
    return file.path() + u'/' + file.completeBaseName() + QStringLiteral("@2x.") + file.suffix();
}

} // namespace

QList<int> iconSizes()
{
    return {16, 22, 24, 32, 48, 64, 128, 256};
}

QIcon booksIcon()
{
    QIcon icon;
    for (const int size : iconSizes()) {
        // The 48-px icon is the window's own; the others are drawn from the same books.
        icon.addFile(size == 48 ? QStringLiteral(":/tarvimo.png")
                                : QStringLiteral(":/icons/tarvimo-%1.png").arg(size),
                     QSize(size, size));
    }
    return icon;
}

DensePicture::DensePicture(const QString& fileName)
    // Qt reads a ratio of 2 from the "@2x" in the name.
    : m_plain(fileName), m_double(doubleDensityName(fileName))
{
}

QPixmap DensePicture::forRatio(qreal ratio) const
{
    // Qt's own choice between the two files (QIcon) is made once, for the ratio the screens
    // have when the picture is loaded; the window's ratio changes with the screen it is on.
    if (ratio <= 1.0 || m_double.isNull()) {
        return m_plain;
    }
    if (ratio == m_double.devicePixelRatio()) {
        return m_double;
    }
    const QSize pixels(qCeil(m_plain.width() * ratio), qCeil(m_plain.height() * ratio));
    if (m_resized.size() != pixels || m_resized.devicePixelRatio() != ratio) {
        m_resized = m_double.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_resized.setDevicePixelRatio(ratio);
    }
    return m_resized;
}

} // namespace tarvimo
