// Helper for the history tests: inserts rows from a second process.
// usage: tw_history_writer DB COUNT   (COUNT 0 inserts until killed)
// Prints each new id on its own line; exits 1 on the first failed insert.
#include "history/history_store.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    auto store = tw::HistoryStore::open(QString::fromLocal8Bit(argv[1]));
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(store.error().description));
        return 1;
    }
    const long long n = std::atoll(argv[2]);
    const QString filler(2000, QLatin1Char('w'));
    for (long long i = 0; n == 0 || i < n; ++i) {
        const QString text = QStringLiteral("writer row %1 alpha beta gamma ").arg(i) + filler;
        auto id = (*store)->insert(QStringLiteral("image"), text, QStringLiteral("/nowhere/%1.png").arg(i),
                                   QStringLiteral("0,0 10x10"), QStringLiteral("display1 1920x1080"),
                                   QStringLiteral("stamp %1").arg(i), std::nullopt, std::nullopt, 1000.0 + double(i));
        if (!id) {
            std::fprintf(stderr, "insert failed: %s\n", qPrintable(id.error().description));
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(*id));
        std::fflush(stdout);
    }
    return 0;
}
