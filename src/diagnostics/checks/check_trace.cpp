/*
 * Carries the exchange between a running check and an outside checker through files in one folder.
 * A check builds a JSON document, traceBytes() turns it into bytes or refuses it, and TraceWriter
 * puts it in place on its queue. Requests travel the other way: they are read from files beside
 * the trace and deleted once taken. The remaining helpers turn widget positions into the
 * coordinates the documents use.
 */
#include "diagnostics/checks/check_trace.h"

#include "media/images.h"
#include "platform/appearance.h"
#include "platform/screens.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPixmap>
#include <QWidget>
#include <cmath>
#include <cstdio>

namespace tw::checks {

namespace {

// Descends through arrays and objects, so one infinite or NaN number at any depth rejects the
// whole document. Strings, booleans, nulls and empty containers pass.
bool allFinite(const QJsonValue& v) {
    if (v.isDouble()) return std::isfinite(v.toDouble());
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray())
            if (!allFinite(e)) return false;
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!allFinite(it.value())) return false;
    }
    return true;
}

// A plain write: create or truncate, then write; false on any failure.
bool writePlain(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // QFile buffers its writes; the flush makes a failure such as a full disk show up here, before
    // the caller renames the file.
    return f.write(bytes) == bytes.size() && f.flush();
}

QString requestPath(const QString& trace, const QString& name) {
    return traceDirectory(trace) + QLatin1Char('/') + name;
}

} // namespace

void startCheck(const std::optional<QString>& look) {
    QApplication::setQuitOnLastWindowClosed(false);
    if (look) Appearance::setOverride(*look == QLatin1String("dark") ? Look::Dark : Look::Light);
}

QString traceDirectory(const QString& trace) {
    const qsizetype slash = trace.lastIndexOf(QLatin1Char('/'));
    // Callers append "/" and a name, so a bare file name gives "." and "/trace" gives an empty
    // string, which leads to "/name" and not "//name". "/tmp/run/trace" gives "/tmp/run".
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("");
    return trace.left(slash);
}

std::optional<QByteArray> traceBytes(const QJsonObject& document) {
    // QJsonObject keeps its keys sorted, so the compact form is the sorted one.
    if (!allFinite(document)) return std::nullopt;
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

TraceWriter::TraceWriter() : queue_("tw.check-trace") {}

void TraceWriter::write(const QByteArray& bytes, const QString& trace) {
    // Captured by value, because the block runs later on the queue's thread, when the caller's
    // strings may be gone.
    queue_.async([bytes, trace] {
        const QString writing = trace + QStringLiteral(".writing");
        if (!writePlain(writing, bytes)) return;  // the previous trace stays
        // The temporary file sits in the trace's own folder, so the rename stays within one file
        // system and swaps the whole file in one step.
        std::rename(QFile::encodeName(writing).constData(), QFile::encodeName(trace).constData());
    });
}

void TraceWriter::drain() {
    // The queue is serial, so this empty block runs only after the earlier writes have finished.
    queue_.sync([] {});
}

bool consumeRequest(const QString& trace, const QString& name, QByteArray* content) {
    QFile f(requestPath(trace, name));
    if (!f.exists()) return false;
    // A file that exists but cannot be opened still counts as a request: the content is left as it
    // was and the result is true.
    if (content && f.open(QIODevice::ReadOnly)) *content = f.readAll();
    f.close();
    f.remove();
    return true;
}

// The checks before the removal leave the request in place for another tick. Once it is removed
// the request is spent, and a failure further down yields no picture and no retry.
void serveSnapRequest(const QString& trace, QWidget* window) {
    const QString path = requestPath(trace, QStringLiteral("snap-request"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray raw = f.readAll();
    f.close();
    QString text = QString::fromUtf8(raw);
    if (text.toUtf8() != raw) return;  // not UTF-8
    if (!window) return;               // kept for a tick with a window
    QFile::remove(path);

    const WId id = window->winId();
    // winId() creates the native window if there is none yet; an id of 0 or one beyond 32 bits
    // ends the request.
    if (id == 0 || id > 0xFFFFFFFFu) return;
    // The window's own pixels at full resolution, without the frame.
    const QImage picture = window->grab().toImage();
    if (picture.isNull()) return;
    const Result<QByteArray> png = images::encodePng(picture);
    if (!png) return;
    // The picture goes beside the trace and nowhere else: a stem that names
    // another folder is no request.
    const QString stem = text.trimmed();
    if (stem.contains(QLatin1Char('/')) || stem.contains(QChar(0))) return;
    writePlain(traceDirectory(trace) + QLatin1Char('/') + stem + QStringLiteral(".png"), *png);
}

double screenHeight() { return screens::mainHeight(); }

// The origin is read once, so an instance describes the window where it stood at construction;
// build a new one after a move.
WindowPoints::WindowPoints(const QWidget* window) : origin_(window->frameGeometry().topLeft()) {}

QPointF WindowPoints::point(const QWidget* view, const QPointF& local) const {
    // Goes through desktop coordinates: with the frame at (100, 50), a view corner at (110, 90)
    // comes out as (10, 40).
    return fromGlobal(view->mapToGlobal(local));
}

QRectF WindowPoints::rect(const QWidget* view) const {
    return QRectF(point(view, QPointF(0, 0)), QSizeF(view->size()));
}

QPointF WindowPoints::fromGlobal(const QPointF& global) const { return global - origin_; }

QJsonArray pointJson(const QPointF& p) { return QJsonArray{p.x(), p.y()}; }

QJsonArray rectJson(double x, double y, double w, double h) { return QJsonArray{x, y, w, h}; }

QJsonArray globalFrameJson(const QWidget* window) {
    const Rect g = screens::listToGlobal(Rect::fromQt(window->frameGeometry()), screens::mainHeight());
    return rectJson(g.minX(), g.minY(), g.width(), g.height());
}

QJsonArray listFrameJson(const QWidget* window) {
    const QRect f = window->frameGeometry();
    return rectJson(f.x(), f.y(), f.width(), f.height());
}

QString bareClassName(const QObject* object) {
    const QString name = QString::fromLatin1(object->metaObject()->className());
    // The last "::" counts, so nested namespaces go too: "tw::checks::Panel" becomes "Panel".
    const qsizetype colons = name.lastIndexOf(QStringLiteral("::"));
    return colons < 0 ? name : name.mid(colons + 2);
}

bool applicationActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

int windowLevel(const QWidget* window) {
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? 3 : 0;
}

} // namespace tw::checks
