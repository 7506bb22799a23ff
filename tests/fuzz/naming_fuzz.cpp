// Templates are typed by the user and application names come from other
// programs' windows: rendering must never crash, and a file stem must stay
// one path component that fits a Linux file name.
#include "core/naming.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte splits the input into a pattern and an application name.
    const size_t split = 1 + data[0] % (size - 1);
    const QString pattern = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(split - 1));
    const QString app = QString::fromUtf8(reinterpret_cast<const char*>(data + split), qsizetype(size - split));

    static const QTimeZone zones[] = {QTimeZone("Asia/Seoul"), QTimeZone("America/St_Johns"), QTimeZone::utc()};
    tw::NamingContext ctx;
    ctx.date = QDateTime::fromSecsSinceEpoch(int64_t(data[0]) * 7919 * 86400 / 256);
    ctx.method = tw::kAllCaptureMethods[data[0] % tw::kAllCaptureMethods.size()];
    ctx.appName = app;
    ctx.pixelSize = tw::Size(size, -double(size) / 3);
    ctx.timeZone = zones[data[0] % 3];

    (void)tw::Naming::render(pattern, ctx);
    const QString stem = tw::Naming::fileStem(pattern, ctx);
    if (stem.isEmpty() || stem.contains(QLatin1Char('/')) || stem.startsWith(QLatin1Char('.')) ||
        stem.toUtf8().size() > tw::Naming::kMaxStemBytes)
        std::abort();
    for (char32_t c : stem.toUcs4())
        if (c < 0x20 || c == 0x7f) std::abort();
    return 0;
}
