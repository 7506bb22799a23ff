// Helper for the settings-store tests: writes keys from a second process.
// usage: tw_defaults_writer FILE set KEY INT | loop KEY
#include "system/defaults.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) return 2;
    tw::Defaults store(QString::fromLocal8Bit(argv[1]));
    const QString cmd = QString::fromLocal8Bit(argv[2]);
    const QString key = QString::fromLocal8Bit(argv[3]);
    if (cmd == QLatin1String("set") && argc >= 5) {
        store.set(key, tw::PlistValue(static_cast<int64_t>(std::atoll(argv[4]))));
        return store.lastWriteError() ? 1 : 0;
    }
    if (cmd == QLatin1String("loop")) {
        // Big values make each write take long enough to be killed in the middle.
        const QString filler(200000, QLatin1Char('x'));
        std::puts("ready");
        std::fflush(stdout);
        for (int64_t i = 0;; ++i) {
            store.set(key, tw::PlistValue(i));
            store.set(QStringLiteral("filler"), tw::PlistValue(filler + QString::number(i)));
        }
    }
    return 2;
}
