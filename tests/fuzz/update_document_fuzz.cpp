// The update document comes from the network: whatever it holds, reading it
// must not crash, and a newer version it names must read as a version.
#include "app/update_check.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    tw::HttpResponse answer;
    answer.status = 200;
    answer.body = bytes;
    const tw::UpdateCheckResult r = tw::UpdateCheck::result(answer, QStringLiteral("2.4"));
    if (r.kind == tw::UpdateCheckResult::Kind::newer && !tw::UpdateCheck::parts(r.latest)) std::abort();
    if (const auto p = tw::UpdateCheck::parts(QString::fromUtf8(bytes))) {
        if (p->isEmpty() || p->size() > 4 || tw::UpdateCheck::isNewer(*p, *p)) std::abort();
    }
    return 0;
}
