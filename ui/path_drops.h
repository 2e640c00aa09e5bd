#pragma once

#include <QString>

class QLineEdit;
class QMimeData;

namespace tarvimo {

// What a path box takes from a file manager's drop.
enum class DroppedPath {
    File,   // an existing file, such as the source
    Folder, // an existing folder, such as the output folder
};

// The local path of the one existing file or folder (as kind asks) that data carries as a
// URL, cleaned of a trailing "/"; empty for anything else: several URLs, a remote one, a
// folder where a file is asked for, plain text.
QString droppedPath(const QMimeData* data, DroppedPath kind);

// Makes a drop of such a file or folder on box replace the box's text with its local path,
// as if the user had typed it over the text; anything else dropped stays the box's own
// business, which inserts it as plain text.
void takePathDrops(QLineEdit* box, DroppedPath kind);

} // namespace tarvimo
