#pragma once

namespace tarvimo {

// Tells assistive technology what Qt cannot tell by itself about the window's own widgets:
// Form1 is an application's frame, each CaptionLabel a label (the status display a status bar)
// named by what it shows and tied to the box it names, and the DriveList a combo box named by
// its accessible name rather than by its current drive. Call before the first Form1 is
// made; later calls do nothing.
void installWindowAccessibility();

} // namespace tarvimo
