// Helper for the file tests: publishes pictures and moves files from a
// second process, so a test can kill it while a file is being written.
// usage: tw_files_writer FOLDER loop BYTES          publishes "shot.png", "shot 2.png"... without end
//        tw_files_writer FOLDER limit BYTES LIMIT   one file with the file-size limit at LIMIT bytes
//                                                   (the kernel kills the writer when it passes it)
//        tw_files_writer FILE move|unique|handover FOLDER NAME HOLD
//            moves FILE into FOLDER as NAME (move: that name only; unique:
//            the first free of "NAME", "<stem> 2.<ext>"...; handover: the
//            same, as the launch hands a file over between folders of ours),
//            then says "moved <path>". HOLD stops the mover where the test
//            kills it: "copy:N" once a copy passes N bytes (the file-size
//            limit, its signal turned into a stop), "naming" when it has
//            said "naming <path> <inode> <size>" just before the file takes
//            its name, "none" never.
#include "system/files.h"
#include "system/launch_recovery.h"

#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

void stopHere(int) {
    ::raise(SIGSTOP);
}

int move(const QString& file, const QByteArray& how, const QString& folder, const QString& name,
         const QByteArray& hold) {
    if (hold.startsWith("copy:")) {
        const rlim_t at = rlim_t(hold.mid(5).toLongLong());
        const rlimit lim{at, at};
        std::signal(SIGXFSZ, stopHere);
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    tw::files::Choosing choosing;
    if (hold == "naming")
        choosing = [](const QString& path, const tw::files::FileIdentity& id) {
            std::printf("naming %s %llu %lld\n", qPrintable(path), static_cast<unsigned long long>(id.inode),
                        static_cast<long long>(id.size));
            std::fflush(stdout);
            ::raise(SIGSTOP);
        };
    const QFileInfo info(name);
    const auto nameFor = [&](int n) {
        return n == 1 ? name : QStringLiteral("%1 %2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix());
    };
    QString moved;
    QString why;
    if (how == "move") {
        const auto r = tw::files::moveNoReplace(file, folder + QLatin1Char('/') + name, choosing);
        if (r)
            moved = folder + QLatin1Char('/') + name;
        else
            why = r.error().text;
    } else if (how == "unique") {
        const auto r = tw::files::moveUnique(file, folder, nameFor, 100, choosing);
        if (r)
            moved = *r;
        else
            why = r.error().text;
    } else if (how == "handover") {
        const auto from = tw::files::OwnFolder::open(QFileInfo(file).absolutePath());
        const auto to = tw::files::OwnFolder::open(folder);
        if (!from || !to) return 2;
        const auto r = tw::LaunchRecovery::handOver(*from, QFileInfo(file).fileName(), *to, nameFor, 100, choosing);
        if (r)
            moved = r->path;
        else
            why = r.error().text;
    } else {
        return 2;
    }
    std::puts(moved.isEmpty() ? qPrintable(why) : qPrintable(QStringLiteral("moved ") + moved));
    return moved.isEmpty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const QString first = QString::fromLocal8Bit(argv[1]); // the folder, or the file to move
    const QByteArray cmd(argv[2]);
    if ((cmd == "move" || cmd == "unique" || cmd == "handover") && argc >= 6)
        return move(first, cmd, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), QByteArray(argv[5]));
    // Every byte of a file says which file it is, so a torn one shows.
    const long size = std::atol(argv[3]);
    auto name = [](int n) { return n == 1 ? QStringLiteral("shot.png") : QStringLiteral("shot %1.png").arg(n); };
    if (cmd == "limit" && argc >= 5) {
        const rlimit lim{rlim_t(std::atol(argv[4])), rlim_t(std::atol(argv[4]))};
        setrlimit(RLIMIT_FSIZE, &lim);
        auto r = tw::files::publishUnique(first, name, QByteArray(size, 'x'));
        std::puts(r ? "written" : qPrintable(r.error().text));
        return r ? 0 : 1;
    }
    if (cmd == "loop") {
        std::puts("ready");
        std::fflush(stdout);
        for (int i = 0;; ++i)
            if (!tw::files::publishUnique(first, name, QByteArray(size, char('a' + i % 26)))) return 1;
    }
    return 2;
}
