/*
 * Paints made-up photos, icon screens and textures with QPainter, and lays an icon, a clock or
 * lines of text over some of them for the text reading tests. A picture starts as an RGB32 image
 * whose pixels are undefined, so the first fills must cover it whole. A seeded generator then
 * places the details, and for the photo scenes softening and grain follow as passes over the
 * finished pixels. The overlays work on a result of their own and hand back the box of what they
 * added. Adding, removing or moving a random draw changes everything drawn after it for the same
 * seed.
 */
#include "photo_screens.h"

#include "core/app_mark.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <random>

namespace tw::test {

namespace {

constexpr double kPi = 3.14159265358979;

// A lens's slight softness: one pass of a 1-2-1 filter across and down.
void lens(QImage& img) {
    const int w = img.width(), h = img.height();
    // Neighbours are read from this untouched copy. Filtering in place would feed already softened
    // pixels into the next ones and smear the picture down and to the right.
    QImage src = img.copy();
    for (int y = 0; y < h; ++y) {
        const QRgb* up = reinterpret_cast<const QRgb*>(src.constScanLine(std::max(0, y - 1)));
        const QRgb* mid = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        const QRgb* down = reinterpret_cast<const QRgb*>(src.constScanLine(std::min(h - 1, y + 1)));
        QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int l = std::max(0, x - 1), r = std::min(w - 1, x + 1);
            int sum[3] = {0, 0, 0};
            const QRgb px[9] = {up[l], up[x], up[r], mid[l], mid[x], mid[r], down[l], down[x], down[r]};
            const int weight[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
            for (int k = 0; k < 9; ++k) {
                sum[0] += weight[k] * qRed(px[k]);
                sum[1] += weight[k] * qGreen(px[k]);
                sum[2] += weight[k] * qBlue(px[k]);
            }
            out[x] = qRgb(sum[0] / 16, sum[1] / 16, sum[2] / 16);
        }
    }
}

// A sensor's noise: every pixel's grey moved by up to `amount` levels.
void noise(QImage& img, int amount, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amount, amount);
    for (int y = 0; y < img.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // One draw serves all three channels, so the grain changes brightness and adds no
            // coloured specks. The clamp matters at the ends: 253 + 5 stays at 255 instead of
            // spilling into the next channel.
            const int n = d(rng);
            auto c = [n](int v) { return std::clamp(v + n, 0, 255); };
            row[x] = qRgb(c(qRed(row[x])), c(qGreen(row[x])), c(qBlue(row[x])));
        }
    }
}

// A crisp horizon: a sky's gradient over a sea's, a headland's dark
// outline on the line between them and faint bands of swell.
void drawHorizon(QPainter& p, int w, int h, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    // The line lies 45 to 60 % of the way down, from row 486 to about 647 in a picture 1080 high.
    // Sky and sea meet on this whole row with no blending between them, which makes the edge
    // crisp.
    const int horizon = int(h * (0.45 + 0.15 * u(rng)));
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, QColor(62, 112, 184));
    sky.setColorAt(1, QColor(206, 218, 232));
    p.fillRect(QRect(0, 0, w, horizon), sky);
    QLinearGradient sea(0, horizon, 0, h);
    sea.setColorAt(0, QColor(38, 82, 112));
    sea.setColorAt(1, QColor(18, 46, 66));
    p.fillRect(QRect(0, horizon, w, h - horizon), sea);
    // Bands of swell, soft and wide.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        // An exponent below 1 pushes the bands down, away from the horizon: a draw of 0.5 becomes
        // about 0.62 of the sea's height.
        const double y = horizon + (h - horizon) * std::pow(u(rng), 0.7);
        QLinearGradient band(0, y - 6, 0, y + 6);
        band.setColorAt(0, QColor(255, 255, 255, 0));
        // Alpha 22 of 255 lightens the sea by under a tenth at a band's middle and fades to
        // nothing 6 px above and below, so no band has an edge of its own.
        band.setColorAt(0.5, QColor(255, 255, 255, 22));
        band.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(QRectF(0, y - 6, w, 12), band);
    }
    QPainterPath land;
    // The headland starts in the right half and is at most 35 % of the width long. If it starts at
    // 0.75 of the width, the picture's edge cuts it to 0.25, and the whole arc is squeezed into
    // that.
    const double from = w * (0.5 + 0.3 * u(rng)), to = std::min(double(w), from + w * 0.35);
    land.moveTo(from, horizon);
    // Half a sine wave lifts the outline by 40 px at its middle and by nothing at its ends, and a
    // smaller wave of 4 px roughens it. Steps of 6 px can stop short of `to`, so the line after
    // the loop brings the outline back down to the horizon.
    for (double x = from; x <= to; x += 6)
        land.lineTo(x, horizon - 40 * std::sin((x - from) / (to - from) * kPi) - 4 * std::sin(x * 0.05));
    land.lineTo(to, horizon);
    land.closeSubpath();
    p.fillPath(land, QColor(34, 44, 40));
}

