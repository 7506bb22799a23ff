#include "app/delivery.h"

#include "core/stamp_renderer.h"

#include "app/history_notice.h"
#include "app/menu_bar_confirmation.h"
#include "app/pending_grab.h"
#include "app/user_msg.h"
#include "core/grab_words.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards/thumbnail_stack.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/image_writer.h"
#include "core/naming.h"
#include "core/window_under_point.h"
#include "history/history_store.h"
#include "media/images.h"
#include "platform/clipboard.h"
#include "platform/clipboard_conversions.h"
#include "platform/screens.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/failure_reason.h"
#include "system/files.h"
#include "system/launch_recovery.h"
#include "system/log.h"
#include "system/memory.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tw {

namespace {

constexpr double kBannerSeconds = 2.5;
// What a grab's storing came to, said once: as long as the History's own notices.
constexpr double kNoticeSeconds = 10;
constexpr double kRecentListSeconds = 120;

// Opened once the grab is kept on disk for the next launch to finish (or
// cannot be): until then a paste waits, so that a grab anybody could paste
// is never lost to a kill. The background stage opens it on every path;
// opening twice does no harm.
class KeptGate {
public:
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // False when it did not open within `ms`.
    bool wait(int ms) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return open_; });
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool open_ = false;
};

// Opens the gate when the background stage ends, whatever the path.
struct OpenOnExit {
    std::shared_ptr<KeptGate> gate;
    ~OpenOnExit() { gate->open(); }
};

// How long a paste waits for the grab to be kept (its encoding included):
// past that a disk that slow gives way to the paste.
constexpr int kKeptWaitMs = 3000;

// The clipboard offer of one grab. The clipboard is taken at once; what it
// offers (the formats a paste asks for first) and its PNG bytes are told
// once the PNG is made and the grab kept on disk, a paste waiting till then:
// nobody ever sees a grab offered that a kill could still lose. Once the
// PNG is made the picture itself goes (the offer stays as long as the
// clipboard is ours); a paste that asks for the decoded picture then has it
// decoded from the PNG. Another program asking for another picture type
// has it made off the GUI thread (clipboard::serveConversions).
class ShotMimeData : public QMimeData {
public:
    ShotMimeData(uint64_t shot, PngData png, QImage image, std::shared_ptr<KeptGate> kept)
        : shot_(shot),
          png_(std::move(png)),
          image_(std::move(image)),
          kept_(std::move(kept)) {}

    // The PNG of `shot` is made: the picture goes when it is this offer's.
    void pngMade(uint64_t shot) {
        if (shot == shot_ && png_.isReady() && !png_.bytes().isEmpty()) image_ = QImage();
    }

    QStringList formats() const override {
        waitKept();
        return {QString::fromLatin1(clipboard::kPngType), QStringLiteral("application/x-qt-image")};
    }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type != QLatin1String(clipboard::kPngType) && type != QLatin1String("application/x-qt-image")) return {};
        waitKept();
        const QByteArray bytes = png_.bytes();
        if (type == QLatin1String(clipboard::kPngType)) return bytes.isEmpty() ? QVariant() : QVariant(bytes);
        if (!image_.isNull()) return QVariant(image_);
        const auto decoded = images::decode(bytes);
        return decoded ? QVariant(*decoded) : QVariant();
    }

private:
    // GUI thread. Waits once: a grab that was not kept in time is not
    // waited for again.
    void waitKept() const {
        if (gaveUp_ || kept_->wait(kKeptWaitMs)) return;
        gaveUp_ = true;
        twLog.error("clipboard: the grab is not kept yet; offered all the same");
    }

    uint64_t shot_;
    PngData png_;
    QImage image_;
    std::shared_ptr<KeptGate> kept_;
    mutable bool gaveUp_ = false;
};

QPointer<ShotMimeData> gOffer;

void offerOnClipboard(const CapturedShot& shot, std::shared_ptr<KeptGate> kept) {
    auto* data = new ShotMimeData(shot.id, shot.png, shot.image, std::move(kept));
    clipboard::serveConversions();
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    gOffer = data;
    MenuBarConfirmation::note();
}

NamingContext contextFor(const QDateTime& date, CaptureMethod method, const std::optional<QString>& app,
                         const QImage& picture) {
    NamingContext ctx;
    ctx.date = date;
    ctx.method = method;
    ctx.appName = app;
    ctx.pixelSize = Size(picture.width(), picture.height());
    ctx.timeZone = QTimeZone::systemTimeZone();
    return ctx;
}

double nowSeconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// The texts of a grab's row.
struct RowTexts {
    QString rect, screen, stamp;
};

RowTexts rowTexts(const CaptureTarget& target, const NamingContext& naming, const Defaults& d) {
    return {ScreenGeometry::rectString(target.globalRect), ScreenGeometry::label(target),
            Naming::render(AppSettings::stampPattern(d), naming)};
}

tl::expected<int64_t, HistoryError> insertRow(HistoryStore& store, const QString& kind,
                                              const std::optional<QString>& text, const std::optional<QString>& path,
                                              const RowTexts& texts, double ts) {
    auto row = store.insert(kind, text, path, texts.rect, texts.screen, texts.stamp, std::nullopt, std::nullopt, ts);
    if (!row) twLog.error("history insert failed: %{public}s", row.error().description);
    return row;
}

void keepRecord(const PendingGrab& pending) {
    if (auto written = pending.write(); !written)
        twLog.error("grab record not written: %{public}s", failureReason(written.error()));
}

