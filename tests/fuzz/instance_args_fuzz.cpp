// What another local process sends the running instance: the argument list
// is read strictly and anything read must encode back to the same bytes.
#include "system/instance.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto args = tw::Instance::decodeArguments(bytes);
    if (args && tw::Instance::encodeArguments(*args) != bytes) std::abort();
    return 0;
}
