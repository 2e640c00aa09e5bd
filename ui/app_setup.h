#pragma once

#include <QString>

class QApplication;

namespace tarvimo {

// The program's name as its window, its message boxes and the desktop show it.
QString applicationTitle();

// Qt needs a UTF-8 character set; under a locale without one (none set at all, as on a minimal
// system, or "C"), or one the system lacks, it switches to C.UTF-8 itself and says so on standard
// error. Makes that switch quietly, in the environment: the characters alone where the locale
// exists, leaving its other categories as they were; every category where it does not, as Qt
// would. Call it before the application object is made.
void useUtf8Characters();

// Names the application and its desktop entry, gives it its version and icon, makes its locale
// Chinese (China) whatever LANG says, and makes Qt's own texts (dialog buttons, message boxes, the
// open dialog) Chinese: Qt's translation, and the program's own for the few texts it lacks. Returns
// false when a translation is missing, in which case those texts stay English.
bool setUpApplication(QApplication& app);

} // namespace tarvimo