// Ripples on a lake under a far shore: thin bright crests and dark troughs,
// wavy, shorter and closer together towards the shore.
void drawRipples(QPainter& p, int w, int h, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    const int shore = int(h * 0.12);
    p.fillRect(QRect(0, 0, w, shore), QColor(52, 70, 48));
    QLinearGradient water(0, shore, 0, h);
    water.setColorAt(0, QColor(92, 124, 140));
    water.setColorAt(1, QColor(28, 70, 96));
    p.fillRect(QRect(0, shore, w, h - shore), water);
    for (int i = 0; i < 1400; ++i) {
        const double depth = u(rng); // 0 at the shore
        // Squaring the depth crowds the ripples near the shore: a depth of 0.5 lands only a
        // quarter of the way down the water. The same depth also sets length, height and
        // thickness, so all of them shrink together with distance.
        const double y = shore + (h - shore) * depth * depth + 2;
        const double length = 20 + 260 * depth * u(rng) + 10 * u(rng);
        const double x = u(rng) * w - length / 2;
        // `wave` is in radians per pixel. Dividing by 0.3 + depth shortens the waves near the
        // shore: with the smallest draw it is 0.1 there, a wave of about 63 px, against 0.023 or
        // about 270 px at the bottom.
        const double amp = 0.5 + 3.0 * depth, wave = (0.03 + 0.05 * u(rng)) / (0.3 + depth);
        const bool crest = u(rng) < 0.55;
        QPainterPath path;
        path.moveTo(x, y);
        // The path stays open and is only stroked. The painter has no brush here; with one set,
        // drawPath would also fill the area between the curve and its chord.
        for (double k = 0; k <= length; k += 3) path.lineTo(x + k, y + amp * std::sin(k * wave));
        const double width = 0.8 + 2.4 * depth * u(rng);
        p.setPen(
            QPen(crest ? QColor(214, 232, 240, 200) : QColor(10, 34, 50, 170), width, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path);
    }
}

// A leaf of `length` along `angle` from `at`, its midrib and side veins
// lighter.
void drawLeaf(QPainter& p, QPointF at, double length, double width, double angle, QColor fill, bool veins) {
    p.save();
    // Moving first and turning second makes the leaf turn about its stem at `at`. In the other
    // order the position itself would be swung around the picture's corner.
    p.translate(at);
    p.rotate(angle);
    QPainterPath leaf;
    leaf.moveTo(0, 0);
    leaf.cubicTo(length * 0.3, -width, length * 0.7, -width, length, 0);
    leaf.cubicTo(length * 0.7, width, length * 0.3, width, 0, 0);
    p.setPen(Qt::NoPen);
    p.fillPath(leaf, fill);
    if (veins) {
        p.setPen(QPen(fill.lighter(150), std::max(1.0, width / 8)));
        p.drawLine(QPointF(0, 0), QPointF(length * 0.95, 0));
        // Five pairs of side veins leave the midrib, at 0.2, 0.35, 0.5, 0.65 and 0.8 of the
        // length, each slanting towards the tip.
        for (double k = 0.2; k < 0.85; k += 0.15) {
            p.drawLine(QPointF(length * k, 0), QPointF(length * (k + 0.12), -width * 0.6));
            p.drawLine(QPointF(length * k, 0), QPointF(length * (k + 0.12), width * 0.6));
        }
    }
    // Puts back the caller's pen as well as its coordinates; without it, each leaf would be placed
    // relative to the one before.
    p.restore();
}

// Foliage: small leaves of every green over each other, twigs among them.
void drawFoliage(QPainter& p, int w, int h, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    p.fillRect(QRect(0, 0, w, h), QColor(22, 40, 20));
    p.setPen(QPen(QColor(60, 46, 30), 2));
    for (int i = 0; i < 40; ++i) {
        const QPointF a(u(rng) * w, u(rng) * h);
        p.drawLine(a, a + QPointF(200 * (u(rng) - 0.5), 200 * (u(rng) - 0.5)));
    }
    // The count follows the area, so the cover is equally dense at any size: 900 x 600 gets 771
    // leaves. They are painted after the twigs, which show only through the gaps.
    const int leaves = w * h / 700;
    for (int i = 0; i < leaves; ++i) {
        // Hues from 0.2 to 0.37 run from yellow-green to green. The wide range of brightness is
        // what sets neighbouring leaves apart.
        const QColor c = QColor::fromHsvF(0.2 + 0.17 * u(rng), 0.4 + 0.45 * u(rng), 0.22 + 0.65 * u(rng));
        const double length = 12 + 36 * u(rng);
        // Lengths run from 12 to 48 px, so about half the leaves pass 30 and get veins; on smaller
        // ones the lines would nearly cover the leaf.
        drawLeaf(p, QPointF(u(rng) * w, u(rng) * h), length, length * (0.18 + 0.2 * u(rng)), 360 * u(rng), c,
                 length > 30);
    }
}

// A sky: a blue gradient, clouds, a contrail and a few birds.
void drawSky(QPainter& p, int w, int h, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(40, 96, 176));
    sky.setColorAt(1, QColor(150, 190, 226));
    p.fillRect(QRect(0, 0, w, h), sky);
    // Without a pen the puffs get no outline, which would show as rings in the clouds.
    p.setPen(Qt::NoPen);
    for (int cloud = 0; cloud < 7; ++cloud) {
        const QPointF centre(u(rng) * w, h * (0.15 + 0.7 * u(rng)));
        for (int puff = 0; puff < 14; ++puff) {
            const QPointF at = centre + QPointF(220 * (u(rng) - 0.5), 60 * (u(rng) - 0.5));
            const double r = 30 + 50 * u(rng);
            QRadialGradient g(at, r);
            g.setColorAt(0, QColor(250, 250, 252, 230));
            g.setColorAt(0.8, QColor(236, 240, 246, 190));
            // The gradient reaches full transparency at the radius of the circle drawn with it, so
            // the puffs of a cloud melt into each other and into the sky.
            g.setColorAt(1, QColor(236, 240, 246, 0));
            p.setBrush(g);
            p.drawEllipse(at, r, r);
        }
    }
    // The last puff's gradient would otherwise stay set as the brush and fill the birds' open
    // curves.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(244, 246, 250, 210), 2.5));
    p.drawLine(QPointF(w * 0.05, h * 0.8), QPointF(w * 0.9, h * 0.12));
    p.setPen(QPen(QColor(30, 30, 36), 1.6, Qt::SolidLine, Qt::RoundCap));
    for (int bird = 0; bird < 4; ++bird) {
        const QPointF at(w * (0.1 + 0.8 * u(rng)), h * (0.1 + 0.5 * u(rng)));
        const double span = 6 + 6 * u(rng);
        QPainterPath b;
        b.moveTo(at + QPointF(-span, -span * 0.3));
        b.quadTo(at + QPointF(-span * 0.4, -span * 0.5), at);
        b.quadTo(at + QPointF(span * 0.4, -span * 0.5), at + QPointF(span, -span * 0.3));
        p.drawPath(b);
    }
}

