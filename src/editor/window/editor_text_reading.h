#pragma once
// Hands a canvas the readers of text recognition it cannot reach itself:
// the text boxes under a text-only region mark and the word lines the marker
// snaps to.
namespace tw {

class CanvasController;

void giveTextReaders(CanvasController& canvas);

} // namespace tw
