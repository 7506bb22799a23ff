/*
 * Decides how a grabbed window looks and paints the result. The stored settings give a mode and a
 * ground colour, `withShadow` draws a shadow around a bare window, and `compose` sets a picture on
 * a colour or wallpaper. `opaqueMargins` measures how much soft border surrounds the window's
 * body; `compose` uses that to centre the body, and `nextShadowSize` uses such margins to correct
 * the size asked for. Nothing here keeps changing state apart from the settings passed in.
 */
#include "capture/window_capture_look.h"

#include <QColorSpace>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tw {

QString toString(WindowCaptureMode m) {
    switch (m) {
    case WindowCaptureMode::noShadow: return QStringLiteral("noShadow");
    case WindowCaptureMode::shadowClear: return QStringLiteral("shadowClear");
    case WindowCaptureMode::shadowColor: return QStringLiteral("shadowColor");
    case WindowCaptureMode::shadowWallpaper: return QStringLiteral("shadowWallpaper");
    }
    return {};
}

std::optional<WindowCaptureMode> windowCaptureModeFrom(const QString& raw) {
    // Goes through `toString`, so the stored spellings live in one place; the match is
    // case-sensitive.
    for (WindowCaptureMode m : kAllWindowCaptureModes)
        if (toString(m) == raw) return m;
    return std::nullopt;
}

WindowCaptureMode windowCaptureMode(const Defaults& d) {
    const auto s = d.stringValue(QStringLiteral("windowCapture.mode"));
    return s ? windowCaptureModeFrom(*s).value_or(WindowCaptureMode::noShadow) : WindowCaptureMode::noShadow;
}

namespace WindowCaptureLook {

QColor graphite() {
    static const QColor c = QColor::fromRgbF(0.25f, 0.27f, 0.28f, 1.0f);
    return c;
}

std::optional<WindowCaptureMode> pikoraMode(const QString& word) {
    const QString w = word.toLower();
    static const std::pair<const char*, WindowCaptureMode> order[] = {
        {"solid", WindowCaptureMode::shadowColor},       {"color", WindowCaptureMode::shadowColor},
        {"wallpaper", WindowCaptureMode::shadowWallpaper}, {"transparent", WindowCaptureMode::shadowClear},
        {"clear", WindowCaptureMode::shadowClear},       {"trim", WindowCaptureMode::noShadow},
        {"none", WindowCaptureMode::noShadow}};
    // Searches for the words inside the text, and the first table entry found wins: a text with
    // both "solid" and "clear" gives shadowColor.
    for (const auto& [needle, mode] : order)
        if (w.contains(QLatin1String(needle))) return mode;
    return std::nullopt;
}

void importFromPikoraOnce(const std::optional<PlistDict>& pikora, Defaults& app) {
    const QString done = QStringLiteral("windowCapture.pikoraImportDone");
    if (app.boolValue(done).value_or(false)) return;
    // Marked done before anything is looked at, so a missing or unreadable source is not tried
    // again on the next start.
    app.set(done, true);
    if (!pikora) return;
    // A mode the app already has stops the whole import, the ground colour included.
    if (app.contains(QStringLiteral("windowCapture.mode"))) return;
    if (auto shadow = pikora->value(QStringLiteral("windowShadow")).toString())
        if (auto mode = pikoraMode(*shadow)) app.set(QStringLiteral("windowCapture.mode"), toString(*mode));
    if (auto color = pikora->value(QStringLiteral("windowSolidColor")).toString())
        if (parseHex(*color)) app.set(QStringLiteral("windowCapture.ground"), *color);
}

std::optional<QColor> parseHex(const QString& text) {
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('#'))) t = t.mid(1);
    if (t.size() != 6) return std::nullopt;
    // `toUInt` with base 16 would also accept a prefix such as in "0x12AB", which is six
    // characters long, so each character is checked first.
    for (QChar c : t)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return std::nullopt;
    bool ok = false;
    const uint v = t.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return QColor::fromRgbF(((v >> 16) & 0xff) / 255.0f, ((v >> 8) & 0xff) / 255.0f, (v & 0xff) / 255.0f, 1.0f);
}

QColor groundColor(const Defaults& d) {
    if (auto s = d.stringValue(QStringLiteral("windowCapture.ground")))
        if (auto c = parseHex(*s)) return *c;
    if (auto c = parseHex(QStringLiteral("#404448"))) return *c;
    return graphite();
}

