#include "core/clipboard.h"

#include "core/image_writer.h"
#include "platform/clipboard.h"
#include "system/async.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QFuture>
#include <QTextBoundaryFinder>
#include <QThread>
#include <mutex>

namespace tw {

namespace {

std::mutex gMu;
Clipboard::Reporter gReporter;

Clipboard::Reporter reporter() {
    std::lock_guard lock(gMu);
    return gReporter;
}

// The clipboard is the GUI thread's; a write from elsewhere is queued there.
template <typename F>
bool onGuiThread(F&& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return false;
    QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::QueuedConnection);
    return true;
}

// User-perceived characters, as the log line counts them.
long characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    long n = 0;
    while (finder.toNextBoundary() > 0) ++n;
    return n;
}

} // namespace

void Clipboard::write(const QString& text) {
    if (onGuiThread([text] { write(text); })) return;
    clipboard::setText(text);
    twLog.info("clipboard: wrote %ld chars", characterCount(text));
    if (auto wrote = reporter().wrote) wrote();
}

void Clipboard::writePNG(const QByteArray& png) {
    if (onGuiThread([png] { writePNG(png); })) return;
    clipboard::setPng(png);
    twLog.info("clipboard: wrote png %ld bytes", static_cast<long>(png.size()));
    if (auto wrote = reporter().wrote) wrote();
}

void Clipboard::writePNG(const QImage& image) {
    if (image.isNull()) return encodeFailed();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        // Off the GUI thread already: encoded here, handed over.
        const std::optional<QByteArray> png = ImageWriter::pngData(image);
        if (!png) return encodeFailed();
        return writePNG(*png);
    }
    // On the GUI thread the picture is offered at once and encoded on the
    // encodes' pool: a large one would hold every window for seconds. A
    // reader gets the bytes once they are made.
    writePNG(runOn(work::pool(work::Pool::encodes),
                   [image] { return ImageWriter::pngData(image).value_or(QByteArray()); }));
}

void Clipboard::writePNG(QFuture<QByteArray> png) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // An encoding that fails takes the offer back (the clipboard's own rule).
    clipboard::setPngInMaking(png);
    png.then(app, [](const QByteArray& bytes) {
        if (bytes.isEmpty()) return encodeFailed();
        twLog.info("clipboard: wrote png %ld bytes", static_cast<long>(bytes.size()));
        if (auto wrote = reporter().wrote) wrote();
    });
}

void Clipboard::encodeFailed() {
    twLog.error("clipboard: png encode failed");
    if (auto failed = reporter().failed)
        failed(QStringLiteral("Copy failed"), QStringLiteral("Tarnwick could not encode the image."));
}

void Clipboard::setReporter(Reporter reporter) {
    std::lock_guard lock(gMu);
    gReporter = std::move(reporter);
}

} // namespace tw
