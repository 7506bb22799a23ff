#pragma once
// The realistic 4K desktop picture the benches share: $TW_FIXTURES/desktop-4k.png,
// else the shared fixtures folder the build found beside the repository
// (TW_FIXTURES_DIR), else a generated picture of the same size (said on stderr).
#include "platform/images.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

namespace tw::bench {

inline QString fixturesDir() {
    const QString dir = qEnvironmentVariable("TW_FIXTURES");
    return dir.isEmpty() ? QStringLiteral(TW_FIXTURES_DIR) : dir;
}

// 32-bit premultiplied and opaque, as a grab arrives.
inline const QImage& desktop() {
    static const QImage image = [] {
        if (auto img = images::readFile(fixturesDir() + QStringLiteral("/desktop-4k.png")))
            return img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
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
        return img;
    }();
    return image;
}

} // namespace tw::bench
