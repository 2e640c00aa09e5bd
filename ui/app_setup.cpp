#include "app_setup.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tarvimo {

QString applicationTitle()
{
    return QStringLiteral("Tarvimo");
}

bool setUpApplication(QApplication& app)
{
    QApplication::setApplicationName(applicationTitle());
    QApplication::setApplicationDisplayName(applicationTitle());
    QApplication::setApplicationVersion(QStringLiteral(TARVIMO_DISPLAY_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarvimo.png")));

    // The interface has no language but Chinese, whatever the user's own locale.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    return QApplication::installTranslator(translator);
}

} // namespace tarvimo
