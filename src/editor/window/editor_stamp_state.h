#pragma once
// The stamp of the grab an editor shows: its spec and whether it is drawn
// over the picture (and burned into every output).
#include "core/stamp.h"

namespace tw {

struct EditorStampState {
    StampSpec spec;
    bool on = false;
    friend bool operator==(const EditorStampState&, const EditorStampState&) = default;
};

} // namespace tw
