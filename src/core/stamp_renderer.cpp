/*
 * Burns one line of text into a picture, either in a box over it or in a caption strip that makes
 * the image taller. The font size follows from the picture's height and scale; the line is then
 * measured, placed by layoutFor() and painted in colours that colors() adjusts for contrast.
 * Measuring and burning share the same font, line and strip code, so sizes asked for beforehand
 * match the result. Layout coordinates have y growing upward from the bottom edge, and
 * raster::fromYUp turns them into bitmap positions.
 */
#include "core/stamp_renderer.h"

#include "core/app_settings.h"
#include "core/naming.h"
#include "media/raster.h"
#include "media/text_outline.h"

#include <QColorSpace>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tw {

namespace {

// The contrast ratio both loops in colors() work toward; each loop also has its own last step.
constexpr double kMinContrast = 4.5;

QColor grey(double g, double alpha = 1) { return QColor::fromRgbF(float(g), float(g), float(g), float(alpha)); }

// Undoes the sRGB transfer curve, since luminance has to be summed from linear light: 0.5 becomes
// about 0.214.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// Order of the arguments doesn't matter. The added 0.05 avoids a division by zero for black; white
// on black gives 1.05 / 0.05 = 21.
double contrast(double l1, double l2) {
    const double hi = std::max(l1, l2), lo = std::min(l1, l2);
    return (hi + 0.05) / (lo + 0.05);
}

bool isCaption(StampPosition p) { return p == StampPosition::CaptionBelow || p == StampPosition::CaptionAbove; }

// One line of stamp text: its measures and its glyph outlines, with the top
// of the line at y = 0 and the baseline at y = ascent (y down).
struct SetLine {
    double width = 0, ascent = 0, descent = 0;
    QPainterPath path;
};

SetLine setLine(const StampFont& font, const QString& text, bool withPath) {
    QString one = text;
    // A stamp is one line: breaks in a rendered template read as spaces.
    for (QChar& c : one)
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
    QTextLayout layout(one, font.font, &StampRenderer::layoutDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        // Far wider than a stamp gets, so the natural width can be read without the line being
        // limited.
        line.setLineWidth(1e7);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();

    SetLine out;
    // With no line to measure, the font's own metrics still give a height; width stays 0 and the
    // path empty.
    if (!line.isValid()) {
        const QFontMetricsF fm(font.font, &StampRenderer::layoutDevice());
        out.ascent = fm.ascent();
        out.descent = fm.descent();
        return out;
    }
    out.width = line.naturalTextWidth();
    out.ascent = line.ascent();
    out.descent = line.descent();
    // Outlines are costly and needed just for burning, so callers that only measure skip them.
    if (withPath) out.path = text::glyphOutlines(layout);
    return out;
}

double factor(StampSize size) {
    switch (size) {
    case StampSize::Small: return 0.75;
    case StampSize::Medium: return 1.0;
    case StampSize::Large: return 1.4;
    }
    return 1.0;
}

double margin(StampPadding padding) {
    switch (padding) {
    case StampPadding::Tight: return 0.25;
    case StampPadding::Normal: return 0.6;
    case StampPadding::Roomy: return 1.4;
    }
    return 0.6;
}

// The box height of layoutFor() plus 0.4 of the font size, so the rounding here must stay the same
// as there. For size 20, ascent 18.5 and descent 5: ceil(14 + 23.5) = 38, plus 8 gives 46 rows.
int stripFor(double fs, double ascent, double descent) {
    return int(std::floor(0.4 * fs + std::ceil(2 * 0.35 * fs + ascent + descent)));
}

StampLayout layoutFor(int width, int height, const SetLine& line, double fs, StampPosition position,
                      StampPadding padding) {
    StampLayout l;
    l.fontSize = fs;
    l.textWidth = line.width;
    l.ascent = line.ascent;
    l.descent = line.descent;
    l.caption = isCaption(position);
    l.strip = l.caption ? stripFor(fs, line.ascent, line.descent) : 0;
    l.padX = 0.6 * fs;
    l.padY = 0.35 * fs;
    l.boxWidth = std::ceil(2 * l.padX + line.width);
    l.boxHeight = std::ceil(2 * l.padY + line.ascent + line.descent);
    const double m = margin(padding) * fs;
    const double W = width, H = height, bw = l.boxWidth, bh = l.boxHeight;
    if (l.caption) {
        // A point padX inside the box lands on the margin, so x may be negative: Tight at size 20
        // gives 5 - 12 = -7. No box is drawn for a caption.
        l.x = m - l.padX;
        // Centres the box in the strip, which lies at the bottom or starts at the picture's top
        // edge H. With a strip of 46 and a box of 38, y is 4 or H + 4.
        l.y = (position == StampPosition::CaptionBelow ? 0.0 : H) + (l.strip - bh) * 0.5;
        return l;
    }
    const double left = m, right = W - bw - m, centre = (W - bw) * 0.5;
    const double bottom = m, top = H - bh - m, middle = (H - bh) * 0.5;
    switch (position) {
    case StampPosition::BottomRight: l.x = right, l.y = bottom; break;
    case StampPosition::BottomLeft: l.x = left, l.y = bottom; break;
    case StampPosition::TopRight: l.x = right, l.y = top; break;
    case StampPosition::TopLeft: l.x = left, l.y = top; break;
    case StampPosition::BottomCenter: l.x = centre, l.y = bottom; break;
    case StampPosition::TopCenter: l.x = centre, l.y = top; break;
    case StampPosition::MiddleLeft: l.x = left, l.y = middle; break;
    case StampPosition::MiddleRight: l.x = right, l.y = middle; break;
    case StampPosition::CaptionBelow:
    case StampPosition::CaptionAbove: break;
    }
    // A box too large for the picture starts at the left or bottom edge and runs over the opposite
    // one: width 130 in 100 with margin 12 gives -42, raised to 0.
    l.x = std::max(0.0, l.x);
    l.y = std::max(0.0, l.y);
    return l;
}

// Copies the picture's rows into the bitmap from row `top` on, where that
// gives what drawing it over the bitmap's ground would: always over nothing,
// over a ground only when every pixel is opaque. False (the rows then to be
// drawn) when it does not.
bool copyOver(const QImage& picture, QImage& bitmap, int top, bool overGround) {
    // The raw row copy relies on the bitmap having the same width and the same premultiplied
    // 32-bit pixels.
    const QImage rows = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (rows.isNull()) return false;
    const int w = rows.width(), h = rows.height();
    const size_t bytes = size_t(w) * 4;
    uint32_t all = ~0u;
    for (int y = 0; y < h; ++y) {
        const uchar* from = rows.constScanLine(y);
        std::memcpy(bitmap.scanLine(top + y), from, bytes);
        if (!overGround) continue;
        const uint32_t* px = reinterpret_cast<const uint32_t*>(from);
        // ANDing the pixels keeps the top byte at 0xff just as long as all alphas are 0xff; a
        // single 0x80 clears bits for good.
        for (int x = 0; x < w; ++x) all &= px[x];
        // Rows up to this one are already copied by then; the caller has to paint over them.
        if ((all >> 24) != 0xffu) return false;
    }
    return true;
}

} // namespace

// One fixed device for all measuring and outlining, so text comes out the same size whatever the
// screen's density.
const QImage& StampRenderer::layoutDevice() {
    static const QImage device = [] {
        QImage d(1, 1, QImage::Format_ARGB32_Premultiplied);
        d.setDotsPerMeterX(2835);  // 72 dpi: a point is a pixel
        d.setDotsPerMeterY(2835);
        return d;
    }();
    return device;
}

StampSpec StampRenderer::current(const NamingContext& ctx, double scale, const Defaults& defaults) {
    StampSpec s;
    s.text = Naming::render(AppSettings::stampPattern(defaults), ctx);
    s.position = AppSettings::stampPosition(defaults);
    s.style = AppSettings::stampStyle(defaults);
    s.scale = scale;
    s.size = AppSettings::stampSize(defaults);
    s.ink = AppSettings::stampInk(defaults);
    s.padding = AppSettings::stampPadding(defaults);
    return s;
}

// The size is chosen in points, then scaled to pixels. 1000 pixels at scale 2 are 500 points, 3%
// is 15, and Large gives 2 * 15 * 1.4 = 42. Pictures of 200 points would get 6 and are raised to
// 10.
double StampRenderer::fontSize(int pixelHeight, double scale, StampSize size) {
    const double s = scale < 1 ? 1 : scale;
    const double b = std::clamp(pixelHeight / s * 0.03, 10.0, 16.0);
    return s * b * factor(size);
}

StampFont StampRenderer::font(int pixelHeight, double scale, StampSize size) {
    const double fs = fontSize(pixelHeight, scale, size);
    // The application font needs a GUI application; without one, or with an empty family, a fixed
    // family is used.
    QFont f = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::font()
                                                                           : QFont(QStringLiteral("Helvetica"));
    if (f.family().isEmpty()) f = QFont(QStringLiteral("Helvetica"));
    f.setWeight(QFont::Normal);
    f.setStyle(QFont::StyleNormal);
    // Points equal pixels on layoutDevice(), so this sets the size in picture pixels.
    f.setPointSizeF(fs);
    // Outlines at their true size, as the picture is drawn, not snapped to a screen grid.
    f.setHintingPreference(QFont::PreferNoHinting);
    return {f, fs};
}

int StampRenderer::stripHeight(const StampFont& font, const QString& text) {
    const SetLine line = setLine(font, text, false);
    return stripFor(font.pixelSize, line.ascent, line.descent);
}

// The height passed must be the picture's before the strip is added, as in burn(); the font and
// strip then agree with what burn() paints.
StampRows StampRenderer::added(const StampSpec& spec, int pixelHeight) {
    if (!isCaption(spec.position)) return {};
    const int u = stripHeight(font(pixelHeight, spec.scale, spec.size), spec.text);
    return spec.position == StampPosition::CaptionBelow ? StampRows{0, u} : StampRows{u, 0};
}

StampLayout StampRenderer::layout(int width, int height, const QString& text, StampPosition position, double scale,
                                  StampSize size, StampPadding padding) {
    const StampFont f = font(height, scale, size);
    return layoutFor(width, height, setLine(f, text, false), f.pixelSize, position, padding);
}

std::array<double, 3> StampRenderer::srgb(const QColor& color) {
    if (!color.isValid()) return {0, 0, 0};
    const QColor c = color.toRgb();
    return {c.redF(), c.greenF(), c.blueF()};
}

double StampRenderer::luminance(const QColor& color) {
    const auto c = srgb(color);
    // The weights add up to 1, so black gives 0 and white 1.
    return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
}

// A share of 0 keeps the colour and 1 gives the pure grey level; 0.23 moved halfway toward 1
// becomes 0.615. The result is opaque whatever the input's alpha.
QColor StampRenderer::mixed(const QColor& color, double toward, double by) {
    const auto c = srgb(color);
    auto m = [&](double v) { return float(v + by * (toward - v)); };
    return QColor::fromRgbF(m(c[0]), m(c[1]), m(c[2]), 1.f);
}

// A translucent ground lets the picture through, so it is judged over pure black and pure white
// and the lower ratio counts. White text on black at alpha 0.62 sees grey 0.38 over white, a ratio
// of about 6.2.
double StampRenderer::worstContrast(const QColor& text, double g, double alpha) {
    const double lt = luminance(text);
    double worst = 1e9;
    for (double backdrop : {0.0, 1.0}) {
        const double seen = g * alpha + backdrop * (1 - alpha);
        worst = std::min(worst, contrast(lt, luminance(grey(seen))));
    }
    return worst;
}

QColor StampRenderer::inkBase(StampInk ink, StampStyle style) {
    switch (ink) {
    case StampInk::Red: return QColor::fromRgbF(1.0f, 0.23f, 0.19f);
    case StampInk::Orange: return QColor::fromRgbF(1.0f, 0.58f, 0.0f);
    case StampInk::Yellow: return QColor::fromRgbF(1.0f, 0.84f, 0.04f);
    case StampInk::Green: return QColor::fromRgbF(0.2f, 0.78f, 0.35f);
    case StampInk::Blue: return QColor::fromRgbF(0.04f, 0.52f, 1.0f);
    case StampInk::Auto: break;
    }
    const bool whiteText = style == StampStyle::Dark || style == StampStyle::PlainWhite;
    return grey(whiteText ? 1.0 : 0.12);
}

StampColors StampRenderer::colors(StampStyle style, StampInk ink, bool caption) {
    const QColor base = inkBase(ink, style);
    double g = 0, alpha = 1;
    if (caption) {
        g = (style == StampStyle::Dark || style == StampStyle::PlainWhite) ? 0.1 : 1.0;
        alpha = 1;
    } else if (style == StampStyle::PlainWhite || style == StampStyle::PlainBlack) {
        // The shadow takes the opposite side of the text: black behind the bright inks and white
        // text, white behind the dark grey of Auto with PlainBlack.
        return {base, std::nullopt, grey(luminance(base) > 0.18 ? 0.0 : 1.0, 0.75)};
    } else if (style == StampStyle::Light) {
        g = 1.0;
        alpha = 0.86;
    } else {
        g = 0;
        // Darken the ground in steps until the text reads on any backdrop.
        for (int step = 0; step <= 15; ++step) {
            // Runs from 0.62 to 0.92 by 0.02. White text passes at once; red first reaches 4.5 at
            // step 13, alpha 0.88.
            alpha = std::min(0.92, 0.62 + 0.02 * step);
            if (worstContrast(base, g, alpha) >= kMinContrast || alpha >= 0.92) break;
        }
    }
    QColor text = base;
    if (worstContrast(base, g, alpha) < kMinContrast) {
        // The ground as seen over mid grey decides the direction: Light gives 0.86 + 0.07 = 0.93,
        // so text moves toward black.
        const double overMid = g * alpha + (1 - alpha) * 0.5;
        const double toward = linear(overMid) > 0.18 ? 0.0 : 1.0;
        for (int step = 1; step <= 20; ++step) {
            // Steps of 5% keep as much of the chosen hue as the contrast allows; the last one is
            // pure black or white.
            const double f = std::min(1.0, 0.05 * step);
            text = mixed(base, toward, f);
            if (worstContrast(text, g, alpha) >= kMinContrast || f >= 1.0) break;
        }
    }
    return {text, grey(g, alpha), std::nullopt};
}

std::optional<QImage> StampRenderer::burn(const QImage& picture, const StampSpec& spec) {
    return burn(picture, spec.text, spec.position, spec.style, spec.scale, spec.size, spec.ink, spec.padding);
}

std::optional<QImage> StampRenderer::burn(const QImage& picture, const QString& text, StampPosition position,
                                          StampStyle style, double scale, StampSize size, StampInk ink,
                                          StampPadding padding) {
    if (picture.isNull()) return std::nullopt;
    QImage source = picture;
    // The stamp's colours are sRGB values, so a picture tagged otherwise is converted first. An
    // untagged one keeps its numbers.
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source = source.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));

    const int W = source.width(), H = source.height();
    const StampFont f = font(H, scale, size);
    const bool caption = isCaption(position);
    const StampColors c = colors(style, ink, caption);
    const SetLine line = setLine(f, text, true);
    const StampLayout l = layoutFor(W, H, line, f.pixelSize, position, padding);
    // Added in 64 bits, since a strip on a very tall picture could exceed the int range that image
    // heights use.
    const qint64 rows = qint64(H) + l.strip;
    if (rows > std::numeric_limits<int>::max()) return std::nullopt;

    QImage bitmap = raster::newCanvas(W, int(rows));
    if (bitmap.isNull()) return std::nullopt;
    bitmap.setDotsPerMeterX(source.dotsPerMeterX());
    bitmap.setDotsPerMeterY(source.dotsPerMeterY());
    if (source.colorSpace().isValid()) bitmap.setColorSpace(source.colorSpace());
    const double Ht = bitmap.height();

    // The picture over the ground (a caption's) or over nothing: its rows
    // copied as they are where that is what drawing them would give, the
    // strip filled on its own.
    const double pictureY = position == StampPosition::CaptionBelow ? l.strip : 0;
    const QRect pictureRows = raster::fromYUp(Ht, 0, pictureY, W, H).toAlignedRect();
    const QColor ground = caption && c.ground ? *c.ground : QColor(Qt::transparent);
    QPainter p(&bitmap);
    // Source mode stores the ground with its alpha as it is, replacing what the bitmap held
    // instead of blending with it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The strip lies on one side, so at most one of these two fills runs, and neither does without
    // a caption.
    if (pictureRows.top() > 0) p.fillRect(QRect(0, 0, W, pictureRows.top()), ground);
    if (pictureRows.bottom() < bitmap.height() - 1)
        p.fillRect(QRect(0, pictureRows.bottom() + 1, W, bitmap.height() - 1 - pictureRows.bottom()), ground);
    if (!copyOver(source, bitmap, pictureRows.top(), ground.alpha() > 0)) {
        // Translucent pixels over a caption ground have to blend, so the ground first replaces any
        // rows already copied and the picture is drawn over it.
        p.fillRect(pictureRows, ground);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(pictureRows.topLeft(), source);
    }
    // Needed after a successful copy too: in Source mode the soft edges of box and letters would
    // replace the picture's pixels instead of blending.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    p.setRenderHint(QPainter::Antialiasing);
    // A caption's ground already fills its strip, so the rounded box is for stamps over the
    // picture.
    if (!caption && c.ground) {
        QPainterPath box;
        box.setFillRule(Qt::WindingFill);
        const double r = 0.3 * l.boxHeight;
        box.addRoundedRect(raster::fromYUp(Ht, l.x, l.y, l.boxWidth, l.boxHeight), r, r);
        p.fillPath(box, *c.ground);
    }

    const QPointF baseline = raster::fromYUp(Ht, l.textX(), l.baseline());
    // The outlines have their baseline at y = ascent, so the ascent is taken off to put it on the
    // target baseline.
    const QPainterPath glyphs = line.path.translated(baseline.x(), baseline.y() - line.ascent);
    const double fs = f.pixelSize;
    if (c.shadow) {
        QColor halo = *c.shadow;
        halo.setAlphaF(0.85f);
        // The stroke is centred on the outline: at size 20 it is 3.6 wide and reaches 1.8 into the
        // letters. It must come before the fill, which covers that inner half.
        QPen pen(halo, 0.18 * fs, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        raster::drawWithShadow(p, glyphs, pen, Qt::NoBrush, {QPointF(0, 0), 0.06 * fs, *c.shadow});
        raster::drawWithShadow(p, glyphs, Qt::NoPen, c.text, {QPointF(0, 0.06 * fs), 0.25 * fs, *c.shadow});
    } else {
        p.fillPath(glyphs, c.text);
    }
    // The painter still refers to the bitmap, so it has to finish before the bitmap is handed out.
    p.end();
    return bitmap;
}

} // namespace tw
