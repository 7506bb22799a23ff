// Helper for the file tests: publishes pictures from a second process, so a
// test can kill it while a file is being written.
// usage: tw_files_writer FOLDER loop BYTES          publishes "shot.png", "shot 2.png"... without end
//        tw_files_writer FOLDER limit BYTES LIMIT   one file with the file-size limit at LIMIT bytes
//                                                   (the kernel kills the writer when it passes it)
#include "system/files.h"

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray cmd(argv[2]);
    // Every byte of a file says which file it is, so a torn one shows.
    const long size = std::atol(argv[3]);
    auto name = [](int n) { return n == 1 ? QStringLiteral("shot.png") : QStringLiteral("shot %1.png").arg(n); };
    if (cmd == "limit" && argc >= 5) {
        const rlimit lim{rlim_t(std::atol(argv[4])), rlim_t(std::atol(argv[4]))};
        setrlimit(RLIMIT_FSIZE, &lim);
        auto r = tw::files::publishUnique(folder, name, QByteArray(size, 'x'));
        std::puts(r ? "written" : qPrintable(r.error().text));
        return r ? 0 : 1;
    }
    if (cmd == "loop") {
        std::puts("ready");
        std::fflush(stdout);
        for (int i = 0;; ++i)
            if (!tw::files::publishUnique(folder, name, QByteArray(size, char('a' + i % 26)))) return 1;
    }
    return 2;
}
