#pragma once
// Large and slow pictures from the clipboard in the real program, one
// program for each case (each takes a while on a busy machine): a long
// page pasted into an open editor, a picture past what the open editors
// may hold together, a slow clipboard owner. What they share: an editor
// opened on a file, and what the screen shows.
#include "e2e/open/large_png.h"
#include "e2e/open/open_session.h"
#include "support/held_clipboard.h"

#include <QBuffer>
#include <QFileInfo>

namespace tw::test {

class PasteLargeE2E : public tw::test::OpenSession {
protected:
    // Opens a picture file in an editor of its own and waits for its window.
    static QString openEditorOn(const QString& path, int timeoutMs = 60000) {
        const QStringList before = editorWindows();
        EXPECT_EQ(secondStart({path}), 0);
        QString id;
        waitFor([&] {
            for (const QString& w : editorWindows())
                if (!before.contains(w)) id = w;
            return !id.isEmpty();
        }, timeoutMs);
        return id;
    }
    // How many pixels of `colour` (give or take 3 a channel, as scaling
    // leaves it) the screen shows, one in 16 looked at.
    static int shown(const QImage& screen, QColor colour) {
        int n = 0;
        for (int y = 0; y < screen.height(); y += 4)
            for (int x = 0; x < screen.width(); x += 4) {
                const QColor c = screen.pixelColor(x, y);
                n += std::abs(c.red() - colour.red()) <= 3 && std::abs(c.green() - colour.green()) <= 3 &&
                     std::abs(c.blue() - colour.blue()) <= 3;
            }
        return n;
    }
    // The mean brightness of a block of the tiles under everything, left of
    // the editors (the overlay darkens the whole screen).
    static double tiles(const QImage& screen) {
        double sum = 0;
        int n = 0;
        for (int y = 700; y < 900; y += 3)
            for (int x = 20; x < 220; x += 3, ++n) sum += qGray(screen.pixel(x, y));
        return sum / n;
    }
};

} // namespace tw::test

