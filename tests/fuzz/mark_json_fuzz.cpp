// Reads arbitrary bytes as one mark and as a list of marks. Whatever reads
// must write without error and read back to an equal value, and writing that
// again must give the same text.
#include "editor/model/annotation_json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& detail) {
    std::fprintf(stderr, "mark JSON round trip broke: %s\n%s\n", what, detail.constData());
    std::abort();
}

void roundTripOne(const tw::Annotation& m) {
    auto first = tw::encodeMark(m);
    if (!first) fail("a mark that was read cannot be written", first.error().toUtf8());
    auto again = tw::decodeMark(*first);
    if (!again) fail("a written mark cannot be read", *first + '\n' + again.error().toUtf8());
    if (!(*again == m)) fail("a mark read back differs", *first);
    auto second = tw::encodeMark(*again);
    if (!second || *second != *first) fail("writing a mark twice differs", *first);
}

void roundTripList(const std::vector<tw::Annotation>& marks) {
    auto first = tw::encodeMarks(marks);
    if (!first) fail("a list that was read cannot be written", first.error().message.toUtf8());
    auto again = tw::decodeMarks(*first);
    if (!again || *again != marks) fail("a list read back differs", *first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto m = tw::decodeMark(bytes)) roundTripOne(*m);
    if (auto list = tw::decodeMarks(bytes)) roundTripList(*list);
    return 0;
}