// A record hears each file's name and identity before the file takes it.
files::Choosing naming(PendingGrab& pending, std::optional<QString> PendingGrab::*path,
                       std::optional<files::FileIdentity> PendingGrab::*identity) {
    return [&pending, path, identity](const QString& chosen, const files::FileIdentity& id) {
        pending.*path = chosen;
        pending.*identity = id;
        keepRecord(pending);
    };
}

// The save "Save every grab" asks for, from the settings now.
PendingGrab::Save planSave(const CapturedShot& shot, Defaults& d) {
    const NamingContext ctx = contextFor(shot.date, shot.method, shot.appName, shot.image);
    return {AppSettings::saveFolder(d), Naming::fileStem(AppSettings::fileNamePattern(d), ctx), AppSettings::saveFormat(d)};
}

// Writes a grab into its save folder under the planned stem, never
// replacing a file: a taken name steps " 2", " 3"... The folder is made
// when `makeFolder` (a grab being delivered), else it must be there.
Result<QString> saveAsPlanned(const PendingGrab::Save& plan, const QImage& image, const QByteArray& png,
                              bool makeFolder, const files::Choosing& choosing) {
    if (makeFolder)
        if (auto made = files::makeDirs(plan.folder); !made) return fail(made.error());
    if (png.isEmpty())
        return fail(Error(Error::Code::failed, QStringLiteral("Tarnwick could not encode the captured image."),
                          QStringLiteral("png encoding failed")));
    const ImageWriter::Encoded enc = ImageWriter::encode(image, png, plan.format);
    // Never replacing a file (two saves racing on one name each get their
    // own), and whole or not at all: a kill mid-write leaves no torn picture.
    return ImageWriter::publishNumbered(plan.folder, plan.stem, enc, choosing);
}

// The alert shows the sentence (it names the file); the log line keeps it
// private and says the reason in the clear.
QString saveFailed(const Error& why) {
    twLog.error("save failed: %s (%{public}s)", why.text, failureReason(why));
    return why.text;
}

void saved(const QString& path) {
    twLog.info("saved %{public}s", QFileInfo(path).fileName());
    MenuBarConfirmation::note();
}

using IndexText = std::function<void(const QImage&, int64_t, const std::optional<QString>&)>;

// A grab's picture as recovery has it: the PNG bytes, and the picture
// decoded from them once, when something needs it.
class RecoveredPicture {
public:
    RecoveredPicture() = default;
    RecoveredPicture(QByteArray png, QImage decoded = {}) : png_(std::move(png)), image_(std::move(decoded)) {}
    const QByteArray& png() const { return png_; }
    bool isEmpty() const { return png_.isEmpty(); }
    // Null when the bytes do not decode.
    const QImage& image() {
        if (image_.isNull() && !triedDecode_) {
            triedDecode_ = true;
            if (Result<QImage> decoded = images::decode(png_)) image_ = std::move(*decoded);
        }
        return image_;
    }

private:
    QByteArray png_;
    QImage image_;
    bool triedDecode_ = false;
};

constexpr qint64 kMaxPictureBytes = qint64(1) << 30;

// The picture of a saved grab: its own bytes when they are a PNG, else its
// picture encoded again; why not when it cannot be read.
Result<RecoveredPicture> pictureOfSaved(const QString& path) {
    Result<QByteArray> bytes = files::readRegularFile(path, kMaxPictureBytes);
    if (!bytes) return fail(bytes.error());
    if (bytes->startsWith("\x89PNG\r\n\x1a\n")) return RecoveredPicture(*bytes);
    Result<QImage> picture = images::decode(*bytes);
    if (!picture) return fail(picture.error());
    const std::optional<QByteArray> png = ImageWriter::pngData(*picture);
    if (!png) return fail(Error(Error::Code::failed, QStringLiteral("png encoding failed")));
    return RecoveredPicture(*png, std::move(*picture));
}

// A file a record names that may come back: its folder is not there (a
// share not mounted yet) or it could not be read for another reason than
// being gone.
bool mayComeBack(const QString& path, const Error& why) {
    return !why.is(Error::Code::notFound) || !QFileInfo(QFileInfo(path).absolutePath()).isDir();
}

// What finishing one grab at launch came to.
struct Recovered {
    std::optional<QString> historyRefused; // why the History did not take it
    std::optional<QString> saveFailed;     // why its save failed, in the alert's words
    bool keptAside = false;                // its picture was handed to the user instead
    bool unreadable = false;               // that picture could not be read
    std::optional<QString> waiting;        // why it could not be handed over: it waits for a later launch
    bool stopped = false;                  // the quit came: nothing more is done
};

// A kept grab's picture is a PNG that is all there: its signature, its
// header first, every chunk whole with its checksum, and its end. One cut
// short, empty or of other bytes is no grab's picture to store, though it
// may be what is left of one.
quint32 crc32Of(const char* data, qsizetype size, quint32 crc) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    for (qsizetype i = 0; i < size; ++i) crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool pngWhole(const QByteArray& png) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!png.startsWith(signature)) return false;
    qsizetype at = 8;
    bool first = true;
    while (png.size() - at >= 12) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (qint64(length) > qint64(png.size() - at - 12)) return false;
        const QByteArrayView type(png.constData() + at + 4, 4);
        if (first && type != QByteArrayView("IHDR")) return false;
        first = false;
        const quint32 crc = ~crc32Of(png.constData() + at + 4, 4 + qsizetype(length), 0xFFFFFFFFu);
        if (crc != qFromBigEndian<quint32>(png.constData() + at + 8 + length)) return false;
        at += 12 + qsizetype(length);
        if (type == QByteArrayView("IEND")) return at == png.size();
    }
    return false;
}

