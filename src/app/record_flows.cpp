// Record Area and Record Area as GIF: the record command toggles. With no
// take it opens a live selection whose area begins a take; with a take
// running it ends that take and keeps it. The take's file is delivered like
// a grab: on the clipboard as a file, on the take card, and in the history.
#include "app/app_delegate.h"
#include "app/history_notice.h"
#include "app/menu_bar_confirmation.h"
#include "app/user_msg.h"
#include "capture/desktop_clutter.h"
#include "capture/overlay_controller.h"
#include "cards/thumbnail_stack.h"
#include "core/image_writer.h"
#include "core/window_under_point.h"
#include "history/history_store.h"
#include "platform/access.h"
#include "platform/clipboard.h"
#include "recording/gif_exporter.h"
#include "recording/take_saver.h"
#include "recording/take_source.h"
#include "recording/take_trim.h"
#include "recording/ui/recording_flow.h"
#include "recording/ui/recording_session.h"
#include "recording/ui/take_card.h"
#include "system/async.h"

#include <QPointer>

namespace tw {

namespace {

// A GIF take's GIF: the whole movie, written beside it in the work folder first.
QCoro::Task<tl::expected<void, RecordingError>> exportTakeGIF(QString movie, QString to, int framesPerSecond,
                                                              int maxPixelWidth, TakeSaver::Cancel cancel) {
    GIFExporter::Request request;
    request.movie = std::move(movie);
    request.destination = std::move(to);
    request.framesPerSecond = framesPerSecond;
    request.maxPixelWidth = maxPixelWidth;
    QCoro::Task<tl::expected<void, RecordingError>> exporting = GIFExporter::exportGIF(std::move(request), std::move(cancel));
    tl::expected<void, RecordingError> exported = co_await exporting;
    co_return exported;
}

} // namespace

void AppDelegate::recordAreaAction() { startRecording(false); }
void AppDelegate::recordGIFAction() { startRecording(true); }

std::shared_ptr<RecordingSession> AppDelegate::recording() const {
    return recordingFlow_ ? recordingFlow_->recording() : nullptr;
}

void AppDelegate::startRecording(bool gif) {
    if (const std::shared_ptr<RecordingSession> take = recording()) {
        if (!take->ending) recordingFlow_->finishRecording(take, true);
        return;
    }
    if (captureRefused()) return;
    if (!grantedOrAsked()) return;
    ThumbnailStack::shared().dismiss();
    // The take's sound starts while its area is chosen, so that it runs
    // from the take's first frame.
    if (!OverlayController::shared().isActive()) recordingFlow_->prepareSound(gif);
    QPointer<AppDelegate> self(this);
    OverlayController::shared().begin(
        OverlayController::Kind::recording,
        [self, gif](const Rect& rect) {
            if (self) self->recordingFlow_->beginRecording(rect, gif);
        },
        [self] {
            if (self) self->recordingFlow_->dropPreparedSound();
        });
}

std::unique_ptr<RecordingFlow> AppDelegate::makeRecordingFlow() {
    QPointer<AppDelegate> self(this);
    RecordingFlow::Env env;
    // Desktop icons are left out by the capture layer's rule; only the
    // take's own bar and outline are handed to the recorder to leave out,
    // so the panels a take shows on purpose are in the movie.
    CaptureRules rules;
    rules.desktopIconWindows = &DesktopClutter::windows;
    rules.patchTopRows = &DesktopClutter::patch;
    env.source = systemTakeSource(std::move(rules));
    env.accessGranted = [] { return access::screenCaptureGranted(); };
    env.accessMissing = [self] {
        access::requestScreenCapture();
        if (self) self->showPermissionMessage();
    };
    env.appNameAt = [](const Point& at) { return WindowUnderPoint::appName(at); };
    env.setBusy = [self](bool busy) {
        if (self) self->setBusy(busy);
    };
    env.alert = [](const QString& title, const QString& text) { UserMsg::show(title, text); };
    env.copyFile = [](const QString& path) {
        clipboard::setFile(path);
        MenuBarConfirmation::note();
    };
    // The saved take shows on the take card, which trims through the same history.
    env.present = [self](const SavedTake& take) {
        if (!self || !self->takeCard_) return;
        self->takeCard_->setHistoryStore(self->historyStore_);
        self->takeCard_->show(take);
    };
    env.addToHistory = [self](SavedTake take, TakeHistory::RowTexts texts, bool withPoster) {
        const std::shared_ptr<HistoryStore> store = self ? self->historyStore_ : nullptr;
        TakeHistory::Writer writer = [](const QImage& picture, const QString& kind) {
            return ImageWriter::savePNG(picture, kind);
        };
        TakeHistory::Poster poster;
        if (withPoster) poster = [](SavedTake t) { return TakeTrim::poster(std::move(t), TakeTrim::kPosterWidth); };
        TakeHistory::Refused refused = HistoryNotice::refusedTake(take.gif);
        return TakeHistory::add(std::move(take), std::move(texts), store, std::move(writer), std::move(poster),
                                std::move(refused));
    };
    env.trimmedInHistory = [self](SavedTake take, bool withPoster) {
        const std::shared_ptr<HistoryStore> store = self ? self->historyStore_ : nullptr;
        TakeHistory::Writer writer = [](const QImage& picture, const QString& kind) {
            return ImageWriter::savePNG(picture, kind);
        };
        TakeHistory::Poster poster;
        if (withPoster) poster = [](SavedTake t) { return TakeTrim::poster(std::move(t), TakeTrim::kPosterWidth); };
        TakeHistory::Refused refused = HistoryNotice::refusedTrim(take.gif);
        return TakeHistory::trimmed(std::move(take), store, std::move(writer), std::move(poster), std::move(refused));
    };
    env.exportGIF = &exportTakeGIF;
    env.hasHistoryRow = [self](const QString& path, const QDateTime& since) {
        const std::shared_ptr<HistoryStore> store = self ? self->historyStore_ : nullptr;
        return store && store->hasFile(path, double(since.toMSecsSinceEpoch()) / 1000.0);
    };
    // What a launch finished or kept, and where: long enough to be read whole.
    env.notice = &Delivery::longNotice;
    return std::make_unique<RecordingFlow>(std::move(env));
}

QCoro::Task<> AppDelegate::recoverTakesAtLaunch() {
    QCoro::Task<> recovering = recordingFlow_->recoverTakes(launchRecovery_);
    co_await recovering;
}

std::unique_ptr<TakeCardController> AppDelegate::makeTakeCard() {
    TakeCardEnv env;
    // Showing a take closes every after-grab card.
    env.closeThumbnailCards = [] { ThumbnailStack::shared().dismiss(); };
    env.writeClipboard = [](const QString& path) {
        clipboard::setFile(path);
        MenuBarConfirmation::note();
    };
    env.trimRefused = [](bool gif, const HistoryError& error) { HistoryNotice::refusedTrim(gif)(error); };
    return std::make_unique<TakeCardController>(std::move(env));
}

} // namespace tw
