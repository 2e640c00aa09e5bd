#pragma once

#include <QString>

class QWidget;

namespace tarvimo {

// Asks for the source file in a modal open dialog over window that lists text files (*.txt)
// and folders; returns the full path of the existing file picked, or an empty string if the
// user cancelled.
QString askForSourceFile(QWidget* window);

} // namespace tarvimo