const QString kRecoveredGrabs = QStringLiteral("Recovered Grabs");

QString keepFailedTitle() { return QStringLiteral("Grabs not kept safe"); }

QString keepFailedText(const QString& why) {
    return QStringLiteral("Tarnwick cannot keep grabs beside the History until they are stored (%1), so one cut short "
                          "by a crash would be lost. Grabs are still copied and saved.")
        .arg(why);
}

QString handedTitle(int n) { return n == 1 ? QStringLiteral("Grab kept aside") : QStringLiteral("Grabs kept aside"); }

QString handedText(int n, int unreadable) {
    QString text;
    if (n == 1)
        text = QStringLiteral("A grab that Tarnwick could not finish storing is in \u201CRecovered Grabs\u201D, as it was left.");
    else
        text = QStringLiteral("%1 grabs that Tarnwick could not finish storing are in \u201CRecovered Grabs\u201D, as they were left.")
                   .arg(n);
    if (unreadable == 1 && n == 1)
        text += QStringLiteral(" Its picture could not be read.");
    else if (unreadable == 1)
        text += QStringLiteral(" The picture of one of them could not be read.");
    else if (unreadable > 1)
        text += QStringLiteral(" The pictures of %1 of them could not be read.").arg(unreadable);
    return text;
}

QString waitingTitle(int n) { return n == 1 ? QStringLiteral("Grab waiting") : QStringLiteral("Grabs waiting"); }

QString waitingText(int n, const QString& why) {
    const QString which = n == 1 ? QStringLiteral("A grab that Tarnwick could not finish storing waits")
                                 : QStringLiteral("%1 grabs that Tarnwick could not finish storing wait").arg(n);
    return QStringLiteral("%1 to be put in \u201CRecovered Grabs\u201D, which cannot be used now (%2). Tarnwick tries "
                          "again at its next start.")
        .arg(which, why);
}

// The name a grab handed to the user takes: the one its save would have
// had, else its time.
QString handedStem(const PendingGrab& p) {
    if (p.save) return p.save->stem;
    return QStringLiteral("Grab ") + p.date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
}

// Hands a grab's picture to the user as it is, undecoded: into "Recovered
// Grabs" in the support folder, under the first free name. The picture
// beside the record is moved there (it need not be readable for that);
// `bytes`, when given, are written there instead.
Result<LaunchRecovery::HandedOver> handOver(const files::OwnFolder& folder, const PendingGrab& p,
                                            const std::optional<QByteArray>& bytes) {
    const Result<files::OwnFolder> to = LaunchRecovery::openHandOverFolder(
        AppPaths::appSupportDir() + QLatin1Char('/') + kRecoveredGrabs, QStringLiteral("\u201C%1\u201D").arg(kRecoveredGrabs));
    if (!to) return fail(to.error());
    const QString stem = handedStem(p);
    const auto nameFor = [&stem](int n) { return ImageWriter::numberedName(stem, QStringLiteral("png"), n); };
    Result<LaunchRecovery::HandedOver> handed =
        bytes ? LaunchRecovery::handOver(*bytes, *to, nameFor) : LaunchRecovery::handOver(folder, p.pictureName(), *to, nameFor);
    if (handed) {
        folder.remove(p.pictureName());
        twLog.info("grab handed over as %{public}s", QFileInfo(handed->path).fileName());
    }
    return handed;
}

// The History's copy of a recovered grab. The grab's own time names it; when
// every name of that moment is taken (many grabs of one moment), a fresh
// moment does.
Result<QString> writeRecoveredCopy(const PendingGrab& p, const QByteArray& png, const QString& images,
                                   const files::Choosing& choosing) {
    Result<QString> copy = ImageWriter::writeCopy(png, p.kind, images, p.date.toUTC(), choosing);
    for (int tries = 0; !copy && copy.error().is(Error::Code::exists) && tries < 3; ++tries)
        copy = ImageWriter::writeCopy(png, p.kind, images, QDateTime::currentDateTimeUtc(), choosing);
    return copy;
}

bool sameFolder(const QString& a, const QString& b) { return QDir::cleanPath(a) == QDir::cleanPath(b); }

using GrabAttempt = LaunchRecovery::RecordAttempt<PendingGrab>;

