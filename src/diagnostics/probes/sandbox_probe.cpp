/*
 * Tries out what the process may do in its surroundings and prints one line per finding: a hotkey
 * grab, writing to folders, moving, cutting and trashing a movie, screen access and the window
 * list. The checks run in a fixed order, and a failed one is printed and passed over, so the run
 * succeeds whatever it finds. Small helpers do the file work and hand back an error or nothing.
 * The movie steps are run on a worker and awaited. A separate entry lets the user pick the save
 * folder, stores it as the setting that the checks read, and tries it with a short movie.
 */
#include "diagnostics/probes/sandbox_probe.h"

#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/distribution.h"
#include "diagnostics/probe_report.h"
#include "media/media.h"
#include "platform/access.h"
#include "platform/hotkeys.h"
#include "platform/screens.h"
#include "platform/windows.h"
#include "system/async.h"
#include "system/files.h"
#include "system/login_item.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <qcoro/qcorofuture.h>
#include <unistd.h>

namespace tw::SandboxProbe {

namespace {

constexpr uint32_t kF19 = 189;  // evdev KEY_F19

QString say(const QString& rest) {
    printLine(QStringLiteral("sandbox_probe ") + rest);
    return rest;
}
QString word(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
// The braces are left out because the result becomes part of file names.
QString uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// An error as a domain and a code: errno values as "posix", our own errors
// by their kind.
QString errorText(const Error& e) {
    // A system error number wins over our own kind: 13 gives "posix#13" whatever the code says.
    if (e.native != 0) return QStringLiteral("posix#%1").arg(e.native);
    return QStringLiteral("tarnwick#%1").arg(int(e.code));
}

// The home of the real user: inside a sandbox the password database's,
// outside it the home the process was given (the same one in normal use,
// and the one a private session sets).
QString realHome(bool sandboxed) {
    if (!sandboxed) return QDir::homePath();
    // The record lies in storage that a later call may overwrite, so the path is copied into a
    // string at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        const QString home = QString::fromUtf8(pw->pw_dir);
        // A path that is not valid UTF-8 decodes with replacement characters and would name
        // another folder, so the process's home is used instead.
        if (!home.isEmpty() && !home.contains(QChar::ReplacementCharacter)) return home;
    }
    return QDir::homePath();
}

// A plain write of five bytes; "posix#<errno>" when it fails.
std::optional<QString> writeProbe(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    // An existing file would be emptied, so callers must pass a name that is not in use.
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return QStringLiteral("posix#%1").arg(errno);
    const ssize_t n = ::write(fd, "probe", 5);
    // Saved before close(), which may set errno itself.
    const int err = errno;
    ::close(fd);
    // A short write is no error to the system and sets no errno, so it is reported as EIO.
    if (n != 5) return QStringLiteral("posix#%1").arg(n < 0 ? err : EIO);
    return std::nullopt;
}

// Removes a trashed item and its info entry where the Trash said it put
// them: the probe leaves nothing in the Trash.
void removeFromTrash(const files::Trashed& trashed) {
    QFile::remove(trashed.path);
    QFile::remove(trashed.infoPath);
}

// The cut of a take: its packets copied into a new movie beside it. The
// take's time-range trim is not built here, so the cut holds the whole take.
Result<void> cutBeside(const QString& from, const QString& to) {
    // Copies the packets of the first video track without encoding them again; packets of other
    // tracks are read and dropped. A failure part way can leave an unfinished file, so the callers
    // remove the target.
    auto reader = media::MovieReader::open(from);
    if (!reader) return tl::unexpected(reader.error());
    auto writer = media::MovieWriter::create(to);
    if (!writer) return tl::unexpected(writer.error());
    const QList<int> video = (*reader)->tracks(media::MovieReader::Kind::Video);
    if (video.isEmpty()) return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("no video track")));
    const int track = (*writer)->addCopy(**reader, video.first());
    if (track < 0 || !(*writer)->start()) return tl::unexpected((*writer)->error());
    for (;;) {
        auto packet = (*reader)->readPacket();
        if (!packet) return tl::unexpected(packet.error());
        // Two layers: an error is the outer failure handled above, while an empty value inside a
        // success is the end of the movie.
        if (!*packet) break;
        if (**packet == video.first() && !(*writer)->writeCopy(track, **reader)) return tl::unexpected((*writer)->error());
    }
    if (!(*writer)->finish(std::nullopt)) return tl::unexpected((*writer)->error());
    return {};
}

} // namespace

// Returns an empty string on success and the error text otherwise. A failure can leave a partial
// file, which the callers remove.
QString writeShortMovie(const QString& path) {
    auto writer = media::MovieWriter::create(path);
    if (!writer) return errorText(writer.error());
    media::VideoEncoding enc;
    enc.width = 64;
    enc.height = 64;
    const int track = (*writer)->addVideo(enc);
    if (track < 0 || !(*writer)->start()) return errorText((*writer)->error());
    // The frames are never drawn: what a new picture holds.
    QImage frame(64, 64, QImage::Format_RGB32);
    frame.fill(Qt::black);
    // Six frames, at 0, 100, 200, 300, 400 and 500 ms. The multiplication comes first because i /
    // 10 in whole numbers would be 0 for each of them.
    for (int i = 0; i <= 5; ++i)
        if (!(*writer)->writeVideo(track, frame, media::Nanos(i) * media::kSecond / 10))
            return errorText((*writer)->error());
    if (!(*writer)->finish(std::nullopt)) return errorText((*writer)->error());
    return {};
}

