#pragma once
// What the scripted UI checks share: the trace file (one compact JSON
// document, keys sorted, replaced whole through a ".writing" file on a
// serial queue), the snap request an outside checker leaves beside it, and
// the point conventions every trace uses. GUI thread, except the writes.
#include "system/async.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>

class QWidget;

namespace tw::checks {

// What every check does first: the process stays up when its last window
// closes (the checker ends it); a look, when given, is "dark" exactly or
// else light. (The program's text-field keys are installed by whoever starts
// a check that has text fields.)
void startCheck(const std::optional<QString>& look);

// The folder of a trace path: the path without its last component.
QString traceDirectory(const QString& trace);

// The document's bytes; none when a number in it cannot be written (not
// finite), so that tick writes nothing.
std::optional<QByteArray> traceBytes(const QJsonObject& document);

// Writes trace documents in call order on one worker thread: each goes to
// "<trace>.writing" and is renamed over the trace, so a reader always sees
// a whole document.
class TraceWriter {
public:
    TraceWriter();
    void write(const QByteArray& bytes, const QString& trace);
    // Waits for the writes queued so far (tests).
    void drain();

private:
    SerialQueue queue_;
};

// Serves a "snap-request" beside the trace with a picture of `window`: the
// request's trimmed text names "<text>.png" in the same folder. Without a
// window the request stays for a later tick.
void serveSnapRequest(const QString& trace, QWidget* window);

// Reads "<trace dir>/<name>" and deletes it; whether it was there.
bool consumeRequest(const QString& trace, const QString& name, QByteArray* content = nullptr);

// The height of the main screen's frame in points (0 without screens).
double screenHeight();

// Positions relative to a window's frame: x from its left edge, y down from
// its top edge (title bar included).
class WindowPoints {
public:
    explicit WindowPoints(const QWidget* window);
    QPointF point(const QWidget* view, const QPointF& local) const;
    QRectF rect(const QWidget* view) const;      // the view's bounds
    QPointF centre(const QWidget* view) const { return rect(view).center(); }
    // A point in the desktop's top-left space.
    QPointF fromGlobal(const QPointF& global) const;

private:
    QPointF origin_;
};

QJsonArray pointJson(const QPointF& p);
QJsonArray rectJson(double x, double y, double w, double h);
// A window's frame in y-up global points.
QJsonArray globalFrameJson(const QWidget* window);
// A window's frame in the desktop's top-left space.
QJsonArray listFrameJson(const QWidget* window);
// The name of an object's class without its namespace.
QString bareClassName(const QObject* object);
// Whether the application is the active one.
bool applicationActive();
// The window's level: floating (3) when it stays on top, else normal (0).
int windowLevel(const QWidget* window);

} // namespace tw::checks