// Finishes one grab a kill cut short, from its record in the opened folder:
// its file in the save folder, its copy and its row, each that is not there
// yet; never twice. The record goes only once all of them are there; a step
// that cannot be done now (a save folder that is not there or cannot be
// written, a full disk, a refused row) leaves it, naming what was done, for
// a later launch. The save and the text's reading decode or encode the
// picture: the record is marked while they run, and a grab found marked
// (its attempt ended the program) gets its copy and row but neither of them
// again: its picture is handed over in place of a save not yet made.
Recovered recoverGrab(const files::OwnFolder& folder, const QString& name, HistoryStore& store,
                      const IndexText& indexText, LaunchRecovery& recovery, Defaults& d) {
    Recovered out;
    const std::optional<PendingGrab> found = PendingGrab::read(folder, name);
    if (!found) {
        // Nothing tells what its picture was for: the picture is handed to
        // the user as it is, and the record goes.
        twLog.error("grab record unreadable, left out: %{public}s", name);
        if (folder.size(PendingGrab::pictureOf(name)) >= 0) {
            PendingGrab unknown;
            unknown.record = folder.filePath(name);
            unknown.date = QDateTime::currentDateTime();
            const Result<LaunchRecovery::HandedOver> handed = handOver(folder, unknown, std::nullopt);
            if (!handed) {
                twLog.error("grab kept for a later launch: it cannot be handed over (%{public}s)", failureReason(handed.error()));
                out.waiting = handed.error().text;
                return out;
            }
            out.keptAside = true;
            out.unreadable = !handed->readable;
        }
        folder.remove(name);
        return out;
    }
    const std::shared_ptr<GrabAttempt> attempt = recovery.begin(*found);
    struct EndOnExit {
        GrabAttempt& attempt;
        ~EndOnExit() { attempt.end(); }
    } const ends{*attempt};
    // The working copy; every write of the record goes through the attempt,
    // so that the quit can take its mark back meanwhile.
    PendingGrab p = *found;
    const auto keep = [&] {
        const Result<void> written = attempt->change([&p](PendingGrab& r) { r = p; });
        if (!written) twLog.error("grab record not written: %{public}s", failureReason(written.error()));
        return written;
    };
    // The record hears each file's name and identity before the file takes it.
    const auto naming = [&](std::optional<QString> PendingGrab::*path, std::optional<files::FileIdentity> PendingGrab::*id) {
        return files::Choosing([&p, &keep, path, id](const QString& chosen, const files::FileIdentity& identity) {
            p.*path = chosen;
            p.*id = identity;
            (void)keep();
        });
    };
    const bool endedTheProgram = attempt->endedTheProgram();
    // The quit came: the record stays as the quit left it, unmarked.
    const auto stoppedNow = [&out] {
        out.stopped = true;
        return out;
    };

    const Result<QString> imagesFolder = AppPaths::ownFolder(QStringLiteral("images"));
    const QString images = imagesFolder ? QDir(*imagesFolder).absolutePath() : QString();
    // Only a copy in the images folder counts as the History's own, and only
    // the file the record named (records of earlier versions named it once
    // it was written, without its identity).
    bool copyDone = imagesFolder && p.copy && QFileInfo(*p.copy).absolutePath() == images &&
                    (p.copyAs ? files::holds(*p.copy, *p.copyAs) : QFileInfo(*p.copy).isFile());
    if (!copyDone) p.copy.reset(), p.copyAs.reset();
    bool rowDone = copyDone && store.hasImage(*p.copy);
    bool saveDone = !p.save || (p.saved && (p.savedAs ? files::holds(*p.saved, *p.savedAs) : false));
    if (rowDone && saveDone) {
        p.remove(folder);
        return out;
    }
    if (endedTheProgram)
        twLog.error("grab's last attempt ended the program; its plain steps are finished, that one is not made again: %{public}s",
                    name);
    // Each file's name is written into the record before the file takes it:
    // a record that cannot be written now (a full disk) waits, said as a grab
    // the History could not take, or a file would be made that the next
    // launch does not know for the grab's.
    if (const Result<void> written = keep(); !written) {
        twLog.error("grab kept for a later launch: its record cannot be written (%{public}s)",
                    failureReason(written.error()));
        out.historyRefused = HistoryNotice::reason(written.error());
        return out;
    }
    // Handed to the user as it is, said once with the others; a picture
    // that cannot be handed now waits beside its record for a later launch.
    const auto handAside = [&](const std::optional<QByteArray>& bytes) {
        const Result<LaunchRecovery::HandedOver> handed = handOver(folder, p, bytes);
        if (!handed) {
            twLog.error("grab kept for a later launch: it cannot be handed over (%{public}s)", failureReason(handed.error()));
            out.waiting = handed.error().text;
            return false;
        }
        out.keptAside = true;
        out.unreadable = out.unreadable || !handed->readable;
        return true;
    };

    // The grab's PNG: kept beside the record, else its copy, else (records
    // of earlier versions) its saved file. It is not decoded to be stored:
    // a PNG is saved and copied as it is, however large its picture.
    RecoveredPicture picture;
    bool beside = false;  // the picture beside the record holds it
    if (const Result<QByteArray> kept = folder.read(p.pictureName(), kMaxPictureBytes)) {
        if (!pngWhole(*kept)) {
            twLog.error("grab's picture is damaged, handed over as it is: %{public}s", name);
            if (handAside(std::nullopt)) p.remove(folder);
            return out;
        }
        picture = RecoveredPicture(*kept);
        beside = true;
    } else if (!kept.error().is(Error::Code::notFound) && !kept.error().is(Error::Code::invalid)) {
        // There but not readable now (its mode, its size, the disk).
        twLog.error("grab's picture cannot be read (%{public}s), handed over as it is: %{public}s",
                    failureReason(kept.error()), name);
        out.unreadable = true;
        if (handAside(std::nullopt)) p.remove(folder);
        return out;
    }
    if (picture.isEmpty() && copyDone) {
        picture = RecoveredPicture(files::readRegularFile(*p.copy, kMaxPictureBytes).value_or(QByteArray()));
    } else if (picture.isEmpty() && p.saved && !p.save) {
        // An earlier version's record: its saved file. One that is no PNG is
        // decoded and encoded again for the History.
        Result<QByteArray> bytes = files::readRegularFile(*p.saved, kMaxPictureBytes);
        const bool plain = bytes && bytes->startsWith("\x89PNG\r\n\x1a\n");
        Result<RecoveredPicture> read = fail(Error(Error::Code::cancelled, QStringLiteral("not made again")));
        if (plain) {
            read = RecoveredPicture(*bytes);
        } else if (!bytes) {
            read = fail(bytes.error());
        } else if (!endedTheProgram) {
            if (const Result<void> marked = attempt->mark(); !marked) {
                if (attempt->stopped()) return stoppedNow();
                return out;
            }
            read = pictureOfSaved(*p.saved);
            if (attempt->stopped()) return stoppedNow();
            (void)attempt->unmark();
        }
        if (!read && mayComeBack(*p.saved, read.error()) && !read.error().is(Error::Code::cancelled)) {
            twLog.info("grab record kept for a later launch: its saved file cannot be read now (%{public}s)",
                       failureReason(read.error()));
            return out;
        }
        if (read) picture = std::move(*read);
    }
    if (picture.isEmpty()) {
        twLog.error("grab record without its picture, dropped: %{public}s", name);
        p.remove(folder);
        return out;
    }

    bool waitsForFolder = false;
    if (!saveDone && endedTheProgram) {
        // The save is what may have ended the program: the picture goes to
        // the user as it is in its place, and the record no longer asks for it.
        if (!handAside(beside ? std::nullopt : std::optional<QByteArray>(picture.png()))) return out;
        beside = false;
        p.save.reset(), p.saved.reset(), p.savedAs.reset();
        saveDone = true;
        if (!keep()) {
            // The record still asks for the save: it goes, or a later launch
            // would hand the picture over a second time.
            p.remove(folder);
            return out;
        }
    } else if (!saveDone) {
        if (!QFileInfo(p.save->folder).isDir()) {
            waitsForFolder = true;
        } else {
            // Only another format than PNG needs the picture itself, decoded,
            // and its encoding: the record is marked while they run.
            const bool encodes = p.save->format != SaveFormat::Png;
            if (encodes) {
                if (const Result<void> marked = attempt->mark(); !marked) {
                    if (attempt->stopped()) return stoppedNow();
                    twLog.error("grab kept for a later launch: its record cannot be written (%{public}s)",
                                failureReason(marked.error()));
                    out.historyRefused = HistoryNotice::reason(marked.error());
                    return out;
                }
            }
            const QImage image = encodes ? picture.image() : QImage();
            if (attempt->stopped()) return stoppedNow();
            Result<QString> written =
                saveAsPlanned(*p.save, image, picture.png(), false, naming(&PendingGrab::saved, &PendingGrab::savedAs));
            if (attempt->stopped()) return stoppedNow();
            if (!written) {
                // The user has chosen another folder since: the grab goes there.
                const QString chosen = AppSettings::saveFolder(d);
                if (!sameFolder(chosen, p.save->folder)) {
                    twLog.info("grab's save folder cannot be written, saved in the one chosen since");
                    p.save->folder = chosen;
                    p.saved.reset(), p.savedAs.reset();
                    (void)keep();
                    written = saveAsPlanned(*p.save, image, picture.png(), true,
                                            naming(&PendingGrab::saved, &PendingGrab::savedAs));
                    if (attempt->stopped()) return stoppedNow();
                }
            }
            if (encodes) (void)attempt->unmark();
            if (written) {
                saved(*written);
                saveDone = true;
            } else {
                p.saved.reset(), p.savedAs.reset();
                // Said once for its folder: the grab waits until the folder
                // can be written or another is chosen.
                const QString why = saveFailed(written.error());
                if (p.saveFailSaid != p.save->folder) out.saveFailed = why;
                p.saveFailSaid = p.save->folder;
            }
        }
    }
    if (attempt->stopped()) return stoppedNow();

    if (!copyDone) {
        const Result<QString> copy = imagesFolder ? writeRecoveredCopy(p, picture.png(), images,
                                                                       naming(&PendingGrab::copy, &PendingGrab::copyAs))
                                                  : Result<QString>(fail(imagesFolder.error()));
        if (copy) {
            copyDone = true;
        } else {
            twLog.error("png write failed %s (%{public}s)", copy.error().text, failureReason(copy.error()));
            out.historyRefused = HistoryNotice::reason(copy.error());
            p.copy.reset(), p.copyAs.reset();
        }
    }
    if (attempt->stopped()) return stoppedNow();
    std::optional<int64_t> row;
    if (copyDone && !rowDone) {
        const RowTexts texts{p.rect.value_or(QString()), p.screen.value_or(QString()), p.stamp.value_or(QString())};
        const auto inserted =
            insertRow(store, p.kind, std::nullopt, p.copy, texts, double(p.date.toMSecsSinceEpoch()) / 1000.0);
        if (inserted) {
            row = *inserted;
            rowDone = true;
            twLog.info("recovered grab row %{public}lld", static_cast<long long>(*row));
        } else {
            // The copy stays, named in the record, for the row of a later launch.
            out.historyRefused = HistoryNotice::reason(inserted.error());
        }
    }
    // Reading its text decodes the picture: marked while that runs, and not
    // made again for a grab whose attempt ended the program.
    if (row && indexText && !endedTheProgram && attempt->mark()) {
        const QImage image = picture.image();
        if (attempt->stopped()) return stoppedNow();
        if (!image.isNull()) indexText(image, *row, p.copy);
        (void)attempt->unmark();
    }

    if (saveDone && rowDone) {
        p.remove(folder);
        return out;
    }
    if (waitsForFolder)
        twLog.info("grab kept for a later launch: its save folder is not there");
    else
        twLog.info("grab kept for a later launch: not all of it could be stored now");
    // The copy holds the picture from now on, once the record says so.
    const Result<void> written = keep();
    if (written && copyDone && beside) folder.remove(p.pictureName());
    return out;
}

} // namespace