// Takes a movie through the stages of a recording: written to the temporary folder, moved to the
// save folder, cut, trashed, and replaced by the cut. It blocks on file work, so run() calls it on
// a worker.
void takeEdges(const QString& folder) {
    const QString temp = QDir::tempPath() + QStringLiteral("/tarnwick-probe-take-") + uuid() + QStringLiteral(".mp4");
    const QString take = folder + QStringLiteral("/tarnwick-probe-take-") + uuid() + QStringLiteral(".mp4");
    // Hidden by its leading dot until it is moved to the take's name.
    const QString cut = folder + QStringLiteral("/.tarnwick-probe-cut-") + uuid() + QStringLiteral(".mp4");
    // Prints the outcome and returns whether the step passed.
    auto edge = [&](const QString& name, const std::function<QString()>& op) {
        const QString err = op();
        if (err.isEmpty()) say(QStringLiteral("take_%1 ok=true").arg(name));
        else say(QStringLiteral("take_%1 ok=false dir=%2 error=%3").arg(name, folder, err));
        return err.isEmpty();
    };
    auto result = [](const Result<void>& r) { return r ? QString() : errorText(r.error()); };
    // The && chain stops at the first failure, and later steps print nothing. Each step needs what
    // the earlier ones left: the cut reads the moved take, and the last move needs the name that
    // trashing the take set free.
    const bool done =
        edge(QStringLiteral("write_temp"), [&] { return writeShortMovie(temp); }) &&
        edge(QStringLiteral("move_to_folder"), [&] { return result(files::moveNoReplace(temp, take)); }) &&
        edge(QStringLiteral("cut_beside"), [&] { return result(cutBeside(take, cut)); }) &&
        edge(QStringLiteral("trash"), [&] {
            const Result<files::Trashed> trashed = files::moveToTrash(take);
            if (!trashed) return errorText(trashed.error());
            removeFromTrash(*trashed);
            return QString();
        }) &&
        edge(QStringLiteral("cut_into_place"), [&] { return result(files::moveNoReplace(cut, take)); });
    Q_UNUSED(done);
    // Clears up wherever the chain stopped. Names that no longer exist just fail to be removed;
    // after a full pass only the take is left.
    QFile::remove(temp);
    QFile::remove(take);
    QFile::remove(cut);
}

// Opens a modal dialog, so it needs the GUI thread and a QApplication. The chosen folder stays the
// setting even when the movie cannot be written.
bool choose() {
    QFileDialog panel;
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    panel.setWindowTitle(QStringLiteral("Choose a save folder"));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        say(QStringLiteral("choose ok=false"));
        return false;
    }
    AppSettings::setSaveFolder(panel.selectedFiles().first());
    // Read back from the settings, so the movie goes where the application would save and not
    // simply where the dialog pointed.
    const QString folder = AppSettings::saveFolder();
    const QString temp = QDir::tempPath() + QStringLiteral("/tarnwick-probe-") + uuid() + QStringLiteral(".mp4");
    const QString destination = folder + QStringLiteral("/probe-take.mp4");
    // Returns false so that a failing step can report and leave in one statement.
    auto notWritten = [&](const QString& err) {
        say(QStringLiteral("choose ok=true folder=%1 take_written=false error=%2").arg(folder, err));
        return false;
    };
    if (const QString err = writeShortMovie(temp); !err.isEmpty()) {
        QFile::remove(temp);
        return notWritten(err);
    }
    // An earlier probe movie goes only once the new one is complete.
    QFile::remove(destination);
    // This move does not replace, which is why the old movie is removed above. If that removal
    // failed, the trouble shows up here.
    if (auto moved = files::moveNoReplace(temp, destination); !moved) return notWritten(errorText(moved.error()));
    say(QStringLiteral("choose ok=true folder=%1 take=%2").arg(folder, destination));
    return true;
}

