#pragma once
// What the program offers on its clipboard, once every byte of it is made
// (a copied picture's PNG is made on a pool, and nothing reads it on the
// GUI thread before): what a paste would get. Null when the program offers
// nothing.
#include "platform/clipboard.h"
#include "support/test_env.h"

#include <QMimeData>

namespace tw::test {

inline const QMimeData* madeClipboard() {
    waitFor([] { return !clipboard::inMaking(clipboard::contents()); }, 10000);
    return clipboard::contents();
}

} // namespace tw::test