Delivery::Delivery(Env env, QObject* parent) : QObject(parent), env_(std::move(env)) {
    if (!env_.freshList) env_.freshList = [] { return windows::read(); };
    if (!env_.mainHeight) env_.mainHeight = [] { return screens::mainHeight(); };
    if (!env_.present) env_.present = [this](const CapturedShot& shot) {
        if (AppSettings::showThumbnail(defaults())) {
            ThumbnailStack::shared().show(shot, false);
            return;
        }
        banner_ = Banner::note(GrabWords::copied(shot.method, shot.savePending || shot.savedPath.has_value()),
                               sizeText(shot.image), kBannerSeconds, shot.target.visibleFrame);
        bannerShot_ = shot.id;
        bannerMethod_ = shot.method;
    };
    if (!env_.attach) env_.attach = [](const Attachment& a) {
        ThumbnailStack::shared().attach(a.shotID, a.historyID, a.savedPath, a.appName, a.saveError.has_value());
    };
    if (!env_.historyFailed) env_.historyFailed = &HistoryNotice::show;
    if (!env_.notice) env_.notice = &Delivery::longNotice;
}

void Delivery::longNotice(const QString& title, const QString& text) {
    BannerContent content;
    content.title = title;
    content.body = text;
    content.maxBodyLines = 4;
    content.showsAppName = true;
    Banner::showWhenFree(content, kNoticeSeconds);
}