QImage trayIcon() {
    QImage icon(24, 24, QImage::Format_ARGB32_Premultiplied);
    // A new image holds undefined pixels. Clearing it leaves only the mark visible when the icon
    // is drawn over a screen.
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.translate(3, 3);
    AppMark::draw(p, Qt::white);
    return icon;
}

// A white ring, a camera, a bubble, ...: the symbol of icon `kind` in a
// square of `size` at `at`.
void drawSymbol(QPainter& p, int kind, const QRectF& at) {
    const double s = at.width();
    const QPointF c = at.center();
    p.setPen(QPen(Qt::white, s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (kind % 10) {
    case 0: p.drawEllipse(c, s * 0.25, s * 0.25); break;
    case 1:
        p.drawRoundedRect(QRectF(c.x() - s * 0.3, c.y() - s * 0.18, s * 0.6, s * 0.4), s * 0.06, s * 0.06);
        p.drawEllipse(c + QPointF(0, s * 0.02), s * 0.11, s * 0.11);
        break;
    case 2: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(c.x() - s * 0.28, c.y() - s * 0.22, s * 0.56, s * 0.36), s * 0.12, s * 0.12);
        p.fillPath(bubble, Qt::white);
        // The tail's upper corners lie at 0.12 and 0.13 of the side below the centre, just inside
        // the bubble's lower edge at 0.14, so the two shapes join without a gap.
        QPolygonF tail{c + QPointF(-s * 0.12, s * 0.12), c + QPointF(-s * 0.2, s * 0.28), c + QPointF(0, s * 0.13)};
        p.setBrush(Qt::white);
        p.drawPolygon(tail);
        break;
    }
    case 3:
        p.setBrush(Qt::white);
        p.drawEllipse(c + QPointF(-s * 0.1, s * 0.18), s * 0.09, s * 0.07);
        p.drawLine(c + QPointF(-s * 0.02, s * 0.18), c + QPointF(-s * 0.02, -s * 0.24));
        p.drawLine(c + QPointF(-s * 0.02, -s * 0.24), c + QPointF(s * 0.16, -s * 0.16));
        break;
    case 4: {
        p.setBrush(Qt::white);
        QPolygonF play{c + QPointF(-s * 0.14, -s * 0.2), c + QPointF(-s * 0.14, s * 0.2), c + QPointF(s * 0.2, 0)};
        p.drawPolygon(play);
        break;
    }
    case 5:
        p.drawRect(QRectF(c.x() - s * 0.28, c.y() - s * 0.18, s * 0.56, s * 0.36));
        p.drawLine(c + QPointF(-s * 0.28, -s * 0.18), c + QPointF(0, s * 0.04));
        p.drawLine(c + QPointF(s * 0.28, -s * 0.18), c + QPointF(0, s * 0.04));
        break;
    case 6:
        p.drawEllipse(c + QPointF(-s * 0.05, -s * 0.05), s * 0.16, s * 0.16);
        p.drawLine(c + QPointF(s * 0.07, s * 0.07), c + QPointF(s * 0.24, s * 0.24));
        break;
    case 7: {
        QPolygonF star;
        for (int k = 0; k < 10; ++k) {
            // Ten corners, 36 degrees apart, alternate between an outer and an inner radius, 16.8
            // and 7.2 px in a 60 px icon. Starting at -90 degrees puts the first point at the top,
            // since y grows downwards.
            const double r = k % 2 ? s * 0.12 : s * 0.28, a = -kPi / 2 + k * kPi / 5;
            star << c + QPointF(r * std::cos(a), r * std::sin(a));
        }
        p.setBrush(Qt::white);
        p.drawPolygon(star);
        break;
    }
    case 8:
        p.drawEllipse(c, s * 0.27, s * 0.27);
        p.drawLine(c, c + QPointF(0, -s * 0.18));
        p.drawLine(c, c + QPointF(s * 0.12, s * 0.04));
        break;
    case 9: {
        QPolygonF house{c + QPointF(-s * 0.26, -s * 0.02), c + QPointF(0, -s * 0.26), c + QPointF(s * 0.26, -s * 0.02)};
        p.drawPolyline(house);
        p.drawRect(QRectF(c.x() - s * 0.18, c.y() - s * 0.04, s * 0.36, s * 0.28));
        break;
    }
    }
}

