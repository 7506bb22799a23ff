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
#include "platform/async.h"
#include "platform/clipboard.h"
#include "platform/defaults.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/images.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/screens.h"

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

namespace tw {

namespace {

constexpr double kBannerSeconds = 2.5;
constexpr double kRecentListSeconds = 120;

// The clipboard offer of one grab. The picture is offered at once; its PNG
// bytes are handed over when a paste asks for them, waiting for the encoding
// only if it has not finished yet. Once the PNG is made the picture itself
// goes (the offer stays as long as the clipboard is ours); a paste that asks
// for the decoded picture then has it decoded from the PNG.
class ShotMimeData : public QMimeData {
public:
    ShotMimeData(uint64_t shot, PngData png, QImage image)
        : shot_(shot),
          png_(std::move(png)),
          image_(std::move(image)) {}

    // The PNG of `shot` is made: the picture goes when it is this offer's.
    void pngMade(uint64_t shot) {
        if (shot == shot_ && png_.isReady() && !png_.bytes().isEmpty()) image_ = QImage();
    }

    QStringList formats() const override {
        return {QString::fromLatin1(clipboard::kPngType), QStringLiteral("application/x-qt-image")};
    }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type == QLatin1String(clipboard::kPngType)) {
            const QByteArray bytes = png_.bytes();
            return bytes.isEmpty() ? QVariant() : QVariant(bytes);
        }
        if (type == QLatin1String("application/x-qt-image")) {
            if (!image_.isNull()) return QVariant(image_);
            const auto decoded = images::decode(png_.bytes());
            return decoded ? QVariant(*decoded) : QVariant();
        }
        return {};
    }

private:
    uint64_t shot_;
    PngData png_;
    QImage image_;
};

QPointer<ShotMimeData> gOffer;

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

using IndexText = std::function<void(const QImage&, int64_t, const std::optional<QString>&)>;

// The PNG bytes of a saved grab: its own when it is a PNG, else its picture
// encoded again; nothing (with why) when it cannot be read.
tl::expected<QByteArray, QString> pngOfSaved(const QString& path) {
    constexpr qint64 kMaxBytes = qint64(1) << 30;
    const Result<QByteArray> bytes = files::readRegularFile(path, kMaxBytes);
    if (!bytes) return tl::make_unexpected(failureReason(bytes.error()));
    if (bytes->startsWith("\x89PNG\r\n\x1a\n")) return *bytes;
    const Result<QImage> picture = images::decode(*bytes);
    if (!picture) return tl::make_unexpected(failureReason(picture.error()));
    const std::optional<QByteArray> png = ImageWriter::pngData(*picture);
    if (!png) return tl::make_unexpected(QStringLiteral("png encoding failed"));
    return *png;
}

