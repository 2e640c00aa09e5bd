#include "app_setup.h"
#include "form1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Without Qt's Chinese texts the buttons of the dialogs read English; the tool still works.
    tarvimo::setUpApplication(app);
    tarvimo::Form1 window;
    window.load();
    // Closing the window, the only one, ends the loop.
    return QApplication::exec();
}