QString Delivery::historyFailedSentence(const QString& reason) {
    return HistoryNotice::sentence(QStringLiteral("grab"), reason);
}

void Delivery::unsaySaved(uint64_t shotID) {
    const std::shared_ptr<Banner> banner = banner_.lock();
    if (!banner || bannerShot_ != shotID || Banner::current() != banner) return;
    BannerContent content = banner->content();
    content.title = GrabWords::copied(bannerMethod_, false);
    if (content != banner->content()) banner->update(content);
}

Delivery::~Delivery() { *alive_ = false; }

Defaults& Delivery::defaults() const { return env_.defaults ? *env_.defaults : Defaults::standard(); }

QString Delivery::sizeText(const QImage& picture) {
    return QStringLiteral("%1 \u00D7 %2").arg(picture.width()).arg(picture.height());
}

StampSpec Delivery::stampFor(const NamingContext& ctx, double scale, const Defaults& d) {
    return StampRenderer::current(ctx, scale, d);
}

bool Delivery::deliverImage(const QImage& picture, const CaptureTarget& target, const QString& kind,
                            CaptureMethod method, const std::optional<QString>& appName) {
    Defaults& d = defaults();
    // Setting writes the settings file; once true, it stays true, and the
    // grab's encoding need not wait for a write that changes nothing.
    const QString askDone = QStringLiteral("screenRecordingLastAskDone");
    if (d.boolValue(askDone) != true) d.set(askDone, true);

    const QImage standard = ImageWriter::standardRange(picture);
    if (standard.isNull()) {
        UserMsg::show(QStringLiteral("Copy failed"), QStringLiteral("Tarnwick could not encode the captured image."));
        return false;
    }

    const QDateTime date = QDateTime::currentDateTime();
    const Rect& g = target.globalRect;
    const Point midpoint{g.midX(), g.midY()};
    const double mainHeight = env_.mainHeight();

    // Only an area grab may reuse the window list its overlay already read.
    std::optional<WindowList> known;
    if (method == CaptureMethod::Area && env_.recentList) known = env_.recentList();

    const bool stampOn = AppSettings::stampEnabled(d);
    std::optional<QString> app = appName;
    if (!app && stampOn) {
        const auto list = known ? known : env_.freshList();
        if (list) app = WindowUnderPoint::appName(midpoint, *list, mainHeight);
    }

    const NamingContext ctx = contextFor(date, method, app, standard);
    const StampSpec stamp = stampFor(ctx, target.scale, d);

    QImage delivered = standard;
    std::optional<QImage> unstamped;
    if (stampOn && env_.burn) {
        if (auto burned = env_.burn(standard, stamp); burned && !burned->isNull()) {
            delivered = *burned;
            unstamped = standard;
        }
    }

    CapturedShot shot;
    shot.id = CapturedShot::nextID();
    shot.image = delivered;
    shot.png = PngData::encode(delivered);
    shot.unstamped = unstamped;
    shot.stamp = stamp;
    shot.date = date;
    shot.target = target;
    shot.method = method;
    shot.appName = app;
    shot.savePending = AppSettings::saveEveryGrab(d);

    // A paste waits until the grab is kept on disk: from then on a kill
    // leaves the next launch all it needs to finish the grab.
    auto kept = std::make_shared<KeptGate>();
    offerOnClipboard(shot, kept);
    if (env_.present) env_.present(shot);
    if (onShown) onShown(shot);

    // The background stage works on its own copy and values only.
    const bool save = AppSettings::saveEveryGrab(d);
    const bool index = env_.history && env_.indexText && env_.textIndexEnabled && env_.textIndexEnabled();
    auto store = env_.history;
    auto fresh = env_.freshList;
    auto indexText = env_.indexText;
    Defaults* dp = &d;
    QPointer<Delivery> self(this);
    runOn(Priority::UserInitiated, [self, shot, kind, known, midpoint, mainHeight, store, save, index, fresh,
                                    indexText, dp, kept]() mutable {
        const OpenOnExit opens{kept};
        Attachment out;
        out.shotID = shot.id;
        out.date = shot.date;

        // The application's name first (the encoding runs meanwhile): the
        // stamp text and the file's name may say it.
        if (!shot.appName) {
            const auto list = known ? known : fresh();
            if (list) shot.appName = WindowUnderPoint::appName(midpoint, *list, mainHeight);
        }
        out.appName = shot.appName;

        const QByteArray png = shot.png.bytes();
        if (png.isEmpty()) {
            // The encoding failed after the picture was offered: take the
            // offer back and say so; nothing is stored.
            onMain([] {
                if (gOffer && QGuiApplication::clipboard()->mimeData() == gOffer.data())
                    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
                twLog.error("clipboard: png encode failed");
                UserMsg::show(QStringLiteral("Copy failed"),
                              QStringLiteral("Tarnwick could not encode the captured image."));
            });
            return;
        }

        // The grab's PNG and a record of all that is still to come, beside
        // the History, before a paste may have the grab. A launch after a
        // kill anywhere from here on finishes the grab from them.
        std::optional<PendingGrab::Save> plan;
        if (save) plan = planSave(shot, *dp);
        std::optional<PendingGrab> pending;
        std::optional<RowTexts> texts;
        if (store) {
            texts = rowTexts(shot.target, contextFor(shot.date, shot.method, shot.appName, shot.image), *dp);
            pending = PendingGrab::make(store->dbDirectory());
            pending->kind = kind;
            pending->date = shot.date;
            pending->rect = texts->rect;
            pending->screen = texts->screen;
            pending->stamp = texts->stamp;
            pending->save = plan;
        }
        // The user's file is written meanwhile on a thread of its own: it is
        // what a grab with "Save every grab" is waited on for, and its
        // writing need not wait for the record's. It takes its name only
        // once the record is kept, which names it first.
        std::promise<bool> recordKept;
        const std::shared_future<bool> whenKept = recordKept.get_future().share();
        QFuture<Result<QString>> saving;
        if (plan) {
            files::Choosing choosing;
            if (pending)
                choosing = [named = naming(*pending, &PendingGrab::saved, &PendingGrab::savedAs), whenKept](
                               const QString& chosen, const files::FileIdentity& id) {
                    if (whenKept.get()) named(chosen, id);
                };
            saving = runOn(Priority::UserInitiated, [plan = *plan, image = shot.image, png, choosing] {
                return saveAsPlanned(plan, image, png, true, choosing);
            });
        }
        if (pending) {
            if (auto written = pending->keep(png); !written) {
                twLog.error("grab record not written: %{public}s", failureReason(written.error()));
                recordKept.set_value(false);
                pending.reset();
                // A full disk is said with the grab's row, which it refuses too.
                if (!written.error().is(Error::Code::noSpace))
                    onMain([self, why = written.error().text] {
                    if (!self || self->keepFailureSaid_) return;
                    self->keepFailureSaid_ = true;
                    if (self->env_.notice) self->env_.notice(keepFailedTitle(), keepFailedText(why));
                });
            } else {
                recordKept.set_value(true);
            }
        } else {
            recordKept.set_value(false);
        }
        kept->open();
        onMain([n = png.size(), id = shot.id] {
            twLog.info("clipboard: wrote png %ld bytes", static_cast<long>(n));
            if (gOffer) gOffer->pngMade(id);
        });

        // The history copy writes the same PNG bytes once the user's file is there.
        if (plan) {
            const Result<QString> written = saving.result();
            if (written) {
                saved(*written);
                out.savedPath = *written;
            } else {
                out.saveError = saveFailed(written.error());
            }
        }
        std::optional<QString> copyPath;
        if (store) {
            // A grab whose copy cannot be written has no row: the History
            // would show it without its picture. It is said as a refused row is.
            files::Choosing choosing;
            if (pending) choosing = naming(*pending, &PendingGrab::copy, &PendingGrab::copyAs);
            const Result<QString> images = AppPaths::ownFolder(QStringLiteral("images"));
            const Result<QString> copy =
                images ? ImageWriter::writeCopy(png, kind, *images, QDateTime::currentDateTimeUtc(), choosing)
                       : Result<QString>(fail(images.error()));
            if (!copy) {
                twLog.error("png write failed %s (%{public}s)", copy.error().text, failureReason(copy.error()));
                out.historyError = HistoryNotice::reason(copy.error());
            } else if (auto row = insertRow(*store, kind, std::nullopt, *copy, *texts, nowSeconds())) {
                copyPath = *copy;
                out.historyID = *row;
            } else {
                out.historyError = HistoryNotice::reason(row.error());
                // No row points at the copy: it would only take room.
                QFile::remove(*copy);
            }
            if (pending) pending->remove();
        }
        if (index && out.historyID) indexText(shot.image, *out.historyID, copyPath);

        onMain([self, out] {
            if (self && self->env_.attach) self->env_.attach(out);
            if (self && self->onAttached) self->onAttached(out);
            if (out.saveError) {
                if (self) self->unsaySaved(out.shotID);
                UserMsg::show(QStringLiteral("Save failed"), *out.saveError);
            }
            if (out.historyError && self && self->env_.historyFailed)
                self->env_.historyFailed(historyFailedSentence(*out.historyError));
            memory::QuietRelease::shared().workEnded();
        });
    });
    return true;
}

