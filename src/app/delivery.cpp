#include "app/delivery.h"

#include "app/grab_keeping.h"
#include "app/grab_recovery.h"
#include "app/grab_storing.h"
#include "app/history_notice.h"
#include "app/menu_bar_confirmation.h"
#include "app/user_msg.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards/thumbnail_stack.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/grab_words.h"
#include "core/image_writer.h"
#include "core/stamp_renderer.h"
#include "core/window_under_point.h"
#include "history/history_store.h"
#include "platform/clipboard.h"
#include "platform/screens.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/failure_reason.h"
#include "system/files.h"
#include "system/launch_recovery.h"
#include "system/log.h"
#include "system/memory.h"

#include <QFile>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace tw {

namespace {

using namespace grab_storing;

constexpr double kBannerSeconds = 2.5;
// What a grab's storing came to, said once: as long as the History's own notices.
constexpr double kNoticeSeconds = 10;

double nowSeconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

} // namespace

Delivery::Delivery(Env env, QObject* parent)
    : QObject(parent), env_(std::move(env)), keeping_(std::make_unique<SerialQueue>("tw.keeping")) {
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

Delivery::~Delivery() = default;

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
    shot.unstamped = unstamped;
    shot.stamp = stamp;
    shot.date = date;
    shot.target = target;
    shot.method = method;
    shot.appName = app;
    shot.savePending = AppSettings::saveEveryGrab(d);

    // The grab's record as it stands now, kept with its pixels before it
    // shows: the name of the application may come later.
    const bool save = shot.savePending;
    const auto store = env_.history;
    std::optional<GrabRecord> record;
    if (store) {
        const RowTexts texts = rowTexts(shot.target, contextFor(shot.date, shot.method, shot.appName, shot.image), d);
        record = GrabRecord::make(store->dbDirectory());
        record->kind = kind;
        record->date = shot.date;
        record->rect = texts.rect;
        record->screen = texts.screen;
        record->stamp = texts.stamp;
        if (save) record->save = planSave(shot, d);
    }

    // The background stage works on its own copy and values only.
    const bool index = store && env_.indexText && env_.textIndexEnabled && env_.textIndexEnabled();
    auto fresh = env_.freshList;
    auto indexText = env_.indexText;
    Defaults* dp = &d;
    QPointer<Delivery> self(this);

    // Kept first, before anything shows the grab: from here on no end of
    // the program loses it. On a thread of its own, where nothing else
    // waits: a grab made into a file is kept by naming the file and writing
    // its record, and it shows as soon as that is done.
    auto keptGrab = std::make_shared<std::optional<KeptGrab>>();
    // On the encodes' pool: an 8K grab's encoding never holds a thread that
    // the next hot key's grab or the editor waits for.
    auto encode = env_.encode ? env_.encode : [](const QImage& image) {
        return PngData::of(runOn(work::pool(work::Pool::encodes),
                                 [image] { return ImageWriter::pngData(image).value_or(QByteArray()); }));
    };
    keeping_->async([self, id = shot.id, image = shot.image, record, keptGrab, encode] {
        std::optional<KeptGrab>& kept = *keptGrab;
        if (record) {
            if (Result<KeptGrab> keeping = KeptGrab::keep(*record, image)) {
                kept = std::move(*keeping);
            } else if (!keeping.error().is(Error::Code::noSpace)) {
                // A full disk is said with the grab's row, which it refuses too.
                onMain([self, why = keeping.error().text] {
                    if (!self || self->keepFailureSaid_) return;
                    self->keepFailureSaid_ = true;
                    if (self->env_.notice) self->env_.notice(KeptGrab::failedTitle(), KeptGrab::failedText(why));
                });
            }
        }
        // The PNG is made once the grab is kept, which it would slow.
        onMain([self, id, png = encode(image)] {
            if (self) self->kept(id, png);
        });
    });
    // The rest, on a pool once the grab shows, with its PNG in the making.
    std::function<void(const PngData&)> storing = [self, shot, kind, known, midpoint, mainHeight, store, save, index,
                                                   fresh, indexText, dp, record, keptGrab](const PngData& made) mutable {
        Attachment out;
        out.shotID = shot.id;
        out.date = shot.date;
        shot.png = made;
        // The record, once kept: it names each file before the file takes it.
        std::optional<KeptGrab>& kept = *keptGrab;

        // The application's name (the encoding runs meanwhile): the stamp
        // text and the file's name may say it. The record hears it.
        std::optional<GrabRecord::Save> plan = record ? record->save : std::nullopt;
        if (!record && save) plan = planSave(shot, *dp);
        std::optional<RowTexts> texts;
        if (record)
            texts = RowTexts{record->rect.value_or(QString()), record->screen.value_or(QString()),
                             record->stamp.value_or(QString())};
        if (!shot.appName) {
            const auto list = known ? known : fresh();
            if (list) shot.appName = WindowUnderPoint::appName(midpoint, *list, mainHeight);
            if (shot.appName) {
                if (save) plan = planSave(shot, *dp);
                if (record) texts = rowTexts(shot.target, contextFor(shot.date, shot.method, shot.appName, shot.image), *dp);
                if (kept)
                    kept->change([&](GrabRecord& r) {
                        r.stamp = texts->stamp;
                        r.save = plan;
                    });
            }
        }
        out.appName = shot.appName;

        const QByteArray png = shot.png.bytes();
        if (png.isEmpty()) {
            // The encoding failed after the picture was offered: the offer
            // has gone back with it (the clipboard's own rule); say so. The
            // grab stays kept: the next launch tries its PNG again, or hands
            // its pixels to the user.
            if (kept) twLog.error("grab kept for the next start: its PNG could not be made");
            onMain([] {
                twLog.error("clipboard: png encode failed");
                UserMsg::show(QStringLiteral("Copy failed"),
                              QStringLiteral("Tarnwick could not encode the captured image."));
            });
            return;
        }
        onMain([n = png.size()] { twLog.info("clipboard: wrote png %ld bytes", static_cast<long>(n)); });

        // The user's file first: it is what a grab with "Save every grab"
        // is waited on for. The record names it before it takes its name.
        if (plan) {
            const Result<QString> written =
                saveAsPlanned(*plan, shot.image, png, true,
                              kept ? kept->naming(&GrabRecord::saved, &GrabRecord::savedAs) : files::Choosing());
            if (written) {
                saved(*written);
                out.savedPath = *written;
            } else {
                out.saveError = saveFailed(written.error());
            }
        }
        // The history copy writes the same PNG bytes.
        std::optional<QString> copyPath;
        if (store) {
            // A grab whose copy cannot be written has no row: the History
            // would show it without its picture. It is said as a refused row is.
            const Result<QString> images = AppPaths::ownFolder(QStringLiteral("images"));
            const Result<QString> copy =
                images ? ImageWriter::writeCopy(png, kind, *images, QDateTime::currentDateTimeUtc(),
                                                kept ? kept->naming(&GrabRecord::copy, &GrabRecord::copyAs)
                                                     : files::Choosing())
                       : Result<QString>(fail(images.error()));
            if (!copy) {
                twLog.error("png write failed %s (%{public}s)", copy.error().text, failureReason(copy.error()));
                out.historyError = HistoryNotice::reason(copy.error());
            } else if (auto row = insertRow(*store, kind, std::nullopt, *copy, *texts, nowSeconds())) {
                copyPath = *copy;
                out.historyID = *row;
            } else if (kept && row.error().busy()) {
                // Another program holds the History: the copy stays, named
                // in the grab's record, for the row made once it lets go.
                out.historyLater = true;
            } else {
                out.historyError = HistoryNotice::reason(row.error());
                // No row points at the copy: it would only take room.
                QFile::remove(*copy);
            }
        }
        QString owed;
        if (kept && out.historyLater)
            owed = kept->waitForRow();
        else if (kept)
            kept->done();
        if (index && out.historyID) indexText(shot.image, *out.historyID, copyPath);

        onMain([self, out, owed] {
            if (self) {
                self->attach(out);
                if (!owed.isEmpty()) self->oweRows({owed});
            }
            memory::QuietRelease::shared().workEnded();
        });
    };
    waiting_.push_back(Waiting{shot, false, std::nullopt, std::move(storing)});
    return true;
}

