#include "app_setup.h"
#include "end_signals.h"
#include "form1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Without Qt's Chinese texts the buttons of the dialogs read English; the tool still works.
    tarvimo::setUpApplication(app);
    tarvimo::Form1 window;
    // A logout, kill or Ctrl+C ends the program as closing the window does, a job stopped
    // first; a message box still open then must not keep the loop going.
    tarvimo::EndSignals endSignals;
    QObject::connect(&endSignals, &tarvimo::EndSignals::received, &window, [&window] {
        window.close();
        QApplication::quit();
    });
    window.load();
    // Closing the window, the only one, ends the loop.
    return QApplication::exec();
}