std::optional<QString> hex(const QColor& c) {
    if (!c.isValid()) return std::nullopt;
    const QColor s = c.toRgb();
    // Rounds to the nearest byte: 0.25 gives 63.75, then 64, written as 40. The clamp keeps
    // out-of-range components to two digits.
    auto byte = [](float v) { return int(std::lround(std::clamp(double(v), 0.0, 1.0) * 255)); };
    return QString::asprintf("#%02X%02X%02X", byte(s.redF()), byte(s.greenF()), byte(s.blueF()));
}

std::optional<Margins> opaqueMargins(const QImage& picture, uint8_t threshold) {
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0) return std::nullopt;
    const QImage a = picture.convertToFormat(QImage::Format_Alpha8);
    if (a.isNull()) return std::nullopt;
    // The bounds start inside out, so a maxX still below zero means no pixel reached the
    // threshold. In a row 10 wide with columns 2 to 7 opaque, left is 2 and right is 10 - 1 - 7 =
    // 2.
    int minX = a.width(), maxX = -1, minY = a.height(), maxY = -1;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* row = a.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            if (row[x] >= threshold) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    }
    if (maxX < 0) return std::nullopt;
    return Margins{minX, a.width() - 1 - maxX, minY, a.height() - 1 - maxY};
}

std::optional<QSize> nextShadowSize(const QSize& asked, const Margins& m, const QSize& wanted) {
    const int bw = asked.width() - m.left - m.right;
    const int bh = asked.height() - m.top - m.bottom;
    // One pixel of rounding on either side counts as a hit; without that slack a caller repeating
    // this might never settle.
    if (std::abs(bw - wanted.width()) <= 1 && std::abs(bh - wanted.height()) <= 1) return std::nullopt;
    // Scales the whole by the ratio the body missed. Asked 240 with margins of 20 and 20 leaves
    // 200; for a wanted 300 the next size is 240 * 300 / 200 = 360, where margins that grow along
    // become 30 each.
    if (bw > 0 && bh > 0)
        return QSize(int(std::lround(double(asked.width()) * wanted.width() / bw)),
                     int(std::lround(double(asked.height()) * wanted.height() / bh)));
    return wanted;
}

