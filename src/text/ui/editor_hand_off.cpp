/*
 * Keeps one optional opener and passes requests to it; an action is made only while an opener is
 * set, and running it checks again through open().
 */
#include "text/ui/editor_hand_off.h"

namespace tw {

EditorHandOff& EditorHandOff::shared() {
    static EditorHandOff* handOff = new EditorHandOff();  // lives as long as the process
    return *handOff;
}

bool EditorHandOff::open(const EditorRequest& request) const {
    if (!opener_)
        return false;
    opener_(request);
    return true;
}

std::function<void()> EditorHandOff::editAction(EditorRequest request) const {
    if (!opener_)
        return {};
    return [this, request = std::move(request)] { open(request); };
}

} // namespace tw
