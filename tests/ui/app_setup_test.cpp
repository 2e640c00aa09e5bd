#include "app_setup.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QTest>

using namespace tarvimo;

class AppSetupTest : public QObject {
    Q_OBJECT

private slots:
    void namesVersionIconAndLanguage()
    {
        QVERIFY(setUpApplication(*qApp));
        QCOMPARE(QApplication::applicationName(), QStringLiteral("Tarvimo"));
        QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Tarvimo"));
        QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.00"));
        // Whatever the executable is called: Wayland's app id, the desktop entry's file name.
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("tarvimo"));
        QCOMPARE(applicationTitle(), QStringLiteral("Tarvimo"));
        QCOMPARE(QApplication::windowIcon().pixmap(48, 48).size(), QSize(48, 48));
        QCOMPARE(QLocale().language(), QLocale::Chinese);
        QCOMPARE(QLocale().territory(), QLocale::China);
        // Qt's own texts now read in Chinese, also those its translation lacks.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "Folder",
                                             "All other platforms"),
                 QStringLiteral("文件夹"));
    }
};

QTEST_MAIN(AppSetupTest)
#include "app_setup_test.moc"