QCoro::Task<bool> run(PikoraFacts pikora) {
    const QByteArray container = qgetenv("APP_SANDBOX_CONTAINER_ID");
    // Reads as empty both when the variable is unset and when it is set to nothing, so the line
    // below asks separately whether it is set.
    const bool sandboxed = qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID");
    say(QStringLiteral("sandboxed=%1 container=%2 bundle=%3 home=%4")
            .arg(word(sandboxed), sandboxed ? QString::fromUtf8(container) : QStringLiteral("none"),
                 QString::fromLatin1(LoginItem::kAppID), QDir::homePath()));

    // F19 with Super, Ctrl, Alt and Shift, released at once.
    {
        const std::unique_ptr<HotkeyBackend> keys = HotkeyBackend::system();
        // Without a server no grab is tried and the status is kNoServer. Status 0 means the key
        // was grabbed, and only then is it released, under the same id. The braces end the backend
        // before the next check.
        const int status = keys->available()
                               ? keys->grab(0x54575052, kF19, HotkeyShift | HotkeyCtrl | HotkeyAlt | HotkeySuper)
                               : HotkeyBackend::kNoServer;
        if (status == 0) keys->ungrab(0x54575052);
        say(QStringLiteral("hotkey_register osstatus=%1 ok=%2").arg(status).arg(word(status == 0)));
    }
    say(QStringLiteral("pikora_domain_readable_keys=%1 pikora_installed=%2 pikora_running=%3")
            .arg(pikora.readableKeys)
            .arg(word(pikora.installed), word(pikora.running)));
    const Distribution dist = currentDistribution();
    say(QStringLiteral("distribution=%1 takeover_allowed=%2")
            .arg(rawValue(dist), word(dist == Distribution::Direct)));
    say(QStringLiteral("support_dir=") + AppPaths::appSupportDir());

    const QString home = realHome(sandboxed);
    const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    // An empty folder means the system names no such location; it is printed as "dir=none" and not
    // tried. Two labels may lead to the same folder, which is then tested twice.
    const std::pair<QString, std::optional<QString>> folders[] = {
        {QStringLiteral("save_folder"), AppSettings::saveFolder()},
        {QStringLiteral("pictures"), pictures.isEmpty() ? std::nullopt : std::optional<QString>(pictures.first())},
        {QStringLiteral("real_desktop"), home + QStringLiteral("/Desktop")},
        {QStringLiteral("real_pictures"), home + QStringLiteral("/Pictures")},
    };
    for (const auto& [label, folder] : folders) {
        if (!folder) {
            say(QStringLiteral("write_%1 dir=none").arg(label));
            continue;
        }
        // A new name each time, because the write would empty a file that already had it.
        const QString file = *folder + QStringLiteral("/.tarnwick-sandbox-probe-") + uuid();
        if (const auto err = writeProbe(file)) {
            say(QStringLiteral("write_%1 ok=false dir=%2 error=%3").arg(label, *folder, *err));
        } else {
            QFile::remove(file);
            say(QStringLiteral("write_%1 ok=true dir=%2").arg(label, *folder));
        }
    }

    // Read here and copied into the closure, so the worker does not touch the settings for it.
    const QString saveFolder = AppSettings::saveFolder();
    auto edges = runOn(Priority::UserInitiated, [saveFolder] { takeEdges(saveFolder); });
    co_await edges;

    // An optional check on a file named by the environment; without the variable these lines are
    // not printed.
    if (qEnvironmentVariableIsSet("TARNWICK_PROBE_FILE")) {
        const QString path = qEnvironmentVariable("TARNWICK_PROBE_FILE");
        const bool exists = QFileInfo::exists(path);
        bool readable = false;
        // Actually reads up to 16 bytes, since a file can exist and still refuse its contents. An
        // empty file counts as not readable.
        if (QFile f(path); f.open(QIODevice::ReadOnly)) readable = !f.read(16).isEmpty();
        say(QStringLiteral("earlier_file exists=%1 readable=%2 path=%3").arg(word(exists), word(readable), path));
        // Built from the absolute path, so a relative one still puts the cut in the file's own
        // folder. The file itself is only read, and the cut is removed whether or not it was
        // completed.
        const QString cut =
            QFileInfo(path).absolutePath() + QStringLiteral("/.tarnwick-probe-cut-") + uuid() + QStringLiteral(".mp4");
        auto cutting = runOn(Priority::UserInitiated, [path, cut] { return cutBeside(path, cut); });
        const Result<void> r = co_await cutting;
        if (r) say(QStringLiteral("earlier_cut_beside ok=true"));
        else say(QStringLiteral("earlier_cut_beside ok=false error=") + errorText(r.error()));
        QFile::remove(cut);
    }

    say(QStringLiteral("login_item=") + LoginItem::statusWord());
    say(QStringLiteral("preflight_screen_capture=") + word(access::screenCaptureGranted()));
    WindowListOptions opts;
    // Keeps desktop elements in the list, so they count toward the number of windows.
    opts.excludeDesktopElements = false;
    if (const auto list = windows::read(opts)) {
        int displays = 0;
        // Screens whose display id is zero are not counted.
        for (const SystemScreen& s : screens::list()) displays += s.displayID ? 1 : 0;
        say(QStringLiteral("sck_content ok=true displays=%1 windows=%2").arg(displays).arg(list->size()));
    } else {
        // The read gives a list or nothing, with no reason, so a fixed error kind is printed.
        say(QStringLiteral("sck_content ok=false error=tarnwick#%1").arg(int(Error::Code::unsupported)));
    }
    // Marks a complete run: output without this line stopped early.
    say(QStringLiteral("end"));
    co_return true;
}

} // namespace tw::SandboxProbe
