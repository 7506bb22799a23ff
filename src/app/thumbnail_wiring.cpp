#include "app/thumbnail_wiring.h"

#include "app/delivery.h"
#include "app/history_notice.h"
#include "app/user_msg.h"
#include "cards/banner.h"
#include "cards/thumbnail_stack.h"
#include "core/clipboard.h"
#include "history/history_store.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace tw {

namespace {

constexpr double kSavedBannerSeconds = 5;

using Reveal = std::function<void(const QString&)>;

// Reads the text of a card's grab: onto the clipboard and into its row,
// then the word for the card's button.
QCoro::Task<> copyText(OCREngine ocr, std::function<std::shared_ptr<HistoryStore>()> history, QImage picture,
                       std::optional<int64_t> historyID, std::function<void(const QString&)> done) {
    QFuture<tl::expected<OCREngine::OCRFullResult, OCRError>> reading = ocr.recognizeFull(picture);
    const tl::expected<OCREngine::OCRFullResult, OCRError> result = co_await reading;
    if (!result) {
        if (result.error().isNoText()) {
            done(QStringLiteral("No Text"));
            co_return;
        }
        twLog.error("thumbnail ocr failed: %s", result.error().description);
        done(QStringLiteral("Failed"));
        UserMsg::show(QStringLiteral("Text recognition failed"), result.error().description);
        co_return;
    }
    // A grab of codes alone gives their payloads.
    const QString text = result->text.isEmpty() ? result->codes.join(QLatin1Char('\n')) : result->text;
    Clipboard::write(text);
    if (historyID) {
        if (std::shared_ptr<HistoryStore> store = history ? history() : nullptr) {
            if (auto stored = store->updateText(*historyID, text); !stored) {
                twLog.error("history text update failed: %s", stored.error().description);
                HistoryNotice::refusedText()(stored.error());
            }
        }
    }
    done(QStringLiteral("Copied"));
}

// Save from a card: the saved file is shown when it is still there, else
// the grab is written now and a banner takes the card's place. Written on a
// pool: the grab's PNG may still be in the making, and the GUI thread never
// waits for an encoding.
QCoro::Task<> saveFromCard(QPointer<ThumbnailStack> stack, Defaults* defaults, Reveal reveal, CapturedShot shot) {
    if (shot.savedPath && QFileInfo(*shot.savedPath).isFile()) {
        reveal(*shot.savedPath);
        co_return;
    }
    // The card's place is kept now, as the card closes (only while its
    // save is asked); the banner takes it once the file is written.
    const std::shared_ptr<SlotHold> hold = stack ? stack->holdSavingSlot() : nullptr;
    auto writing = runOn(Priority::UserInitiated, [shot, defaults] { return Delivery::writeToFolder(shot, *defaults); });
    const tl::expected<QString, QString> written = co_await writing;
    if (!written) {
        if (hold && hold->stack()) hold->stack()->releaseHold(hold);
        UserMsg::show(QStringLiteral("Save failed"), written.error());
        co_return;
    }
    const QString file = *written;
    std::shared_ptr<Banner> banner =
        Banner::show(ThumbnailWiring::savedBanner(file), kSavedBannerSeconds, shot.target.visibleFrame,
                     hold ? std::optional<Rect>(hold->frame()) : std::nullopt, [reveal, file](Banner& b) {
                         reveal(file);
                         b.close(true);
                     });
    if (!hold)
        co_return;
    // The banner moves with the column and gives the place back as it closes.
    std::weak_ptr<Banner> weakBanner = banner;
    hold->onMove = [weakBanner](const Rect& slot) {
        if (std::shared_ptr<Banner> b = weakBanner.lock())
            b->move(slot);
    };
    std::weak_ptr<SlotHold> weakHold = hold;
    banner->onClosed = [weakHold] {
        std::shared_ptr<SlotHold> h = weakHold.lock();
        if (h && h->stack())
            h->stack()->releaseHold(h);
    };
}

} // namespace

CardEditRequest ThumbnailWiring::editorRequest(const CapturedShot& shot, const CardMarks& marks) {
    CardEditRequest r;
    r.picture = shot.unstamped ? *shot.unstamped : shot.image;
    r.historyID = shot.historyID;
    r.stamp = shot.stamp;
    r.stampOn = shot.stamp && shot.unstamped.has_value();
    r.marks = marks;
    r.visibleFrame = shot.target.visibleFrame;
    r.pointScale = shot.target.scale;
    return r;
}

BannerContent ThumbnailWiring::savedBanner(const QString& path) {
    const QFileInfo info(path);
    BannerContent c;
    c.title = QStringLiteral("Saved to ") + QFileInfo(info.absolutePath()).fileName();
    c.body = info.fileName();
    c.buttonTitle = QStringLiteral("Show in Files");
    c.maxBodyLines = 1;
    c.showsAppName = true;
    return c;
}

void wireThumbnail(ThumbnailStack& stack, ThumbnailWiring w) {
    Reveal reveal = w.reveal ? w.reveal : Reveal([](const QString& path) { workspace::reveal(path); });
    Defaults* defaults = w.defaults;
    QPointer<ThumbnailStack> weakStack(&stack);

    stack.setOnSave([weakStack, defaults, reveal](const CapturedShot& shot) {
        if (weakStack)
            saveFromCard(weakStack, defaults ? defaults : &Defaults::standard(), reveal, shot);
    });

    if (w.pin) {
        stack.setOnPin([pin = w.pin](const CapturedShot& shot) { pin(shot.image, shot.target.scale, shot.target.globalRect); });
    }

    if (w.openEditor) {
        stack.setOnEdit([open = w.openEditor](const CapturedShot& shot, const CardMarks& marks) {
            open(ThumbnailWiring::editorRequest(shot, marks));
        });
    }

    stack.setOnCopyText([ocr = w.ocr, history = w.history](const CapturedShot& shot,
                                                           std::function<void(const QString&)> done) {
        copyText(ocr, history, shot.image, shot.historyID, std::move(done));
    });
}

} // namespace tw
