#include "app/grab_recovery.h"

#include "app/grab_keeping.h"
#include "app/grab_storing.h"
#include "app/history_notice.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/image_writer.h"
#include "history/history_store.h"
#include "media/images.h"
#include "media/picture_shape.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/failure_reason.h"
#include "system/files.h"
#include "system/launch_recovery.h"
#include "system/log.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

namespace tw::grab_recovery {

namespace {

using namespace grab_storing;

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
    bool rowWaits = false;                 // another program holds the History: its row waits
    bool stopped = false;                  // the quit came: nothing more is done
};

// A kept grab's picture is a PNG that is all there (picture_shape::pngWhole).
// One cut short, empty or of other bytes is no grab's picture to store,
// though it may be what is left of one.
bool pngWhole(const QByteArray& png) {
    QBuffer device;
    device.setData(png);
    return device.open(QIODevice::ReadOnly) && picture_shape::pngWhole(device);
}

const QString kRecoveredGrabs = QStringLiteral("Recovered Grabs");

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
QString handedStem(const GrabRecord& p) {
    if (p.save) return p.save->stem;
    return QStringLiteral("Grab ") + p.date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
}

// A grab handed to the user is said at the end of its pass, with the others.
// Until it is, a note beside the records names the handed file: a kill
// before the notice leaves the note (the grab's record may be gone by then),
// and the next pass says it. Written as the file's name is chosen, before
// the file takes it.
const QString kUnsaid = QStringLiteral(".unsaid");

QString noteOf(const QString& recordName) { return QFileInfo(recordName).completeBaseName() + kUnsaid; }

void noteUnsaid(const files::OwnFolder& folder, const QString& recordName, const QString& handed,
                const files::FileIdentity& identity) {
    QJsonObject o;
    o.insert(QStringLiteral("handed"), handed);
    files::putIdentity(o, QStringLiteral("handed"), identity);
    const Result<void> written =
        folder.write(noteOf(recordName), QJsonDocument(o).toJson(QJsonDocument::Compact), 0600, files::Sync::ToKernel);
    if (!written) twLog.error("grab's hand-over not noted: %{public}s", failureReason(written.error()));
}

// The notes of hand-overs a kill kept from being said whose records are
// gone (a record still there is said as its grab is finished): those whose
// file is there are said now, with their notes to drop once said; the
// others name a hand-over that never came, and go.
QStringList unsaidHandOvers(const files::OwnFolder& folder, const QStringList& records) {
    QStringList said;
    const QStringList notes = folder.names([](const QString& name) { return name.endsWith(kUnsaid); });
    for (const QString& note : notes) {
        if (std::any_of(records.begin(), records.end(), [&note](const QString& r) { return noteOf(r) == note; })) continue;
        const Result<QByteArray> bytes = folder.read(note, 64 * 1024);
        const QJsonObject o = bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
        const QString handed = o.value(QStringLiteral("handed")).toString();
        const std::optional<files::FileIdentity> identity = files::identityIn(o, QStringLiteral("handed"));
        if (!handed.isEmpty() && identity && files::holds(handed, *identity))
            said << note;
        else
            folder.remove(note);
    }
    return said;
}

// Hands a grab's picture to the user as it is, undecoded: into "Recovered
// Grabs" in the support folder, under the first free name. The file `name`
// beside the record (its PNG or its pixels) is moved there, named with
// `extension` (it need not be readable for that); `bytes`, when given, are
// written there instead, and the file beside the record goes. `choosing`
// hears the name before the file takes it (across file systems, before the
// copy starts).
Result<LaunchRecovery::HandedOver> handOver(const files::OwnFolder& folder, const GrabRecord& p, const QString& name,
                                            const QString& extension, const std::optional<QByteArray>& bytes,
                                            const files::Choosing& choosing = {}) {
    const Result<files::OwnFolder> to = LaunchRecovery::openHandOverFolder(
        AppPaths::appSupportDir() + QLatin1Char('/') + kRecoveredGrabs, QStringLiteral("\u201C%1\u201D").arg(kRecoveredGrabs));
    if (!to) return fail(to.error());
    const QString stem = handedStem(p);
    const auto nameFor = [&stem, &extension](int n) { return ImageWriter::numberedName(stem, extension, n); };
    const files::Choosing noting = [&](const QString& path, const files::FileIdentity& identity) {
        noteUnsaid(folder, p.recordName(), path, identity);
        if (choosing) choosing(path, identity);
    };
    const auto handing = [&]() -> Result<LaunchRecovery::HandedOver> {
        if (!bytes) return LaunchRecovery::handOver(folder, name, *to, nameFor, 1000, noting);
        // Written by us: the owner's alone, and readable, from the start.
        const Result<QString> written = files::publishUnique(to->path(), nameFor, *bytes, 1000, 0600, noting);
        if (!written) return fail(written.error());
        return LaunchRecovery::HandedOver{*written, true};
    };
    Result<LaunchRecovery::HandedOver> handed = handing();
    if (handed) {
        folder.remove(name);
        twLog.info("grab handed over as %{public}s", QFileInfo(handed->path).fileName());
    }
    return handed;
}

// The History's copy of a recovered grab. The grab's own time names it; when
// every name of that moment is taken (many grabs of one moment), a fresh
// moment does.
Result<QString> writeRecoveredCopy(const GrabRecord& p, const QByteArray& png, const QString& images,
                                   const files::Choosing& choosing) {
    Result<QString> copy = ImageWriter::writeCopy(png, p.kind, images, p.date.toUTC(), choosing);
    for (int tries = 0; !copy && copy.error().is(Error::Code::exists) && tries < 3; ++tries)
        copy = ImageWriter::writeCopy(png, p.kind, images, QDateTime::currentDateTimeUtc(), choosing);
    return copy;
}

bool sameFolder(const QString& a, const QString& b) { return QDir::cleanPath(a) == QDir::cleanPath(b); }

using GrabAttempt = LaunchRecovery::RecordAttempt<GrabRecord>;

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
    const std::optional<GrabRecord> found = GrabRecord::read(folder, name);
    if (!found) {
        // Nothing tells what its picture was for: the picture is handed to
        // the user as it is, and the record goes.
        twLog.error("grab record unreadable, left out: %{public}s", name);
        const bool png = folder.size(GrabRecord::pictureOf(name)) >= 0;
        if (png || folder.size(GrabRecord::pixelsOf(name)) >= 0) {
            GrabRecord unknown;
            unknown.record = folder.filePath(name);
            unknown.date = QDateTime::currentDateTime();
            const Result<LaunchRecovery::HandedOver> handed =
                png ? handOver(folder, unknown, unknown.pictureName(), QStringLiteral("png"), std::nullopt)
                    : handOver(folder, unknown, unknown.pixelsName(), QStringLiteral("pixels"), std::nullopt);
            if (!handed) {
                twLog.error("grab kept for a later launch: it cannot be handed over (%{public}s)", failureReason(handed.error()));
                out.waiting = handed.error().text;
                return out;
            }
            out.keptAside = true;
            out.unreadable = !handed->readable;
        }
        folder.remove(GrabRecord::pixelsOf(name));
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
    GrabRecord p = *found;
    const auto keep = [&] {
        const Result<void> written = attempt->change([&p](GrabRecord& r) { r = p; });
        if (!written) twLog.error("grab record not written: %{public}s", failureReason(written.error()));
        return written;
    };
    // The record hears each file's name and identity before the file takes it.
    const auto naming = [&](std::optional<QString> GrabRecord::*path, std::optional<files::FileIdentity> GrabRecord::*id) {
        return files::Choosing([&p, &keep, path, id](const QString& chosen, const files::FileIdentity& identity) {
            p.*path = chosen;
            p.*id = identity;
            (void)keep();
        });
    };
    const bool endedTheProgram = attempt->endedTheProgram();
    // The record names the file its picture was handed over as, and that
    // file is there, whole (its name is taken only once it is).
    const bool handedBefore = p.handed && p.handedAs && files::holds(*p.handed, *p.handedAs);
    // The quit came: the record stays as the quit left it, unmarked.
    const auto stoppedNow = [&out] {
        out.stopped = true;
        return out;
    };
    // A step that must run marked cannot be (the quit came, or the record
    // cannot be written: said as a grab the History could not take).
    const auto notMarked = [&](const Error& why) {
        if (attempt->stopped()) return stoppedNow();
        twLog.error("grab kept for a later launch: its record cannot be written (%{public}s)", failureReason(why));
        out.historyRefused = HistoryNotice::reason(why);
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
    // A row that cannot be looked for now is not made on a guess: it may be
    // there already.
    const tl::expected<bool, HistoryError> rowFound =
        copyDone ? store.findImage(*p.copy) : tl::expected<bool, HistoryError>(false);
    bool rowDone = rowFound && *rowFound;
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
    const auto handAsideAs = [&](const QString& file, const QString& extension, const std::optional<QByteArray>& bytes) {
        if (handedBefore) {
            // A launch killed in the middle of it handed the picture over:
            // what is left of it here goes, and nothing is handed twice.
            folder.remove(file);
            out.keptAside = true;
            return true;
        }
        const Result<LaunchRecovery::HandedOver> handed =
            handOver(folder, p, file, extension, bytes, naming(&GrabRecord::handed, &GrabRecord::handedAs));
        if (!handed) {
            twLog.error("grab kept for a later launch: it cannot be handed over (%{public}s)", failureReason(handed.error()));
            out.waiting = handed.error().text;
            return false;
        }
        out.keptAside = true;
        out.unreadable = out.unreadable || !handed->readable;
        return true;
    };
    const auto handAside = [&](const std::optional<QByteArray>& bytes) {
        return handAsideAs(p.pictureName(), QStringLiteral("png"), bytes);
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
    if (picture.isEmpty() && copyDone)
        picture = RecoveredPicture(files::readRegularFile(*p.copy, kMaxPictureBytes).value_or(QByteArray()));
    if (picture.isEmpty() && folder.size(p.pixelsName()) >= 0) {
        // Its pixels, kept before its card showed: made a PNG, which then
        // stands beside the record in their place. Pixels that cannot be
        // made one are handed over as a BMP, or as they are when they do
        // not even make a picture (damaged); and so are those whose PNG's
        // making ended the program: it is not made again.
        const Result<QByteArray> raw = folder.read(p.pixelsName(), kMaxPictureBytes);
        std::optional<QImage> image = raw ? p.pixelsPicture(*raw) : std::nullopt;
        const auto handPixels = [&] {
            const bool handed = image ? handAsideAs(p.pixelsName(), QStringLiteral("bmp"), GrabRecord::bmpOf(*image))
                                      : handAsideAs(p.pixelsName(), QStringLiteral("pixels"), std::nullopt);
            if (handed) p.remove(folder);
            return out;
        };
        if (!image) {
            twLog.error("grab's pixels are damaged or cannot be read (%{public}s), handed over as they are: %{public}s",
                        raw ? QStringLiteral("they do not fit their layout") : failureReason(raw.error()), name);
            out.unreadable = true;
            return handPixels();
        }
        if (endedTheProgram) {
            twLog.error("grab's pixels were being made a PNG as the program ended, handed over as they are: %{public}s",
                        name);
            return handPixels();
        }
        if (const Result<void> marked = attempt->mark(); !marked) return notMarked(marked.error());
        const std::optional<QByteArray> png = ImageWriter::pngData(*image);
        if (attempt->stopped()) return stoppedNow();
        (void)attempt->unmark();
        if (!png) {
            twLog.error("grab's pixels cannot be made a PNG, handed over as they are: %{public}s", name);
            return handPixels();
        }
        // A later launch starts from the PNG; the pixels stay only where it
        // cannot be written.
        if (const Result<void> written = folder.write(p.pictureName(), *png, 0600, files::Sync::ToKernel); written) {
            folder.remove(p.pixelsName());
            beside = true;
        } else {
            twLog.error("grab's PNG not kept beside its record: %{public}s", failureReason(written.error()));
        }
        picture = RecoveredPicture(*png, std::move(*image));
    }
    if (picture.isEmpty() && p.saved && !p.save) {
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
    if (picture.isEmpty() && handedBefore) {
        // Handed over in place of its save: the handed file holds the
        // picture its copy and row are made of.
        if (Result<QByteArray> bytes = files::readRegularFile(*p.handed, kMaxPictureBytes); bytes && pngWhole(*bytes))
            picture = RecoveredPicture(*bytes);
    }
    if (picture.isEmpty()) {
        twLog.error("grab record without its picture, dropped: %{public}s", name);
        p.remove(folder);
        return out;
    }

    bool waitsForFolder = false;
    if (!saveDone && (endedTheProgram || handedBefore)) {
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
                if (const Result<void> marked = attempt->mark(); !marked) return notMarked(marked.error());
            }
            const QImage image = encodes ? picture.image() : QImage();
            if (attempt->stopped()) return stoppedNow();
            Result<QString> written =
                saveAsPlanned(*p.save, image, picture.png(), false, naming(&GrabRecord::saved, &GrabRecord::savedAs));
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
                                            naming(&GrabRecord::saved, &GrabRecord::savedAs));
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
                                                                       naming(&GrabRecord::copy, &GrabRecord::copyAs))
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
    const auto refused = [&out](const HistoryError& why) {
        // Another program's hold on the History goes: the copy stays, named
        // in the record, and the row is made by a later pass.
        if (why.busy())
            out.rowWaits = true;
        else
            out.historyRefused = HistoryNotice::reason(why);
    };
    if (copyDone && !rowFound) {
        twLog.error("grab kept for a later try: its row cannot be looked for (%{public}s)", rowFound.error().description);
        refused(rowFound.error());
    } else if (copyDone && !rowDone) {
        const RowTexts texts{p.rect.value_or(QString()), p.screen.value_or(QString()), p.stamp.value_or(QString())};
        const auto inserted =
            insertRow(store, p.kind, std::nullopt, p.copy, texts, double(p.date.toMSecsSinceEpoch()) / 1000.0);
        if (inserted) {
            row = *inserted;
            rowDone = true;
            twLog.info("recovered grab row %{public}lld", static_cast<long long>(*row));
        } else {
            // The copy stays, named in the record, for the row of a later launch.
            refused(inserted.error());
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
    else if (out.rowWaits)
        twLog.info("grab kept for a later try: another program holds the History");
    else
        twLog.info("grab kept for a later launch: not all of it could be stored now");
    // The copy holds the picture from now on, once the record says so.
    const Result<void> written = keep();
    if (written && copyDone && beside) folder.remove(p.pictureName());
    if (written && (copyDone || beside)) folder.remove(p.pixelsName());
    return out;
}

} // namespace

namespace {

// Finishes on the reads' pool the grabs whose records are in the folder now,
// or only those of `only` that still are.
void finish(Launch launch, std::shared_ptr<LaunchRecovery> recovery, const std::optional<QStringList>& only) {
    // A pass with nothing to do is through at once.
    const auto nothing = [&launch] {
        if (launch.finished) launch.finished({});
    };
    const std::shared_ptr<HistoryStore> store = launch.store;
    if (!store) return nothing();
    if (!recovery) recovery = std::make_shared<LaunchRecovery>();
    const QString path = GrabRecord::folder(store->dbDirectory());
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return nothing();
    Result<files::OwnFolder> opened = GrabRecord::openFolder(path, false);
    if (!opened) {
        // Nothing in what stands in its place is ours to read or remove.
        twLog.error("grabs to finish left alone: %{public}s", opened.error().text);
        return nothing();
    }
    auto folder = std::make_shared<files::OwnFolder>(std::move(*opened));
    // Only what was there at launch: a grab delivered meanwhile is this run's own.
    QStringList records = GrabRecord::records(*folder);
    if (only) records.removeIf([&only](const QString& record) { return !only->contains(record); });
    // Strays are a launch's to clear: this run's grabs write theirs now.
    const QStringList strays = only ? QStringList() : GrabRecord::strayPictures(*folder, records);
    const bool notes = !only && !folder->names([](const QString& name) { return name.endsWith(kUnsaid); }).isEmpty();
    if (records.isEmpty() && strays.isEmpty() && !notes) return nothing();
    // The small ones first: one large picture holds up no other grab.
    std::vector<std::pair<qint64, QString>> bySize;
    bySize.reserve(size_t(records.size()));
    for (const QString& record : records)
        bySize.emplace_back(std::max<qint64>({0, folder->size(GrabRecord::pictureOf(record)),
                                              folder->size(GrabRecord::pixelsOf(record))}),
                            record);
    std::stable_sort(bySize.begin(), bySize.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    records.clear();
    for (const auto& [size, record] : bySize) records << record;
    const IndexText indexText = launch.indexText;
    Defaults* d = launch.defaults ? launch.defaults : &Defaults::standard();
    // What is said goes to the GUI thread, while the owner is there to say it.
    const auto say = [launch](std::function<void(const Launch&)> fn) {
        onMain([launch, fn = std::move(fn)] {
            if (launch.owner) fn(launch);
        });
    };
    // On the pool the quit does not wait for: a quit takes back the marks
    // of what is under way (LaunchRecovery::stop) and ends without it.
    startRead([say, store, folder, records, strays, indexText, recovery, d] {
        // Pixels or a picture whose record a kill kept from being written
        // were never shown: nothing of them was stored.
        for (const QString& picture : strays) folder->remove(picture);
        // Each failure is said once a pass, however many grabs it held back.
        bool saveSaid = false, historySaid = false;
        int handed = 0, unreadable = 0, waiting = 0;
        QStringList said;
        QString whyWaiting;
        QStringList rowsWait;
        for (const QString& record : records) {
            if (recovery->stopping()) return;
            Recovered done = recoverGrab(*folder, record, *store, indexText, *recovery, *d);
            if (done.stopped) return;
            if (done.keptAside) ++handed, said << noteOf(record);
            if (done.keptAside && done.unreadable) ++unreadable;
            if (done.waiting) ++waiting, whyWaiting = *done.waiting;
            if (done.rowWaits) rowsWait << record;
            if (saveSaid) done.saveFailed.reset();
            if (historySaid) done.historyRefused.reset();
            if (!done.historyRefused && !done.saveFailed) continue;
            saveSaid = saveSaid || done.saveFailed.has_value();
            historySaid = historySaid || done.historyRefused.has_value();
            say([done](const Launch& l) {
                if (done.saveFailed && l.saveFailed) l.saveFailed(*done.saveFailed);
                if (done.historyRefused && l.historyRefused) l.historyRefused(*done.historyRefused);
            });
        }
        // Hand-overs a kill kept from being said (their grabs finished since,
        // here or before) are said with this pass's; their notes go once said.
        for (const QString& note : unsaidHandOvers(*folder, GrabRecord::records(*folder)))
            if (!said.contains(note)) ++handed, said << note;
        if (handed > 0)
            say([handed, unreadable, folder, said](const Launch& l) {
                if (l.notice) l.notice(handedTitle(handed), handedText(handed, unreadable));
                for (const QString& note : said) folder->remove(note);
            });
        if (waiting > 0 && recovery->sayOnce(QStringLiteral("grabs waiting for their folder")))
            say([waiting, whyWaiting](const Launch& l) {
                if (l.notice) l.notice(waitingTitle(waiting), waitingText(waiting, whyWaiting));
            });
        say([rowsWait](const Launch& l) {
            if (!rowsWait.isEmpty() && l.rowsWait) l.rowsWait();
            if (l.finished) l.finished(rowsWait);
        });
    });
}

} // namespace

void finishAtLaunch(Launch launch, std::shared_ptr<LaunchRecovery> recovery) {
    finish(std::move(launch), std::move(recovery), std::nullopt);
}

void finishRecords(Launch launch, std::shared_ptr<LaunchRecovery> recovery, const QStringList& records) {
    finish(std::move(launch), std::move(recovery), records);
}

} // namespace tw::grab_recovery