void Delivery::kept(uint64_t shotID, const PngData& png) {
    for (Waiting& w : waiting_)
        if (w.shot.id == shotID) {
            w.kept = true;
            w.shot.png = png;
        }
    while (!waiting_.empty() && waiting_.front().kept) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        show(next.shot);
        if (next.storing)
            runOn(Priority::UserInitiated,
                  [storing = std::move(next.storing), png = next.shot.png]() mutable { storing(png); });
        if (next.attachment) attach(*next.attachment);
    }
}

void Delivery::show(const CapturedShot& shot) {
    clipboard::setPngInMaking(shot.png.future());
    MenuBarConfirmation::note();
    if (env_.present) env_.present(shot);
    twLog.info("grab shown: %dx%d, %lld ms after its delivery", shot.image.width(), shot.image.height(),
               static_cast<long long>(shot.date.msecsTo(QDateTime::currentDateTime())));
    if (onShown) onShown(shot);
}

void Delivery::attach(const Attachment& out) {
    for (Waiting& w : waiting_)
        if (w.shot.id == out.shotID) {
            w.attachment = out;
            return;
        }
    if (env_.attach) env_.attach(out);
    if (onAttached) onAttached(out);
    if (out.saveError) {
        unsaySaved(out.shotID);
        UserMsg::show(QStringLiteral("Save failed"), *out.saveError);
    }
    if (out.historyError && env_.historyFailed) env_.historyFailed(historyFailedSentence(*out.historyError));
    if (out.historyLater && env_.historyFailed) env_.historyFailed(HistoryNotice::later(QStringLiteral("grab")));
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

grab_recovery::Launch Delivery::finishing(bool sayAll) {
    grab_recovery::Launch launch;
    launch.owner = this;
    launch.store = env_.history;
    launch.defaults = &defaults();
    if (env_.indexText && env_.textIndexEnabled && env_.textIndexEnabled()) launch.indexText = env_.indexText;
    launch.saveFailed = [](const QString& sentence) { UserMsg::show(QStringLiteral("Save failed"), sentence); };
    QPointer<Delivery> self(this);
    launch.historyRefused = [self](const QString& reason) {
        if (self && self->env_.historyFailed) self->env_.historyFailed(historyFailedSentence(reason));
    };
    launch.notice = [self](const QString& title, const QString& text) {
        if (self && self->env_.notice) self->env_.notice(title, text);
    };
    // The rows that wait were said when they were first refused.
    if (sayAll)
        launch.rowsWait = [self] {
            if (self && self->env_.historyFailed) self->env_.historyFailed(HistoryNotice::later(QStringLiteral("grab")));
        };
    launch.finished = [self](const QStringList& owed) {
        if (!self) return;
        self->retrying_ = false;
        self->oweRows(owed);
    };
    return launch;
}

void Delivery::recoverGrabs(std::shared_ptr<LaunchRecovery> recovery) {
    recovery_ = recovery ? std::move(recovery) : std::make_shared<LaunchRecovery>();
    retrying_ = true;
    grab_recovery::finishAtLaunch(finishing(true), recovery_);
}

void Delivery::oweRows(const QStringList& records) {
    for (const QString& record : records)
        if (!rowsOwed_.contains(record)) rowsOwed_ << record;
    if (rowsOwed_.isEmpty()) {
        retryAfter_ = kRowRetry;
        return;
    }
    if (retrying_) return;
    if (!retry_) {
        retry_ = new QTimer(this);
        retry_->setSingleShot(true);
        connect(retry_, &QTimer::timeout, this, &Delivery::retryRows);
    }
    if (retry_->isActive()) return;
    retry_->start(retryAfter_);
    retryAfter_ = std::min(retryAfter_ * 2, kRowRetryMost);
}

void Delivery::retryRows() {
    if (retrying_ || rowsOwed_.isEmpty() || !env_.history) return;
    if (!recovery_) recovery_ = std::make_shared<LaunchRecovery>();
    // A quit stops the pass; the records wait for the next launch.
    if (recovery_->stopping()) return;
    retrying_ = true;
    grab_recovery::finishRecords(finishing(false), recovery_, std::exchange(rowsOwed_, {}));
}

tl::expected<QString, QString> Delivery::writeToFolder(const CapturedShot& shot, Defaults& d,
                                                       const files::Choosing& choosing) {
    const Result<QString> written = saveAsPlanned(planSave(shot, d), shot.image, shot.png.bytes(), true, choosing);
    if (!written) return tl::make_unexpected(saveFailed(written.error()));
    saved(*written);
    return *written;
}

} // namespace tw
