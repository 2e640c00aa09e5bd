// The floor for the window's start-up: a Qt Widgets program that shows one empty window of the
// same size and title and does nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tarvimo"));
    window.setFixedSize(312, 304);
    window.show();
    return QApplication::exec();
}
