#pragma once
// Putting text or a PNG picture on the clipboard. Each write replaces what
// was there, logs its size and tells the reporter (the tray's checkmark).
// Call on the GUI thread; a call from elsewhere is passed to it.
#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QString>
#include <functional>

namespace tw {

struct Clipboard {
    static void write(const QString& text);
    static void writePNG(const QByteArray& png);
    // Encodes the picture; a null one reports "Copy failed" and leaves the
    // clipboard as it was. On the GUI thread the picture is offered at once
    // and encoded on a pool: `wrote` is told once it is made, and an
    // encoding that fails takes the offer back and reports "Copy failed".
    static void writePNG(const QImage& image);
    // A PNG still being made on a pool (empty bytes when it could not be):
    // offered at once, the same way. GUI thread.
    static void writePNG(QFuture<QByteArray> png);

    // What the application shows around a write, set once at start: `wrote`
    // after every write, `failed(title, text)` when a picture cannot be
    // encoded. Either may be empty. `wrote` runs on the GUI thread, `failed`
    // on the thread that asked for the write.
    struct Reporter {
        std::function<void()> wrote;
        std::function<void(const QString& title, const QString& text)> failed;
    };
    static void setReporter(Reporter reporter);

private:
    static void encodeFailed();
};

} // namespace tw
