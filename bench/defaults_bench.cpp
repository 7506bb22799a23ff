// Reading a setting happens on every use (nothing caches settings), so a read
// must stay cheap even though it checks whether another process wrote.
#include "system/defaults.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

static void BM_DefaultsRead(benchmark::State& state) {
    QTemporaryDir dir;
    tw::Defaults d(dir.filePath(QStringLiteral("b.plist")));
    for (int i = 0; i < 60; ++i) d.set(QStringLiteral("key%1").arg(i), tw::PlistValue(i));
    const QString key = QStringLiteral("key30");
    for (auto _ : state) benchmark::DoNotOptimize(d.intValue(key));
}
BENCHMARK(BM_DefaultsRead);

static void BM_DefaultsWrite(benchmark::State& state) {
    QTemporaryDir dir;
    tw::Defaults d(dir.filePath(QStringLiteral("b.plist")));
    for (int i = 0; i < 60; ++i) d.set(QStringLiteral("key%1").arg(i), tw::PlistValue(i));
    int64_t n = 0;
    for (auto _ : state) d.set(QStringLiteral("key30"), tw::PlistValue(++n));
}
BENCHMARK(BM_DefaultsWrite);

BENCHMARK_MAIN();
