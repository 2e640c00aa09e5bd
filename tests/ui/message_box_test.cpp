/*
 * Checks that showMessage puts up exactly one modal message box titled Tarvimo, with the given
 * text and icon and a single OK button captioned in Chinese. A ModalAnswerer records the box and
 * presses OK from inside the box's event loop.
 */
#include "form1_fixture.h"
#include "message_box.h"
#include "modal_answerer.h"

#include <QTest>

using namespace tarvimo;

class MessageBoxTest : public AppFixture {
    Q_OBJECT

private slots:
    void showsModalBoxWithOneOkButton_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");
        // Two rows cover the icons in use: an information box that asks for a number, and a
        // warning that a file could not be written.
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
        ModalAnswerer answerer;
        showMessage(&window, text, QMessageBox::Icon(icon));
        QCOMPARE(answerer.unexpected, QStringList());
        QCOMPARE(answerer.boxes.size(), 1);
        const SeenBox& box = answerer.boxes.constFirst();
        QCOMPARE(box.title, QStringLiteral("Tarvimo"));
        QCOMPARE(box.text, text);
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.buttons, 1);
        QCOMPARE(box.okText, QStringLiteral("确定"));
        QVERIFY(box.modal);
    }
};

QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
