#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tarvimo {

// Shows text in a modal box over the window with the given icon, one OK button and the
// application's title as its caption; returns when the user has closed it.
void showMessage(QWidget* window, const QString& text, QMessageBox::Icon icon);

} // namespace tarvimo