QImage compose(const QImage& window, const WindowCaptureGround& ground, int minMargin) {
    // The high threshold counts a soft shadow as margin and only the nearly solid body as the box.
    // Without any such pixel, the whole picture is the box.
    const Margins m = opaqueMargins(window, 250).value_or(Margins{});
    const int boxW = window.width() - m.left - m.right;
    const int boxH = window.height() - m.top - m.bottom;
    // One pad for all sides, at least the widest margin, so no shadow is cut off. With margins 20,
    // 20, 10 and 30, a minimum of 24 and a body 100 wide, pad is 30 and the canvas 160 wide.
    const int pad = std::max({m.left, m.right, m.top, m.bottom, minMargin});
    QImage canvas(boxW + 2 * pad, boxH + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    // An image that cannot be allocated is null; the window then goes back without a ground.
    if (canvas.isNull()) return window;
    canvas.setColorSpace(window.colorSpace().isValid() ? window.colorSpace() : QColorSpace(QColorSpace::SRgb));
    QPainter p(&canvas);
    if (const QImage* wall = std::get_if<QImage>(&ground)) {
        // Painted under the picture too, so an empty or partly transparent wallpaper still leaves
        // a solid ground.
        canvas.fill(graphite());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (wall->width() > 0 && wall->height() > 0) {
            // The larger ratio makes the wallpaper cover the canvas, and the excess is cut evenly.
            // A 320 by 200 picture on a 160 by 200 canvas keeps k at 1 and starts at x = -80.
            const double k = std::max(double(canvas.width()) / wall->width(), double(canvas.height()) / wall->height());
            const QSizeF s(wall->width() * k, wall->height() * k);
            p.drawImage(QRectF(QPointF((canvas.width() - s.width()) / 2, (canvas.height() - s.height()) / 2), s), *wall);
        }
    } else {
        canvas.fill(std::get<QColor>(ground));
    }
    // The body lies exactly `pad` pixels from every edge (top-left origin here).
    p.drawImage(QPoint(pad - m.left, pad - m.top), window);
    p.end();
    return canvas;
}

std::vector<uint32_t> wallpaperWindowIDs(const std::vector<WindowRow>& rows, const Rect& displayFrame,
                                         int desktopLevel) {
    std::vector<uint32_t> out;
    for (const WindowRow& r : rows)
        if (r.layer <= desktopLevel && r.frame.insetBy(-1, -1).contains(displayFrame)) out.push_back(r.id);
    return out;
}

std::optional<QImage> wallpaperFile(uint32_t) { return std::nullopt; }

namespace {

// Three box passes approximate a Gaussian; one 8-bit channel, in place.
void boxBlur(std::vector<uint8_t>& a, int w, int h, int radius) {
    if (radius < 1) return;
    std::vector<uint8_t> tmp(a.size());
    // Each pass blurs rows into `tmp` and columns back into `a`, so the result always ends up in
    // `a`. A running sum makes the cost independent of the radius.
    const int span = 2 * radius + 1;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = &a[size_t(y) * w];
            uint8_t* dst = &tmp[size_t(y) * w];
            int sum = 0;
            // Indexes past the border repeat the edge pixel, so every sum has `span` terms. For
            // the row 0, 90, 0 and radius 1, each output is 90 / 3 = 30.
            for (int x = -radius; x <= radius; ++x) sum += src[std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                dst[x] = uint8_t(sum / span);
                // After the output is written, the sum gains the pixel entering on the right and
                // loses the one leaving on the left.
                sum += src[std::min(x + radius + 1, w - 1)] - src[std::max(x - radius, 0)];
            }
        }
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int y = -radius; y <= radius; ++y) sum += tmp[size_t(std::clamp(y, 0, h - 1)) * w + x];
            for (int y = 0; y < h; ++y) {
                a[size_t(y) * w + x] = uint8_t(sum / span);
                sum += tmp[size_t(std::min(y + radius + 1, h - 1)) * w + x] - tmp[size_t(std::max(y - radius, 0)) * w + x];
            }
        }
    }
}

} // namespace

QImage withShadow(const QImage& window, const QSize& asked, double scale) {
    const double s = scale > 0 ? scale : 1;
    const int blur = std::max(1, int(std::lround(14 * s)));   // how far the shadow reaches
    const int drop = int(std::lround(6 * s));                 // how far it falls below the window
    // The side margins differ because the shadow falls downward: at scale 1 they are 14 left and
    // right, 8 on top and 20 below, so a 100 by 100 window becomes 128 by 128.
    const int left = blur, right = blur, top = std::max(0, blur - drop), bottom = blur + drop;
    const QSize natural(window.width() + left + right, window.height() + top + bottom);

    // The shadow: the window's own outline, darkened and softened.
    const QImage alpha = window.convertToFormat(QImage::Format_Alpha8);
    std::vector<uint8_t> mask(size_t(natural.width()) * natural.height(), 0);
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar* row = alpha.constScanLine(y);
        // The outline sits `drop` rows lower than the window drawn later; at scale 1 that leaves
        // 14 empty pixels on every side for the blur.
        uint8_t* dst = &mask[size_t(y + top + drop) * natural.width() + left];
        for (int x = 0; x < alpha.width(); ++x) dst[x] = uint8_t(row[x] * 115 / 255);  // at most 45 % dark
    }
    // Three passes spread the outline by three times the radius: at scale 1 that is 3 * 4 = 12,
    // which fits the 14 pixel margin.
    boxBlur(mask, natural.width(), natural.height(), std::max(1, blur / 3));
    QImage canvas(natural, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < natural.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        const uint8_t* m = &mask[size_t(y) * natural.width()];
        // Black with any alpha is already premultiplied, so the values can be written directly
        // into this format.
        for (int x = 0; x < natural.width(); ++x) row[x] = qRgba(0, 0, 0, m[x]);
    }
    QPainter p(&canvas);
    p.drawImage(QPoint(left, top), window.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    p.end();
    canvas.setColorSpace(QColorSpace::SRgb);
    // Scaling shrinks or stretches the body along with its shadow, so the body is smaller than
    // `asked`. An empty `asked` means the natural size.
    if (asked.isEmpty() || asked == natural) return canvas;
    return canvas.scaled(asked, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace WindowCaptureLook
} // namespace tw
