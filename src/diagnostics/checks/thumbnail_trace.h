#pragma once
// The thumbnail check's trace: the card stack, the quick-edit canvas, the
// pins and the editor a card opened, in the desktop's top-left points.
// GUI thread only.
#include <QJsonObject>
#include <QString>
#include <cstdint>

namespace tw {

class EditorWindowController;

namespace checks {

// The document for this tick; `editor` is the editor a card opened, if any.
QJsonObject thumbnailTrace(int64_t copies, EditorWindowController* editor);

} // namespace checks
} // namespace tw
