// Copy Text and Pin: a frozen selection whose picture is read for its text
// and codes, which go on the clipboard, into a history row and into the
// result banner (an area of codes alone copies their payloads); or pinned
// over the place it was chosen from.
#include "app/app_delegate.h"
#include "app/user_msg.h"
#include "capture/overlay_controller.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards/pin_manager.h"
#include "core/clipboard.h"
#include "core/image_writer.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/workspace.h"
#include "text/ocr_banner.h"
#include "text/text_breaks.h"
#include "text/ui/editor_hand_off.h"
#include "text/ui/result_panel.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

namespace tw {

namespace {

constexpr double kBannerSeconds = 5;
const QString kOcrKind = QStringLiteral("ocr");

// The result banner's toggle and click share whether the clipboard holds
// the one-line form.
struct TextResult {
    QString raw;  // as recognised
    bool cut = false;
    QImage picture;
    CaptureTarget target;
    QStringList codes;
    QString json;
    std::optional<int64_t> row;

    QString shown() const { return cut ? TextBreaks::cut(raw) : raw; }
};

void showResultPanel(const TextResult& r) {
    ResultRequest request;
    request.ocrText = r.shown();
    request.image = r.picture;
    request.near = r.target.globalRect;
    request.codes = r.codes;
    request.json = r.json;
    request.scale = r.target.scale;
    request.onEdit = EditorHandOff::shared().editAction(EditorRequest{r.picture, r.row});
    request.onCopyJSON = [json = r.json] { Clipboard::write(json); };
    ResultPopover::shared().show(request);
}

// A frozen selection session with no prepared pictures whose selection's
// picture goes to `then`.
void beginFrozenFor(const QPointer<AppDelegate>& self, OverlayController::Kind kind, AppDelegate::Then then) {
    OverlayController::shared().beginFrozen(kind, {}, [self, then](const OverlaySelection& s) {
        if (self) self->useSelection(s, then);
    });
}

} // namespace

std::shared_ptr<void> AppDelegate::holdBusy() {
    ++busyHolds_;
    setBusy(true);
    QPointer<AppDelegate> self(this);
    return std::shared_ptr<void>(nullptr, [self](void*) {
        if (!self) return;
        --self->busyHolds_;
        self->setBusy(false);
    });
}

void AppDelegate::copyTextAction() {
    if (captureRefused()) return;
    if (!grantedOrAsked()) return;
    clearCards();
    startOCRCapture();
}

void AppDelegate::pinAreaAction() {
    if (captureRefused()) return;
    if (!grantedOrAsked()) return;
    clearCards();
    startPinCapture();
}

void AppDelegate::startOCRCapture() {
    QPointer<AppDelegate> self(this);
    beginFrozenFor(self, OverlayController::Kind::text, [self](const QImage& picture, const CaptureTarget& target) {
        if (self) self->runOCR(picture, target);
    });
}

void AppDelegate::startPinCapture() {
    QPointer<AppDelegate> self(this);
    beginFrozenFor(self, OverlayController::Kind::pin, [self](const QImage& picture, const CaptureTarget& target) {
        if (self) self->pinSelection(picture, target);
    });
}

void AppDelegate::pinSelection(const QImage& picture, const CaptureTarget& target) {
    // The row is found by the words in the pinned area, as a grab's is.
    if (const auto recorded = delivery_->recordPicture(QStringLiteral("pin_image"), std::nullopt, picture, target))
        delivery_->indexRow(picture, recorded->row, recorded->copy);
    PinManager::shared().pin(picture, target.scale, target.globalRect);
}

QCoro::Task<> AppDelegate::runOCR(QImage image, CaptureTarget target) {
    // Busy until the copy, the row and the banner are done.
    const std::shared_ptr<void> hold = holdBusy();
    const AwaitGuard alive(this);
    QFuture<tl::expected<OCREngine::OCRFullResult, OCRError>> reading = ocr_.recognizeFull(image);
    const tl::expected<OCREngine::OCRFullResult, OCRError> result = co_await reading;
    if (!alive) co_return;

    // An area of codes alone: their payloads are what it holds.
    if (result && result->text.isEmpty()) {
        copyCodes(result->codes, image, target);
        co_return;
    }
    if (result) {
        auto r = std::make_shared<TextResult>();
        r->raw = result->text;
        r->cut = Defaults::standard().boolean(QStringLiteral("cutBreaksAutomatically")) &&
                 TextBreaks::lines(r->raw).size() > 1;
        r->picture = image;
        r->target = target;
        r->codes = result->codes;
        Clipboard::write(r->shown());
        r->json = OCREngine::makeJSONResult(r->raw, result->observations, result->codes);
        Banner::show(
            OCRBanner::content(r->raw, r->cut), kBannerSeconds, target.visibleFrame, std::nullopt,
            [r](Banner& banner) {
                r->cut = !r->cut;
                Clipboard::write(r->shown());
                banner.update(OCRBanner::content(r->raw, r->cut));
            },
            [r] { showResultPanel(*r); });
        // After the result's banner, so that a row the History refuses is
        // said once that banner has gone.
        // The row keeps the text as recognised, whatever form was copied.
        if (const auto recorded = delivery_->recordPicture(kOcrKind, r->raw, image, target)) r->row = recorded->row;
        co_return;
    }

    if (!result.error().isNoText()) {
        twLog.error("ocr failed: %s", result.error().description);
        UserMsg::show(QStringLiteral("Text recognition failed"), result.error().description);
        co_return;
    }

    // Neither text nor codes (the reading looked for both).
    twLog.notice("ocr: no text found in area");
    Banner::note(QStringLiteral("No text found"), QStringLiteral("Try a tighter box around the words."),
                 kBannerSeconds, target.visibleFrame);
}

void AppDelegate::copyCodes(const QStringList& codes, const QImage& image, const CaptureTarget& target) {
    const QString joined = codes.join(QLatin1Char('\n'));
    Clipboard::write(joined);
    Banner::ButtonHandler openLink;
    if (const std::optional<QUrl> link = OCRBanner::openableLink(codes)) {
        openLink = [url = *link](Banner& banner) {
            workspace::open(url);
            banner.close(true);
        };
    }
    Banner::show(OCRBanner::codeContent(codes), kBannerSeconds, target.visibleFrame, std::nullopt, openLink);
    // After the result's banner, as for text.
    delivery_->recordPicture(kOcrKind, joined, image, target);
}

} // namespace tw
