// Another program's preference file, rewritten by the takeover: whatever the
// bytes, the rewrite is refused with a reason or gives a file of the same
// format that reads back as the input with exactly the one change made.
#include "system/prefs.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    tw::prefs::Changes off;
    off.insert(QStringLiteral("KeyboardShortcuts_area"), tw::PlistValue(false));
    const auto out = tw::prefs::rewrite(bytes, off);
    if (!out.has_value()) {
        if (out.error().text.isEmpty()) std::abort();
        return 0;
    }
    const auto before = tw::parsePlist(bytes);
    const auto after = tw::parsePlist(*out);
    if (!after.has_value() || !after->value.dict()) std::abort();
    if (!bytes.isEmpty()) {
        if (!before.has_value() || !before->value.dict() || before->format != after->format) std::abort();
        tw::PlistDict expected = *before->value.dict();
        expected.insert(QStringLiteral("KeyboardShortcuts_area"), tw::PlistValue(false));
        if (*after->value.dict() != expected) std::abort();
    }
    return 0;
}
