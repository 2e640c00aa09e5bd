#include "app_setup.h"
#include "end_signals.h"
#include "form1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    tarvimo::useUtf8Characters();
    QApplication app(argc, argv);
    // Without Qt's Chinese texts the buttons of the dialogs read English; the tool still works.
    tarvimo::setUpApplication(app);
    tarvimo::Form1 window;
    // A logout, kill or Ctrl+C ends the program as closing the window does, a job stopped
    // first (the window then closes itself once it has); a message box still open must not
    // keep the loop going.
    tarvimo::EndSignals endSignals;
    QObject::connect(&endSignals, &tarvimo::EndSignals::received, &window, &QWidget::close);
    QObject::connect(&window, &tarvimo::Form1::closed, &app, [] { QApplication::quit(); });
    window.load();
    // Closing the window ends the loop, once a job it was closed during has stopped.
    return QApplication::exec();
}
