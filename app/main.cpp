#include "app_setup.h"
#include "form1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    tarvimo::setUpApplication(app);
    tarvimo::Form1 window;
    window.show();
    return QApplication::exec();
}
