/*
 * Drives the real banner from a request file and reports what is on screen. A 50 ms timer runs the
 * check: each tick first takes a waiting request and shows or closes the banner, then writes the
 * state to the trace, so the new word is in the trace document of the same tick. The request word
 * and the press count live in the object and carry over from one banner to the next.
 */
#include "diagnostics/checks/banner_check.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "diagnostics/checks/check_trace.h"
#include "text/ocr_banner.h"
#include "text/text_breaks.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace tw {

namespace {

// A button's centre in the desktop's top-left points.
QJsonArray centreJson(const QWidget* button) {
    return checks::pointJson(button->mapToGlobal(QRectF(button->rect()).center()));
}

} // namespace

BannerCheck::BannerCheck() : writer_(std::make_unique<checks::TraceWriter>()) {}

// Defined here because the header only forward-declares TraceWriter, and the unique_ptr needs the
// complete type to delete it.
BannerCheck::~BannerCheck() = default;

// Returns at once; the work happens in later ticks, which need a running event loop. The trace
// path is stored before the timer starts because each tick derives its file paths from it.
bool BannerCheck::run(const QString& trace, const std::optional<QString>& look) {
    checks::startCheck(look);
    trace_ = trace;
    connect(&timer_, &QTimer::timeout, this, &BannerCheck::tick);
    timer_.start(50);
    return true;
}

void BannerCheck::tick() {
    const QString path = checks::traceDirectory(trace_) + QStringLiteral("/banner-request");
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray raw = f.readAll();
        f.close();
        const QString text = QString::fromUtf8(raw);
        // Text that is not UTF-8 stays for a later tick.
        if (text.toUtf8() == raw) {
            // Removed before it is served, so one request shows one banner instead of a new one
            // every 50 ms.
            QFile::remove(path);
            asked_ = text.trimmed();
            showCheckBanner(asked_);
        }
    }
    writeBanner();
}

void BannerCheck::showCheckBanner(const QString& word) {
    const QString sample = QString::fromLatin1(kSampleText);
    BannerContent content;
    content.showsAppName = true;
    content.maxBodyLines = 2;
    Banner::ButtonHandler onButton;
    if (word == QLatin1String("note")) {
        content.title = QStringLiteral("No text found");
        content.body = QStringLiteral("Try a tighter box around the words.");
    } else if (word == QLatin1String("button")) {
        // The action button is offered only when the sample has more than one line, as the
        // two-line sample does.
        const bool lines = TextBreaks::lines(sample).size() > 1;
        content.title = QStringLiteral("Text copied to the clipboard");
        content.body = OCRBanner::preview(sample, lines);
        if (lines) content.buttonTitle = QStringLiteral("Cut Breaks");
        // Each press swaps between the text on one line and its own lines.
        auto cut = std::make_shared<bool>(false);
        // The handler belongs to the banner and may outlive this object. The guarded pointer then
        // turns null, and a press still swaps the text but is no longer counted.
        QPointer<BannerCheck> self(this);
        // The flag is held through a shared pointer, so copies of the handler flip the same value.
        onButton = [self, cut, sample](Banner& banner) {
            *cut = !*cut;
            if (self) ++self->presses_;
            banner.update(OCRBanner::content(sample, *cut));
        };
    } else if (word == QLatin1String("long")) {
        content.title = QStringLiteral("Tarnwick took over from Pikora");
        content.body = QStringLiteral(
            "Your keys for an area, the full screen and Copy Text now reach Tarnwick. Pikora stays on this "
            "computer and is no longer started at login, so nothing answers twice.");
        content.maxBodyLines = 4;
    } else {
        // Reached by an unknown word and by an empty request alike; returning here keeps the blank
        // content from being shown.
        if (auto current = Banner::current()) current->close(true);
        return;
    }
    // No countdown: the banner stays until the next request.
    Banner::show(content, 0, Banner::visibleFrameUnderPointer(), std::nullopt, std::move(onButton));
}

// The word, the press count and the active state are written on each tick. The banner's own keys
// are left out when no banner is up, which is how a reader tells that it has closed.
void BannerCheck::writeBanner() {
    QJsonObject doc;
    doc[QStringLiteral("asked")] = asked_;
    doc[QStringLiteral("presses")] = qint64(presses_);
    doc[QStringLiteral("active")] = checks::applicationActive();
    const std::shared_ptr<Banner> banner = Banner::current();
    if (banner && banner->panel() && banner->view()) {
        const double s = checks::screenHeight();
        doc[QStringLiteral("title")] = banner->content().title;
        // The panel frame has y up and the trace has y down, so the top edge is the screen height
        // minus maxY: 1080 - 1050 gives 30.
        if (const auto f = banner->panelFrame())
            doc[QStringLiteral("frame")] = checks::rectJson(f->minX(), s - f->maxY(), f->width(), f->height());
        doc[QStringLiteral("alpha")] = banner->panel()->windowOpacity();
        // A hidden button gets no key, so a reader never receives a point where nothing can be
        // pressed.
        if (const BannerButton* button = banner->view()->button(); button && !button->isHidden())
            doc[QStringLiteral("button")] = centreJson(button);
        if (const BannerCloseMark* close = banner->view()->closeButton(); close && !close->isHidden())
            doc[QStringLiteral("close")] = centreJson(close);
    }
    if (const auto bytes = checks::traceBytes(doc)) writer_->write(*bytes, trace_);
}

} // namespace tw