std::optional<int64_t> Delivery::recordHistory(const QString& kind, const std::optional<QString>& text,
                                               const std::optional<QString>& path, const CaptureTarget& target,
                                               const std::optional<NamingContext>& naming) {
    if (!env_.history) return std::nullopt;
    NamingContext ctx;
    if (naming) {
        ctx = *naming;
    } else {
        ctx.date = QDateTime::currentDateTime();
        ctx.method = captureMethodFromHistoryKind(kind);
        ctx.timeZone = QTimeZone::systemTimeZone();
    }
    auto row = insertRow(*env_.history, kind, text, path, rowTexts(target, ctx, defaults()), nowSeconds());
    if (!row) {
        // No row points at the copy: it would only take room.
        if (path) QFile::remove(*path);
        if (env_.historyFailed) env_.historyFailed(historyFailedSentence(HistoryNotice::reason(row.error())));
        return std::nullopt;
    }
    return *row;
}

std::optional<Delivery::Recorded> Delivery::recordPicture(const QString& kind, const std::optional<QString>& text,
                                                         const QImage& picture, const CaptureTarget& target) {
    if (!env_.history) return std::nullopt;
    const Result<QString> copy = ImageWriter::writeCopy(picture, kind);
    if (!copy) {
        twLog.error("png write failed %s (%{public}s)", copy.error().text, failureReason(copy.error()));
        if (env_.historyFailed) env_.historyFailed(historyFailedSentence(HistoryNotice::reason(copy.error())));
        return std::nullopt;
    }
    const std::optional<int64_t> row = recordHistory(kind, text, *copy, target, std::nullopt);
    if (!row) return std::nullopt;
    return Recorded{*row, *copy};
}

