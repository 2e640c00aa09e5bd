/*
 * Checks two things. First, setUpApplication sets a QApplication's names, version, desktop file
 * name, icon and a Chinese (China) default locale, with Qt's own strings in Chinese. Second,
 * useUtf8Characters rewrites the locale environment variables so that the C library's character
 * set comes out as UTF-8. The second test is driven by data rows: each row sets four variables,
 * calls useUtf8Characters and reads them back, then loads the locale from the environment and asks
 * for its codeset. The variables are saved first and put back before any comparison, so a failing
 * row leaves the environment as it found it.
 */
#include "app_setup.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QTest>
#include <clocale>
#include <langinfo.h>

using namespace tarvimo;

// Both slots work on the one qApp, so the locale and names set by the first slot stay in place for
// the second.
class AppSetupTest : public QObject {
    Q_OBJECT

private slots:
    void namesVersionIconAndLanguage()
    {
        // Everything after this depends on the call having run, so a false result stops the slot
        // here.
        QVERIFY(setUpApplication(*qApp));
        QCOMPARE(QApplication::applicationName(), QStringLiteral("Tarvimo"));
        QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Tarvimo"));
        QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.00"));
        // Whatever the executable is called: Wayland's app id, the desktop entry's file name.
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("tarvimo"));
        QCOMPARE(applicationTitle(), QStringLiteral("Tarvimo"));
        // Asking for a 48×48 pixmap checks that the icon has an image at that size; an empty icon
        // would give a null pixmap whose size does not match.
        QCOMPARE(QApplication::windowIcon().pixmap(48, 48).size(), QSize(48, 48));
        // QLocale() with no argument is the default locale, so this checks what setUpApplication
        // installed, not the system's locale.
        QCOMPARE(QLocale().language(), QLocale::Chinese);
        QCOMPARE(QLocale().territory(), QLocale::China);
        // Qt's own texts now read in Chinese, also those its translation lacks.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        // The third argument is the disambiguation; the source text, context and disambiguation
        // together must match for the Chinese text to come back.
        QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "Folder",
                                             "All other platforms"),
                 QStringLiteral("文件夹"));
    }

    // The locale variables before, and after: LC_ALL, LANG, LC_CTYPE and LC_MESSAGES, the last
    // standing for every category but the characters; "-" is unset.
    void utf8CharactersWhateverTheLocale_data()
    {
        QTest::addColumn<QByteArrayList>("before");
        QTest::addColumn<QByteArrayList>("after");
        // The four columns follow the order of names below. With nothing set, only LC_CTYPE is
        // added, as C.UTF-8.
        QTest::newRow("none, as on a minimal system")
            << QByteArrayList{"-", "-", "-", "-"} << QByteArrayList{"-", "-", "C.UTF-8", "-"};
        QTest::newRow("C") << QByteArrayList{"-", "C", "-", "-"}
                           << QByteArrayList{"-", "C", "C.UTF-8", "-"};
        QTest::newRow("UTF-8 already")
            << QByteArrayList{"-", "C.UTF-8", "-", "-"} << QByteArrayList{"-", "C.UTF-8", "-", "-"};
        QTest::newRow("UTF-8 characters alone") << QByteArrayList{"-", "POSIX", "C.UTF-8", "-"}
                                                << QByteArrayList{"-", "POSIX", "C.UTF-8", "-"};
        // LC_ALL would override LC_CTYPE, so it is removed and its value moves to LC_MESSAGES,
        // keeping it for the other categories.
        QTest::newRow("LC_ALL outweighs a UTF-8 LANG")
            << QByteArrayList{"POSIX", "C.UTF-8", "-", "-"}
            << QByteArrayList{"-", "C.UTF-8", "C.UTF-8", "POSIX"};
        QTest::newRow("LC_ALL outweighs a category")
            << QByteArrayList{"C", "-", "-", "C.UTF-8"} << QByteArrayList{"-", "-", "C.UTF-8", "C"};
        // A locale that cannot be loaded is overridden as a whole: LC_ALL becomes C.UTF-8 and the
        // other variables are left as they were.
        QTest::newRow("a LANG the system lacks")
            << QByteArrayList{"-", "xx_YY.UTF-8", "-", "-"}
            << QByteArrayList{"C.UTF-8", "xx_YY.UTF-8", "-", "-"};
        QTest::newRow("an LC_ALL the system lacks") << QByteArrayList{"xx_YY.UTF-8", "-", "-", "-"}
                                                    << QByteArrayList{"C.UTF-8", "-", "-", "-"};
        QTest::newRow("one category the system lacks")
            << QByteArrayList{"-", "C.UTF-8", "-", "xx_YY.UTF-8"}
            << QByteArrayList{"C.UTF-8", "C.UTF-8", "-", "xx_YY.UTF-8"};
    }

    void utf8CharactersWhateverTheLocale()
    {
        QFETCH(QByteArrayList, before);
        QFETCH(QByteArrayList, after);
        const QByteArrayList names{"LC_ALL", "LANG", "LC_CTYPE", "LC_MESSAGES"};
        const auto read = [&] {
            QByteArrayList values;
            for (const QByteArray& name : names) {
                // "-" marks an unset variable, so an unset variable and one set to an empty value
                // compare as different.
                values.append(qEnvironmentVariableIsSet(name) ? qgetenv(name) : "-");
            }
            return values;
        };
        const auto set = [&](const QByteArrayList& values) {
            for (qsizetype i = 0; i < names.size(); ++i) {
                if (values.at(i) == "-") {
                    qunsetenv(names.at(i));
                } else {
                    qputenv(names.at(i), values.at(i));
                }
            }
        };
        // The test runner's own values, put back once the locale has been read.
        const QByteArrayList kept = read();
        set(before);
        useUtf8Characters();
        const QByteArrayList now = read();
        // As Qt takes the locale from the environment: every category at once.
        const bool taken = std::setlocale(LC_ALL, "") != nullptr;
        const QByteArray characters = nl_langinfo(CODESET);
        set(kept);
        // This loads the process locale again from the restored variables, undoing the one loaded
        // for this row.
        QVERIFY(std::setlocale(LC_ALL, "") != nullptr);
        QCOMPARE(now, after);
        QVERIFY(taken);
        QCOMPARE(characters, QByteArray("UTF-8"));
    }
};

// QTEST_MAIN creates a QApplication, which the first slot needs through qApp.
QTEST_MAIN(AppSetupTest)
#include "app_setup_test.moc"
