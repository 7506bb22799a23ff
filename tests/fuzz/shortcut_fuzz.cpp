// Stored shortcuts come from the settings file and from another program's
// preferences: whatever reads must write back to the same text and display
// without crashing.
#include "core/shortcut.h"
#include "system/plist.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto s = tw::Shortcut::fromStorageString(text)) {
        auto again = tw::Shortcut::fromStorageString(s->storageString());
        if (!again || !(*again == *s)) std::abort();
        (void)s->display();
    }
    if (auto p = tw::Shortcut::fromPikoraJSON(tw::PlistValue(text))) (void)p->storageString();
    return 0;
}
