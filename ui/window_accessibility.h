#pragma once

namespace tarvimo {

// Tells assistive technology what Qt cannot tell by itself about the window's own controls:
// each CaptionLabel is a label (the status display a status bar) named by what it shows and
// tied to the box it names, and the DriveList a combo box named by its accessible name rather
// than by its current drive. Call before the first of them is made; later calls do nothing.
void installWindowAccessibility();

} // namespace tarvimo
