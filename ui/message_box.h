#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tarvimo {

// Shows text, as plain text, in a modal box over the window with the given icon, one OK button
// and the application's title as its caption; a text too large for the screen loses its
// middle. Returns when the user has closed the box.
void showMessage(QWidget* window, const QString& text, QMessageBox::Icon icon);

} // namespace tarvimo