void Delivery::indexRow(const QImage& picture, int64_t rowID, const std::optional<QString>& copyPath) {
    if (env_.history && env_.indexText && env_.textIndexEnabled && env_.textIndexEnabled())
        env_.indexText(picture, rowID, copyPath);
}

void Delivery::recoverGrabs(std::shared_ptr<LaunchRecovery> recovery) {
    const std::shared_ptr<HistoryStore> store = env_.history;
    if (!store) return;
    if (!recovery) recovery = std::make_shared<LaunchRecovery>();
    const QString path = PendingGrab::folder(store->dbDirectory());
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return;
    Result<files::OwnFolder> opened = PendingGrab::openFolder(path, false);
    if (!opened) {
        // Nothing in what stands in its place is ours to read or remove.
        twLog.error("grabs to finish left alone: %{public}s", opened.error().text);
        return;
    }
    auto folder = std::make_shared<files::OwnFolder>(std::move(*opened));
    // Only what was there at launch: a grab delivered meanwhile is this run's own.
    QStringList records = PendingGrab::records(*folder);
    const QStringList strays = PendingGrab::strayPictures(*folder, records);
    if (records.isEmpty() && strays.isEmpty()) return;
    // The small ones first: one large picture holds up no other grab.
    std::vector<std::pair<qint64, QString>> bySize;
    bySize.reserve(size_t(records.size()));
    for (const QString& record : records)
        bySize.emplace_back(std::max<qint64>(0, folder->size(PendingGrab::pictureOf(record))), record);
    std::stable_sort(bySize.begin(), bySize.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    records.clear();
    for (const auto& [size, record] : bySize) records << record;
    IndexText indexText;
    if (env_.indexText && env_.textIndexEnabled && env_.textIndexEnabled()) indexText = env_.indexText;
    QPointer<Delivery> self(this);
    Defaults* d = &defaults();
    // On the pool the quit does not wait for: a quit takes back the marks
    // of what is under way (LaunchRecovery::stop) and ends without it.
    startRead([self, store, folder, records, strays, indexText, recovery, d] {
        // A picture whose record a kill kept from being written was never
        // pasted: nothing of it was stored.
        for (const QString& picture : strays) folder->remove(picture);
        // Each failure is said once a launch, however many grabs it held back.
        bool saveSaid = false, historySaid = false;
        int handed = 0, unreadable = 0, waiting = 0;
        QString whyWaiting;
        for (const QString& record : records) {
            if (recovery->stopping()) return;
            Recovered done = recoverGrab(*folder, record, *store, indexText, *recovery, *d);
            if (done.stopped) return;
            if (done.keptAside) ++handed;
            if (done.keptAside && done.unreadable) ++unreadable;
            if (done.waiting) ++waiting, whyWaiting = *done.waiting;
            if (saveSaid) done.saveFailed.reset();
            if (historySaid) done.historyRefused.reset();
            if (!done.historyRefused && !done.saveFailed) continue;
            saveSaid = saveSaid || done.saveFailed.has_value();
            historySaid = historySaid || done.historyRefused.has_value();
            onMain([self, done] {
                if (done.saveFailed) UserMsg::show(QStringLiteral("Save failed"), *done.saveFailed);
                if (done.historyRefused && self && self->env_.historyFailed)
                    self->env_.historyFailed(historyFailedSentence(*done.historyRefused));
            });
        }
        if (handed > 0)
            onMain([self, handed, unreadable] {
                if (self && self->env_.notice) self->env_.notice(handedTitle(handed), handedText(handed, unreadable));
            });
        if (waiting > 0 && recovery->sayOnce(QStringLiteral("grabs waiting for their folder")))
            onMain([self, waiting, whyWaiting] {
                if (self && self->env_.notice) self->env_.notice(waitingTitle(waiting), waitingText(waiting, whyWaiting));
            });
    });
}

tl::expected<QString, QString> Delivery::writeToFolder(const CapturedShot& shot, Defaults& d,
                                                       const files::Choosing& choosing) {
    const Result<QString> written = saveAsPlanned(planSave(shot, d), shot.image, shot.png.bytes(), true, choosing);
    if (!written) return tl::make_unexpected(saveFailed(written.error()));
    saved(*written);
    return *written;
}

} // namespace tw