QImage photoForText(int width, int height, unsigned seed) {
    // A scene of soft hills and sky: a photo behind a title or a caption.
    QImage img(width, height, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    {
        // The painter lives only in this block, so painting has ended before the passes below work
        // on the pixels directly.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        drawHorizon(p, width, height, rng);
    }
    lens(img);
    // Grain goes on after the softening; the other way round, the filter would average most of it
    // away. Its seed differs from the scene's, so the two random sequences are separate.
    noise(img, 5, seed * 13 + 1);
    return img;
}

} // namespace

// The list is built at the first call and lives until the program ends, so the reference stays
// valid. A new scene needs an entry here as well as a case in the switch of `scene`.
const std::vector<SceneKind>& scenes() {
    static const std::vector<SceneKind> all{{Scene::horizon, "crisp horizon"},
                                            {Scene::ripples, "ripples"},
                                            {Scene::foliage, "foliage"},
                                            {Scene::sky, "sky"}};
    return all;
}

QImage scene(Scene which, int width, int height, unsigned seed) {
    QImage img(width, height, QImage::Format_RGB32);
    // Mixing in the scene's number gives scenes of the same seed different sequences: seed 1
    // yields 31 for the horizon and 32 for the ripples.
    std::mt19937 rng(seed * 31 + unsigned(which));
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        switch (which) {
        case Scene::horizon: drawHorizon(p, width, height, rng); break;
        case Scene::ripples: drawRipples(p, width, height, rng); break;
        case Scene::foliage: drawFoliage(p, width, height, rng); break;
        case Scene::sky: drawSky(p, width, height, rng); break;
        }
    }
    // Foliage and ripples stay sharp, as a photo in focus has them.
    if (which == Scene::horizon || which == Scene::sky) lens(img);
    noise(img, 4, seed * 17 + unsigned(which));
    return img;
}

