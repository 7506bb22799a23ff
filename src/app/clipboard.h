#pragma once
// Putting text or a PNG picture on the clipboard. Each write replaces what
// was there, logs its size and signals the menu-bar confirmation. Call on the
// GUI thread; a call from elsewhere is passed to it.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace tw {

struct Clipboard {
    static void write(const QString& text);
    static void writePNG(const QByteArray& png);
    // Encodes the picture; when it cannot, shows "Copy failed" and leaves
    // the clipboard as it was.
    static void writePNG(const QImage& image);
};

} // namespace tw
