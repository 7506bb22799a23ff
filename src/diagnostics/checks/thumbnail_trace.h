#pragma once
// The thumbnail check's trace: the card stack, the quick-edit canvas, the
// pins and the editor a card opened, in the desktop's top-left points.
// GUI thread only.
#include <QJsonObject>
#include <QString>
#include <cstdint>

namespace tw {

class EditorMemory;
class EditorWindowController;

namespace checks {

// The document for this tick; `editor` is the editor a card opened, if any,
// `memory` the editor memory the cards share.
QJsonObject thumbnailTrace(int64_t copies, EditorWindowController* editor, const EditorMemory& memory);

} // namespace checks
} // namespace tw
