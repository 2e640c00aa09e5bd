#include "app_setup.h"
#include "message_box.h"
#include "modal_driver.h"

#include <QAbstractButton>
#include <QTest>

using namespace tarvimo;

class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(setUpApplication(*qApp)); }

    void showsModalBoxWithOneOkButton_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");
        QTest::newRow("a refusal")
            << int(QMessageBox::Information) << QStringLiteral("请输入数字！");
        QTest::newRow("a failure") << int(QMessageBox::Warning) << QStringLiteral("无法写入文件。");
    }

    void showsModalBoxWithOneOkButton()
    {
        QFETCH(int, icon);
        QFETCH(QString, text);
        QWidget window;
        window.show();
        bool shown = false;
        QString title;
        QString shownText;
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        QList<QAbstractButton*> buttons;
        QString okText;
        bool modal = false;
        whenModalShows<QMessageBox>(
            [&](QMessageBox* box) {
                title = box->windowTitle();
                shownText = box->text();
                shownIcon = box->icon();
                buttons = box->buttons();
                modal = box->isModal();
                if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                    okText = ok->text();
                    ok->click();
                }
            },
            &shown);
        showMessage(&window, text, QMessageBox::Icon(icon));
        QVERIFY(shown);
        QCOMPARE(title, QStringLiteral("Tarvimo"));
        QCOMPARE(shownText, text);
        QCOMPARE(int(shownIcon), icon);
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(okText, QStringLiteral("确定"));
        QVERIFY(modal);
    }
};

QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
