#include "message_box.h"

#include <QGuiApplication>

namespace tarvimo {

void showMessage(QWidget* window, const QString& text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, window);
    box.exec();
}

} // namespace tarvimo
