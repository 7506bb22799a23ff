// The settings reader: property lists from our own file and, for the settings
// import, from other programs. Whatever the bytes, reading ends with a value
// or a reason; what was read can be written in both formats, within the
// reader's cap, and read again (else the next start would keep our own file
// aside as damaged); and the store's lenient readers take every value
// without undefined behaviour.
#include "system/defaults.h"
#include "system/plist.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so reads past its end are caught.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto parsed = tw::parsePlist(bytes);
    if (!parsed.has_value()) {
        if (parsed.error().text.isEmpty()) std::abort();
        return 0;
    }
    for (tw::PlistFormat format : {tw::PlistFormat::Xml, tw::PlistFormat::Binary}) {
        // Written out, it stays a file the reader takes: within the cap too.
        const QByteArray written = tw::writePlist(parsed->value, format);
        if (written.size() > tw::kPlistMaxFileBytes) std::abort();
        const auto again = tw::parsePlist(written);
        if (!again.has_value()) std::abort();
    }
    if (const tw::PlistDict* dict = parsed->value.dict()) {
        static const auto store = tw::Defaults::inMemory();
        int taken = 0;
        for (auto it = dict->cbegin(); it != dict->cend() && taken < 64; ++it, ++taken) {
            store->set(it.key(), it.value());
            (void)store->boolean(it.key());
            (void)store->integer(it.key());
            (void)store->real(it.key());
            store->remove(it.key());
        }
    }
    return 0;
}