// Finishes the row of one grab a kill cut short, from its record; why the
// store refused the row, when it did. Never twice: a record whose copy a
// row names already only goes.
std::optional<QString> recoverGrab(const QString& record, HistoryStore& store, const IndexText& indexText) {
    std::optional<PendingGrab> p = PendingGrab::read(record);
    if (!p) {
        twLog.error("grab record unreadable, left out: %{public}s", QFileInfo(record).fileName());
        QFile::remove(record);
        return std::nullopt;
    }
    const QString images = AppPaths::imagesDir();
    // Only a copy in the images folder counts as the History's own.
    if (p->copy && (QFileInfo(*p->copy).absolutePath() != QDir(images).absolutePath() || !QFileInfo(*p->copy).isFile()))
        p->copy.reset();
    if (p->copy && store.hasImage(*p->copy)) {
        // The row was written; only its record was left.
        p->remove();
        return std::nullopt;
    }
    QByteArray png;
    bool madeCopy = false;
    if (!p->copy) {
        if (!p->saved || !QFileInfo(*p->saved).isFile()) {
            twLog.error("grab record without its picture, dropped: %{public}s", QFileInfo(record).fileName());
            p->remove();
            return std::nullopt;
        }
        const tl::expected<QByteArray, QString> read = pngOfSaved(*p->saved);
        if (!read) {
            twLog.error("recovered grab not read: %s (%{public}s)", *p->saved, read.error());
            p->remove();
            return std::nullopt;
        }
        png = *read;
        p->copy = ImageWriter::save(png, p->kind, images, p->date.toUTC());
        madeCopy = p->copy.has_value();
        // Named before the row, so a kill now still finds the row by it.
        if (madeCopy) keepRecord(*p);
    }
    const RowTexts texts{p->rect.value_or(QString()), p->screen.value_or(QString()), p->stamp.value_or(QString())};
    const auto row =
        insertRow(store, p->kind, std::nullopt, p->copy, texts, double(p->date.toMSecsSinceEpoch()) / 1000.0);
    if (!row) {
        if (madeCopy) QFile::remove(*p->copy);
        p->remove();
        return HistoryNotice::reason(row.error());
    }
    twLog.info("recovered grab row %{public}lld", static_cast<long long>(*row));
    if (indexText) {
        if (png.isEmpty() && p->copy) png = files::readRegularFile(*p->copy, qint64(1) << 30).value_or(QByteArray());
        if (const Result<QImage> picture = images::decode(png); picture) indexText(*picture, *row, p->copy);
    }
    p->remove();
    return std::nullopt;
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

void Delivery::offerOnClipboard(const CapturedShot& shot) {
    auto* data = new ShotMimeData(shot.id, shot.png, shot.image);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    gOffer = data;
    MenuBarConfirmation::note();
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

    offerOnClipboard(shot);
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
                                    indexText, dp]() mutable {
        Attachment out;
        out.shotID = shot.id;
        out.date = shot.date;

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
        onMain([n = png.size(), id = shot.id] {
            twLog.info("clipboard: wrote png %ld bytes", static_cast<long>(n));
            if (gOffer) gOffer->pngMade(id);
        });

        if (!shot.appName) {
            const auto list = known ? known : fresh();
            if (list) shot.appName = WindowUnderPoint::appName(midpoint, *list, mainHeight);
        }
        out.appName = shot.appName;

        // A record of the row to come beside the History, written as the
        // grab's file takes its name in the save folder and again once the
        // History's copy is written; it goes with the row. A launch after a
        // kill anywhere in between finishes the row from it.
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
        }
        // The user's file first: it is what a grab with "Save every grab"
        // is waited on for. The history copy then writes the same PNG bytes.
        if (save) {
            std::function<void(const QString&)> choosing;
            if (pending)
                choosing = [&pending](const QString& path) {
                    pending->saved = path;
                    keepRecord(*pending);
                };
            auto written = writeToFolder(shot, *dp, choosing);
            if (written)
                out.savedPath = *written;
            else
                out.saveError = written.error();
        }
        const std::optional<QString> copyPath = ImageWriter::save(png, kind);
        if (store) {
            if (copyPath) {
                pending->copy = copyPath;
                keepRecord(*pending);
            }
            auto row = insertRow(*store, kind, std::nullopt, copyPath, *texts, nowSeconds());
            if (row) {
                out.historyID = *row;
            } else {
                out.historyError = HistoryNotice::reason(row.error());
                // No row points at the copy: it would only take room.
                if (copyPath) QFile::remove(*copyPath);
            }
            pending->remove();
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

void Delivery::indexRow(const QImage& picture, int64_t rowID, const std::optional<QString>& copyPath) {
    if (env_.history && env_.indexText && env_.textIndexEnabled && env_.textIndexEnabled())
        env_.indexText(picture, rowID, copyPath);
}

void Delivery::recoverGrabs() {
    const std::shared_ptr<HistoryStore> store = env_.history;
    if (!store) return;
    // Only what was there at launch: a grab delivered meanwhile is this run's own.
    const QStringList records = PendingGrab::records(PendingGrab::folder(store->dbDirectory()));
    if (records.isEmpty()) return;
    IndexText indexText;
    if (env_.indexText && env_.textIndexEnabled && env_.textIndexEnabled()) indexText = env_.indexText;
    QPointer<Delivery> self(this);
    runOn(Priority::Utility, [self, store, records, indexText] {
        for (const QString& record : records) {
            const std::optional<QString> refused = recoverGrab(record, *store, indexText);
            if (!refused) continue;
            onMain([self, why = *refused] {
                if (self && self->env_.historyFailed) self->env_.historyFailed(historyFailedSentence(why));
            });
        }
    });
}

tl::expected<QString, QString> Delivery::writeToFolder(const CapturedShot& shot, Defaults& d,
                                                       const std::function<void(const QString&)>& choosing) {
    // The alert shows the sentence (it names the file); the log line keeps
    // it private and says the reason in the clear.
    auto fail = [](const Error& why) -> tl::expected<QString, QString> {
        twLog.error("save failed: %s (%{public}s)", why.text, failureReason(why));
        return tl::make_unexpected(why.text);
    };
    const QString folder = AppSettings::saveFolder(d);
    if (auto made = files::makeDirs(folder); !made) return fail(made.error());

    const QByteArray png = shot.png.bytes();
    if (png.isEmpty())
        return fail(Error(Error::Code::failed, QStringLiteral("Tarnwick could not encode the captured image."),
                          QStringLiteral("png encoding failed")));
    const ImageWriter::Encoded enc = ImageWriter::encode(shot.image, png, AppSettings::saveFormat(d));

    const NamingContext ctx = contextFor(shot.date, shot.method, shot.appName, shot.image);
    const QString stem = Naming::fileStem(AppSettings::fileNamePattern(d), ctx);
    // Never replacing a file (two saves racing on one name each get their
    // own), and whole or not at all: a kill mid-write leaves no torn picture.
    auto written = ImageWriter::publishNumbered(folder, stem, enc, choosing);
    if (!written) return fail(written.error());
    twLog.info("saved %{public}s", QFileInfo(*written).fileName());
    MenuBarConfirmation::note();
    return *written;
}

} // namespace tw