QImage withTrayIcon(const QImage& screen, QRect* at) {
    // Painting goes to `out`, and Qt's implicit sharing keeps `screen` unchanged even when its
    // format already matches.
    QImage out = screen.convertToFormat(QImage::Format_RGB32);
    // Leaves 10 px free at the right and 6 px at the top: on a screen 1920 wide the icon starts at
    // x = 1886.
    const QRect box(out.width() - 24 - 10, 6, 24, 24);
    QPainter(&out).drawImage(box.topLeft(), trayIcon());
    if (at) *at = box;
    return out;
}

QImage withClockPanel(const QImage& screen, const QString& clock, QRect* at) {
    QImage out = screen.convertToFormat(QImage::Format_RGB32);
    QPainter p(&out);
    constexpr int kPanel = 32;
    // At alpha 215 of 255, about 16 % of the photo still shows through the panel, so the clock
    // does not stand on a perfectly flat ground.
    p.fillRect(QRect(0, 0, out.width(), kPanel), QColor(18, 18, 22, 215));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(Qt::white);
    const QFontMetrics fm(f);
    const int width = fm.horizontalAdvance(clock);
    // The box is measured from the text and ends 14 px from the right edge, and the icon is placed
    // from its left side. A clock 40 px wide on a 1920 px screen starts at 1866 and its icon at
    // 1826, so a longer clock pushes the icon left and never runs into it.
    const QRect box(out.width() - 14 - width, (kPanel - fm.height()) / 2, width, fm.height());
    p.drawText(box, Qt::AlignCenter, clock);
    p.drawImage(box.left() - 16 - 24, (kPanel - 24) / 2, trayIcon());
    if (at) *at = box;
    return out;
}

QImage colourNoise(int width, int height, unsigned seed) {
    QImage img(width, height, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        // The low 24 bits of each draw become red, green and blue. The top byte is set to 255, as
        // RGB32 expects.
        for (int x = 0; x < width; ++x) row[x] = 0xff000000u | (rng() & 0xffffffu);
    }
    return img;
}

QImage iconGrid(int width, int height, unsigned seed) {
    QImage img(width, height, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient wall(0, 0, width, height);
    wall.setColorAt(0, QColor(48, 40, 92));
    wall.setColorAt(1, QColor(22, 74, 104));
    p.fillRect(img.rect(), wall);
    constexpr int kIcon = 60, kStep = 96;
    // Symbols follow in order from the seed's and are not drawn at random, so ten icons in a row
    // show every symbol once.
    int kind = int(seed);
    // Only icons that fit whole are drawn, 36 px apart: 800 x 600 holds 8 across and 6 down. A
    // picture under 84 px in either direction shows the wallpaper alone.
    for (int y = 24; y + kIcon <= height; y += kStep)
        for (int x = 24; x + kIcon <= width; x += kStep, ++kind) {
            const QColor c = QColor::fromHsvF(u(rng), 0.55 + 0.4 * u(rng), 0.6 + 0.35 * u(rng));
            QLinearGradient fill(x, y, x, y + kIcon);
            fill.setColorAt(0, c.lighter(115));
            fill.setColorAt(1, c.darker(115));
            // Needed for every icon, because `drawSymbol` leaves its white pen set and the next
            // square would get a white outline.
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(x, y, kIcon, kIcon), 14, 14);
            drawSymbol(p, kind, QRectF(x, y, kIcon, kIcon));
        }
    return img;
}

