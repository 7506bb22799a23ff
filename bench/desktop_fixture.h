#pragma once
// The realistic 4K desktop picture the benches share: $TW_FIXTURES/desktop-4k.png,
// else the shared fixtures folder the build found beside the repository
// (TW_FIXTURES_DIR), else a generated picture of the same size. Figures made
// without the real picture are not comparable with the others, so each
// result line that used it says so (noteFixture), not only stderr.
#include "media/picture_file.h"

#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace tw::bench {

inline QString fixturesDir() {
    const QString dir = qEnvironmentVariable("TW_FIXTURES");
    return dir.isEmpty() ? QStringLiteral(TW_FIXTURES_DIR) : dir;
}

inline QString desktopFixturePath() { return fixturesDir() + QStringLiteral("/desktop-4k.png"); }

struct DesktopPicture {
    QImage image;
    bool generated = false;  // the fixture was missing or unreadable
};

inline const DesktopPicture& desktopPicture() {
    static const DesktopPicture picture = [] {
        if (auto img = picture_file::read(QFileInfo(desktopFixturePath()).absoluteFilePath()))
            return DesktopPicture{img->convertToFormat(QImage::Format_ARGB32_Premultiplied), false};
        std::fprintf(stderr, "no desktop-4k.png in %s (set TW_FIXTURES): a generated picture stands in\n",
                     qPrintable(fixturesDir()));
        QImage img(3840, 2160, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        QLinearGradient g(0, 0, 3840, 2160);
        g.setColorAt(0, QColor(30, 60, 120));
        g.setColorAt(1, QColor(200, 120, 60));
        p.fillRect(img.rect(), g);
        p.fillRect(200, 200, 1600, 1200, Qt::white);
        p.setPen(Qt::black);
        for (int y = 240; y < 1380; y += 24) p.drawText(220, y, QStringLiteral("int main() { return deliver(grab); }"));
        return DesktopPicture{img, true};
    }();
    return picture;
}

// 32-bit premultiplied and opaque, as a grab arrives.
inline const QImage& desktop() { return desktopPicture().image; }

// Marks a result made without the real fixture: the label and the counter
// "no_fixture" appear on the bench's own result line. `standIn` names what
// was used instead.
inline void noteFixture(benchmark::State& state, bool missing, const char* standIn) {
    if (!missing) return;
    state.SetLabel(std::string("no desktop-4k.png: ") + standIn);
    state.counters["no_fixture"] = 1;
}
// For benches that work on desktop().
inline void noteFixture(benchmark::State& state) {
    noteFixture(state, desktopPicture().generated, "generated picture, not comparable");
}
// For benches that grab the screen with the fixture shown full screen.
inline void noteFixtureShown(benchmark::State& state) {
    noteFixture(state, !QFile::exists(desktopFixturePath()), "grabbed a bare screen, not comparable");
}

} // namespace tw::bench
