// Record Area and Record Area as GIF: the record command toggles. With no
// take it opens a live selection whose area begins a take; with a take
// running it ends that take and keeps it. The take's file is delivered like
// a grab: on the clipboard as a file, announced, and in the history.
#include "app/app_delegate.h"
#include "app/menu_bar_confirmation.h"
#include "app/user_msg.h"
#include "capture/desktop_clutter.h"
#include "capture/overlay_controller.h"
#include "cards/banner.h"
#include "cards/thumbnail_stack.h"
#include "core/grab_words.h"
#include "core/image_writer.h"
#include "core/window_under_point.h"
#include "platform/access.h"
#include "platform/clipboard.h"
#include "recording/take_source.h"
#include "recording/ui/recording_flow.h"
#include "recording/ui/recording_session.h"

#include <QFileInfo>
#include <QPointer>

namespace tw {

namespace {

constexpr double kTakeBannerSeconds = 5;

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
    if (busy_) return;
    if (!grantedOrAsked()) return;
    ThumbnailStack::shared().dismiss();
    QPointer<AppDelegate> self(this);
    OverlayController::shared().begin(OverlayController::Kind::recording, [self, gif](const Rect& rect) {
        if (self) self->recordingFlow_->beginRecording(rect, gif);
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
    // The take card stands here once it exists; until then a banner names
    // the saved file, or what went differently.
    env.present = [](const SavedTake& take) {
        const QString title = GrabWords::copied(take.gif ? CaptureMethod::Gif : CaptureMethod::Recording, true);
        Banner::note(title, take.note.value_or(QFileInfo(take.url.toLocalFile()).fileName()), kTakeBannerSeconds,
                     take.target.visibleFrame);
    };
    env.addToHistory = [self](SavedTake take, TakeHistory::RowTexts texts) {
        const std::shared_ptr<HistoryStore> store = self ? self->historyStore_ : nullptr;
        TakeHistory::Writer writer = [](const QImage& picture, const QString& kind) {
            return ImageWriter::savePNG(picture, kind);
        };
        return TakeHistory::add(std::move(take), std::move(texts), store, std::move(writer));
    };
    return std::make_unique<RecordingFlow>(std::move(env));
}

} // namespace tw