QImage leafTexture(int width, int height, unsigned seed) {
    QImage img(width, height, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(img.rect(), QColor(30, 52, 26));
        // Fewer but larger leaves than in the foliage scene, 320 of them at 800 x 600, each 40 to
        // 100 px long and veined. Neither softening nor grain follows, so their edges stay sharp.
        const int leaves = width * height / 1500;
        for (int i = 0; i < leaves; ++i) {
            const QColor c = QColor::fromHsvF(0.18 + 0.16 * u(rng), 0.45 + 0.45 * u(rng), 0.3 + 0.6 * u(rng));
            const double length = 40 + 60 * u(rng);
            drawLeaf(p, QPointF(u(rng) * width - 20, u(rng) * height), length, length * (0.2 + 0.15 * u(rng)),
                     360 * u(rng), c, true);
        }
    }
    return img;
}

TextOverPicture headingOverDarkenedPhoto() {
    QImage img = photoForText(1280, 720, 5);
    QPainter p(&img);
    // Black at alpha 140 leaves 45 % of the photo's brightness, turning a level of 200 into about
    // 90, so the white letters stand out even against the pale sky. It must come before the text,
    // or it would dim the letters too.
    p.fillRect(img.rect(), QColor(0, 0, 0, 140));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(100);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    const QString title = QStringLiteral("Harbour Lights");
    const QFontMetrics fm(f);
    // The box is exactly as wide and high as the font measures the line, so centring inside it
    // moves nothing and the same box can be returned as the text's place.
    const QRect box((img.width() - fm.horizontalAdvance(title)) / 2, 250, fm.horizontalAdvance(title), fm.height());
    p.drawText(box, Qt::AlignCenter, title);
    return {"a 100 px heading over a darkened photo", img, {title}, box};
}

TextOverPicture outlinedCaption() {
    QImage img = scene(Scene::foliage, 900, 600, 4);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(52);
    f.setBold(true);
    const QFontMetrics fm(f);
    const QStringList lines{QStringLiteral("WHEN THE FERRY"), QStringLiteral("LEAVES EARLY")};
    QRect all;
    for (int i = 0; i < lines.size(); ++i) {
        const int w = fm.horizontalAdvance(lines[i]);
        // `base` is the baseline, which addText expects. The first line's top stands 20 px below
        // the upper edge, and the last line's bottom 24 px above the lower one.
        const double x = (img.width() - w) / 2.0, base = i == 0 ? 20 + fm.ascent() : img.height() - 24 - fm.descent();
        QPainterPath text;
        text.addText(QPointF(x, base), f, lines[i]);
        // The 6 px pen runs along the middle of each letter's edge, 3 px to either side. Filling
        // afterwards covers the inner half and leaves a 3 px rim; stroking last would eat into the
        // white letters.
        p.strokePath(text, QPen(Qt::black, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.fillPath(text, Qt::white);
        // Uniting with the empty starting rectangle gives the first line's box. The result takes
        // in both lines and the stretch of photo between them, but not the outline's rim.
        all = all.united(QRect(int(x), int(base) - fm.ascent(), w, fm.height()));
    }
    return {"an outlined meme caption", img, lines, all};
}

TextOverPicture lightTextOnPastel() {
    QImage img(960, 400, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient pastel(0, 0, img.width(), img.height());
    // Both ends of the gradient are pale, so white strokes differ little from the ground anywhere
    // in the picture.
    pastel.setColorAt(0, QColor(246, 196, 214));
    pastel.setColorAt(1, QColor(186, 214, 246));
    p.fillRect(img.rect(), pastel);
    QFont f(QStringLiteral("DejaVu Sans Light"));
    // The style name picks the thin face within the family.
    f.setStyleName(QStringLiteral("ExtraLight"));
    f.setPixelSize(30);
    p.setFont(f);
    p.setPen(Qt::white);
    const QStringList lines{QStringLiteral("Slow mornings by the sea"), QStringLiteral("Spring collection 2026")};
    const QFontMetrics fm(f);
    QRect all;
    for (int i = 0; i < lines.size(); ++i) {
        // Lines start at x = 80, with tops at 120 and 190. Each box has its own line's width, and
        // the returned one spans the longer line and both heights.
        const QRect box(80, 120 + i * 70, fm.horizontalAdvance(lines[i]), fm.height());
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
        all = all.united(box);
    }
    return {"thin light text on a pastel gradient", img, lines, all};
}

} // namespace tw::test
