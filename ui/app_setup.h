#pragma once

#include <QString>

class QApplication;

namespace tarvimo {

// The program's name as its window, its message boxes and the desktop show it.
QString applicationTitle();

// Names the application, gives it its version and icon, and makes Qt's own texts (dialog
// buttons, message boxes) Chinese. Returns false when Qt's Chinese translation is missing,
// in which case those texts stay English.
bool setUpApplication(QApplication& app);

} // namespace tarvimo
