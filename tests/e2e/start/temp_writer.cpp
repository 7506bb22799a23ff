// Helper for the start tests: one of the program's writers, run in a
// process of its own so a test can kill it the moment its temporary file
// appears.
// usage: tw_temp_writer publish FOLDER   pictures published into the folder without end
//        tw_temp_writer atomic PATH      the file written whole again and again (settings, Save As)
//        tw_temp_writer trim TAKE        the take trimmed to its middle second
#include "recording/take_trim.h"
#include "system/files.h"

#include <QCoreApplication>
#include <QUrl>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    const QByteArray cmd(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const QByteArray bytes(8 << 20, 'x');
    std::puts("ready");
    std::fflush(stdout);
    if (cmd == "publish") {
        auto name = [](int n) { return QStringLiteral("shot %1.png").arg(n); };
        for (;;)
            if (!tw::files::publishUnique(path, name, bytes)) return 1;
    }
    if (cmd == "atomic") {
        for (;;)
            if (!tw::files::writeAtomic(path, bytes)) return 1;
    }
    if (cmd == "trim") {
        tw::SavedTake take;
        take.url = QUrl::fromLocalFile(path);
        take.seconds = 3;
        take.fps = 30;
        for (;;)
            if (!tw::TakeTrim::exportMovie(path, tw::TakeRange::fromSeconds(1.0, 2.0),
                                           tw::TakeTrim::temporaryPath(take)))
                return 1;
    }
    return 2;
}
