#include "app_setup.h"

#include "window_pictures.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

namespace tarvimo {

QString applicationTitle()
{
    return QStringLiteral("Tarvimo");
}

void useUtf8Characters()
{
    // As Qt asks: every category at once, which fails whole when the system lacks any of them.
    if (std::setlocale(LC_ALL, "") == nullptr) {
        // Qt would fall back to C for every category; C.UTF-8 is that, with UTF-8 characters.
        setenv("LC_ALL", "C.UTF-8", 1);
        return;
    }
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
        return;
    }
    // LC_ALL would outweigh LC_CTYPE: each other category keeps its value by name instead.
    if (const char* set = std::getenv("LC_ALL"); set != nullptr && *set != '\0') {
        const std::string all = set;
        for (const char* category :
             {"LC_ADDRESS", "LC_COLLATE", "LC_IDENTIFICATION", "LC_MEASUREMENT", "LC_MESSAGES",
              "LC_MONETARY", "LC_NAME", "LC_NUMERIC", "LC_PAPER", "LC_TELEPHONE", "LC_TIME"}) {
            setenv(category, all.c_str(), 1);
        }
        unsetenv("LC_ALL");
    }
    setenv("LC_CTYPE", "C.UTF-8", 1);
}

bool setUpApplication(QApplication& app)
{
    QApplication::setApplicationName(applicationTitle());
    QApplication::setApplicationDisplayName(applicationTitle());
    QApplication::setApplicationVersion(QStringLiteral(TARVIMO_DISPLAY_VERSION));
    // The desktop matches the window to tarvimo.desktop (its menu entry and icon) by this name,
    // which Wayland sends as the app id; by default Qt would send the executable's file name.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvimo"));
    QApplication::setWindowIcon(booksIcon());

    // The interface has no language but Chinese, whatever the user's own locale.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto* qtTexts = new QTranslator(&app);
    if (!qtTexts->load(QStringLiteral("qtbase_zh_CN"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QApplication::installTranslator(qtTexts)) {
        return false;
    }
    // Installed last, so asked first; it only holds what Qt's translation lacks.
    auto* missingTexts = new QTranslator(&app);
    return missingTexts->load(QStringLiteral(":/i18n/tarvimo_zh_CN.qm")) &&
           QApplication::installTranslator(missingTexts);
}

} // namespace tarvimo
