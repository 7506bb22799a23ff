// Helper for the take file tests: a launch of the program's take recovery,
// or one trim of a take, in a process of its own, so that a test can stop
// it at a chosen step and kill it there, as a crash or a power cut would.
// usage:
//   tw_take_worker launch WORK SAVE RECOVERY DB HOLD [GIF]
//       finishes the takes a kill left in WORK (saved into SAVE, kept in
//       RECOVERY, rows in the history DB); a GIF take's GIF is the file GIF,
//       linked in where the export would write it. Says "launched" at the end.
//   tw_take_worker trim TAKE SECONDS START END WORK HOLD [SOURCE]
//       trims the take (a GIF take when SOURCE, its movie, is given) to
//       START..END seconds with its record in WORK; says "trimmed" or why not.
// HOLD stops the worker where the test kills it: "copy:N" once a file it
// writes passes N bytes (the file-size limit, its signal turned into a
// stop); for a trim also "trashing" (its record written, the take about to
// go to the Trash), "trash-unheard" (the take's place in the Trash chosen,
// its record not yet told), "trash-named" (the record told where the take goes in
// the Trash, its entry not yet written), "trash-writing" (its entry cut
// short as it is written), "trashed" (the take in the Trash, its name empty),
// "replaced" (the trimmed file in place, its row not yet told); "none".
#include "launch_env.h"
#include "recording/take_trim.h"
#include "recording/take_trim_record.h"
#include "recording/ui/recording_flow.h"
#include "system/defaults.h"
#include "system/files.h"

#include <QApplication>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace tw;

namespace {

void stopHere(int) {
    ::raise(SIGSTOP);
}

// A write past `at` bytes stops the worker there.
void stopWritesPast(rlim_t at) {
    const rlimit lim{at, at};
    std::signal(SIGXFSZ, stopHere);
    setrlimit(RLIMIT_FSIZE, &lim);
}

void holdAtCopy(const QByteArray& hold) {
    if (hold.startsWith("copy:")) stopWritesPast(rlim_t(hold.mid(5).toLongLong()));
}

int launch(const QStringList& a, const QByteArray& hold) {
    if (a.size() < 4) return 2;
    auto opened = HistoryStore::open(a[3]);
    if (!opened) return 2;
    const std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    RecordingFlow::Env e = test::launchEnv({a[0], a[1], a[2], a.value(4)}, *defaults, *opened);
    e.notice = [](const QString& title, const QString& text) {
        std::printf("notice %s: %s\n", qPrintable(title), qPrintable(text));
        std::fflush(stdout);
    };
    RecordingFlow flow(std::move(e));
    holdAtCopy(hold);
    QCoro::waitFor(flow.recoverTakes());
    std::puts("launched");
    return 0;
}

int trim(const QStringList& a, const QByteArray& hold) {
    if (a.size() < 5) return 2;
    SavedTake take;
    take.url = QUrl::fromLocalFile(a[0]);
    take.seconds = a[1].toDouble();
    take.fps = 30;
    if (a.size() > 5) {
        take.gif = true;
        take.sourceMovie = QUrl::fromLocalFile(a[5]);
    }
    const TakeRange range = TakeRange::fromSeconds(a[2].toDouble(), a[3].toDouble());
    const QString record = TakeTrimRecord::newPath(a[4]);
    TakeTrim::Trash trash = TakeTrim::Trash::system();
    trash.put = [hold](const QString& path, const TakeTrim::Trash::Naming& naming) {
        if (hold == "trashing") ::raise(SIGSTOP);
        const Result<files::Trashed> put = files::trashOnVolume(path, [&](const files::Trashed& t) {
            if (hold == "trash-unheard") ::raise(SIGSTOP);
            if (naming) naming(t);
            if (hold == "trash-named") ::raise(SIGSTOP);
            if (hold == "trash-writing") stopWritesPast(16);
        });
        if (hold == "trashed") ::raise(SIGSTOP);
        return put;
    };
    holdAtCopy(hold);
    const auto done = TakeTrim::apply(take, range, trash, record);
    if (hold == "replaced") ::raise(SIGSTOP);
    std::puts(done ? "trimmed" : qPrintable(done.error().description()));
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return 2;
    const QString what = args.takeFirst();
    // The hold is the last argument but one for a GIF, the last otherwise.
    if (what == QStringLiteral("launch")) {
        const QByteArray hold = args.value(4).toUtf8();
        args.removeAt(4);
        return launch(args, hold);
    }
    if (what == QStringLiteral("trim")) {
        const QByteArray hold = args.value(5).toUtf8();
        args.removeAt(5);
        return trim(args, hold);
    }
    return 2;
}
