/*
 * Builds the demo picture and supplies the drawing tools and geometry its pages are made of.
 * DemoScene::make allocates the bitmap, scales the painter so that everything after it works in
 * points, paints the wallpaper and then hands the painter to one page. The pages compose their
 * windows from the helpers here, where most of those that change pen, brush, font or clip save and
 * restore the painter. The rectangle functions compute positions from the header's constants
 * without a painter, so pages and outside callers get the same numbers. Nothing is kept between
 * calls; the shared data is constant.
 */
#include "render/demo/demo_scene.h"

#include "media/raster.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextOption>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace tw {

// The index is the row number in taskLabelRect and drawDocument. The second text is also compared
// there: exactly "Done" is painted green, other values grey.
const std::array<std::pair<const char*, const char*>, 4> DemoScene::kTasks{{
    {"Write release notes", "Done"},
    {"Record the demo video", "In progress"},
    {"Update the pricing page", "Next"},
    {"Ship it", "Next"},
}};
// signupField lays these out two to a row, so entries 0 and 1 form the top row and 2 and 3 the one
// below.
const std::array<const char*, 4> DemoScene::kSignupLabels{"Full name", "Work email", "Password", "Team name"};

QImage DemoScene::make(std::optional<Page> page, double scale) {
    // Written as a negated comparison so that NaN is refused along with zero and negative scales.
    if (!(scale > 0)) return {};
    // Truncated toward zero, so 1.0001 still gives 1440 x 900.
    const int w = int(kWidth * scale);
    const int h = int(kHeight * scale);
    // A tiny scale can truncate a side to nothing: 0.001 gives a width of 1 but a height of 0.
    if (w <= 0 || h <= 0) return {};
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    // A new QImage has uninitialised pixels, so it is cleared before painting.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is returned, so no painter is still
        // active on it.
        QPainter p(&image);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        p.scale(scale, scale);
        drawDesktop(p, QSizeF(kWidth, kHeight));
        if (page) switch (*page) {
            case Page::launchReview: drawDocument(p); break;
            case Page::article: drawArticle(p); break;
            case Page::chat: drawChat(p); break;
            case Page::deck: drawDeck(p); break;
            case Page::signup: drawSignup(p); break;
            }
    }
    return image;
}

QColor DemoScene::srgb(double r, double g, double b, double a) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
QColor DemoScene::grey(double w, double a) { return srgb(w, w, w, a); }

void DemoScene::drawDesktop(QPainter& p, const QSizeF& size) {
    const QRectF all(QPointF(0, 0), size);
    // -35 degrees in the y-down space: the first colour toward the
    // bottom-left corner, the second toward the top-right; the axis is
    // long enough that both corners lie on it.
    const QPointF c = all.center();
    // A unit vector, about (0.82, -0.57), so a dot product with it is a distance in points along
    // the axis.
    const QPointF d(std::cos(qDegreesToRadians(35.0)), -std::sin(qDegreesToRadians(35.0)));
    // Half the axis length is the farthest any corner lies from the centre along it. For 1440 x
    // 900 the top-right corner gives 720 * 0.82 + 450 * 0.57, about 848.
    double reach = 0;
    for (const QPointF corner : {all.topLeft(), all.topRight(), all.bottomLeft(), all.bottomRight()})
        reach = std::max(reach, std::abs(QPointF::dotProduct(corner - c, d)));
    QLinearGradient sky(c - d * reach, c + d * reach);
    sky.setColorAt(0, srgb(0.13, 0.33, 0.66));
    sky.setColorAt(1, srgb(0.24, 0.56, 0.78));
    p.fillRect(all, sky);

    const double w = size.width(), h = size.height();
    // Centres and radii are fractions of the canvas. Both radii are taken from the width, so the
    // glows stay circles whatever the proportions.
    const struct { double cx, cy, r, a; } glows[] = {{0.82 * w, 0.18 * h, 0.42 * w, 0.16},
                                                     {0.12 * w, 0.92 * h, 0.36 * w, 0.1}};
    for (const auto& g : glows) {
        QRadialGradient glow(QPointF(g.cx, g.cy), g.r);
        glow.setColorAt(0, grey(1, g.a));
        glow.setColorAt(1, grey(1, 0));
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(QPointF(g.cx, g.cy), g.r, g.r);  // nothing beyond the circle
        p.restore();
    }
}

// Paints the shape in black into an image of its own, blurs that, lays it down shifted and covers
// it with the real fill. If the image cannot be made, the shape is still drawn, without a shadow.
void DemoScene::fillWithShadow(QPainter& p, const QRectF& r, double radius, const QColor& fill, double alpha,
                               double offsetY, double blur) {
    // The shadow is made at the painter's pixel density so that it is not enlarged when drawn. The
    // horizontal scale stands for both axes, which holds for the uniform scale set in make.
    const double s = std::max(1.0, p.deviceTransform().m11());
    // The blur's deviation is blur / 2, so this margin is three deviations wide: a blur of 30
    // gives a deviation of 15 and a margin of 45, enough for the shadow to fade out before the
    // image ends.
    const double margin = blur * 1.5;
    const QRectF area = r.adjusted(-margin, -margin, margin, margin);
    QImage shadow(QSize(int(std::ceil(area.width() * s)), int(std::ceil(area.height() * s))),
                  QImage::Format_ARGB32_Premultiplied);
    if (!shadow.isNull()) {
        shadow.fill(Qt::transparent);
        {
            QPainter sp(&shadow);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.scale(s, s);
            sp.setPen(Qt::NoPen);
            sp.setBrush(grey(0, alpha));
            sp.drawRoundedRect(r.translated(-area.topLeft()), radius, radius);
        }
        // AppKit's blur radius is about two standard deviations.
        raster::gaussianBlur(shadow, blur / 2 * s);
        // Set only after painting. Earlier, the painter on this image would apply the ratio on top
        // of its own scale. Now it makes the image draw at its size in points.
        shadow.setDevicePixelRatio(s);
        // A negative offset falls below the shape; y grows downward here.
        p.drawImage(area.topLeft() + QPointF(0, -offsetY), shadow);
    }
    fillRound(p, r, radius, fill);
}

// The corner radius of 12 is repeated in the clips of drawPane and drawArticle and has to stay
// equal to theirs.
void DemoScene::drawWindowBody(QPainter& p, const QRectF& frame, double shadowAlpha) {
    fillWithShadow(p, frame, 12, Qt::white, shadowAlpha, -10, 30);
}

void DemoScene::drawTrafficLights(QPainter& p, const QRectF& frame) {
    const QColor colours[] = {srgb(1.0, 0.37, 0.34), srgb(1.0, 0.74, 0.18), srgb(0.16, 0.79, 0.26)};
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(colours[i]);
        p.drawEllipse(QRectF(frame.left() + 18 + 20 * i, frame.top() + 16, 12, 12));
    }
    p.restore();
}

void DemoScene::drawCard(QPainter& p, const QRectF& rect, const QString& title) {
    fillRound(p, rect, 10, grey(0.985));
    // A stroke is centred on its path, so the half-point inset keeps the 1-point line inside the
    // card's edge.
    strokeRound(p, rect.adjusted(0.5, 0.5, -0.5, -0.5), 10, grey(0.88), 1);
    drawText(p, title, {rect.left() + 22, rect.top() + 20}, text(16, QFont::DemiBold, grey(0.12)));
}

DemoScene::TextStyle DemoScene::text(double size, QFont::Weight weight, const QColor& colour) {
    QFont font;  // the application's (system) font
    // Sizes are in canvas points and rounded to whole ones; the painter's scale does the
    // enlarging. The minimum of 1 is there because QFont accepts only pixel sizes above zero.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.01 * size);
    font.setKerning(true);
    return {font, colour};
}

// Gives the widest line and the height of all lines, split at newlines without wrapping. An empty
// string still counts as one line and has a height.
QSizeF DemoScene::measure(const QString& s, const TextStyle& t) {
    const QFontMetricsF fm(t.font);
    double w = 0;
    const QStringList lines = s.split(QLatin1Char('\n'));
    for (const QString& line : lines) w = std::max(w, fm.horizontalAdvance(line));
    return {w, fm.height() * lines.size()};
}

// The point is the top left of the text, not its baseline. The box is far larger than the canvas
// and wrapping is off, so only newlines break the text.
void DemoScene::drawText(QPainter& p, const QString& s, QPointF at, const TextStyle& t) {
    p.save();
    p.setFont(t.font);
    p.setPen(t.color);
    p.drawText(QRectF(at, QSizeF(4000, 4000)), Qt::AlignLeft | Qt::AlignTop, s);
    p.restore();
}

void DemoScene::drawTextIn(QPainter& p, const QString& s, const QRectF& box, const TextStyle& t) {
    p.save();
    p.setFont(t.font);
    p.setPen(t.color);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, s);
    p.restore();
}

void DemoScene::fillRect(QPainter& p, const QRectF& r, const QColor& c) { p.fillRect(r, c); }

void DemoScene::fillRound(QPainter& p, const QRectF& r, double radius, const QColor& c) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(r, radius, radius);
    p.restore();
}

void DemoScene::strokeRound(QPainter& p, const QRectF& r, double radius, const QColor& c, double width) {
    p.save();
    p.setPen(QPen(c, width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, radius, radius);
    p.restore();
}

void DemoScene::verticalGradient(QPainter& p, const QRectF& r, const QColor& bottom, const QColor& top) {
    QLinearGradient g(r.bottomLeft(), r.topLeft());
    g.setColorAt(0, bottom);
    g.setColorAt(1, top);
    p.fillRect(r, g);
}

QPainterPath DemoScene::roundedPath(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

void DemoScene::drawPane(QPainter& p, const QRectF& window, double width, double edgeGrey, std::optional<QColor> ground) {
    p.save();
    // Clipping to the window's corners rounds the outer corners of the square fill. The edge line
    // is drawn after the restore, free of this clip.
    p.setClipPath(roundedPath(window, 12));
    if (ground) fillRect(p, window, *ground);
    fillRect(p, {window.left(), window.top(), width, window.height()}, srgb(0.965, 0.965, 0.97));
    drawTrafficLights(p, window);
    p.restore();
    fillRect(p, {window.left() + width, window.top(), 1, window.height()}, grey(edgeGrey));
}

// The bar fills 0.64 of its slot with 0.18 free on either side. Index 5: the slot is 352 / 8 = 44,
// left is 430 + 220 + 7.92 = 657.92, height is 170 * 0.92 = 156.4 and top is 486 - 156.4 = 329.6.
QRectF DemoScene::barRect(int index) {
    const double slot = kChartPlot.width() / 8;
    const double height = kChartPlot.height() * kBars[size_t(index)];
    return {kChartPlot.left() + slot * index + 0.18 * slot, kChartPlot.bottom() - height, 0.64 * slot, height};
}

QRectF DemoScene::taskLabelRect(int index) {
    const QSizeF size = measure(QString::fromUtf8(kTasks[size_t(index)].first), text(15, QFont::Normal, grey(0.15)));
    return {QPointF(kTasksCard.left() + 22, kTasksCard.top() + 70 + 46 * index), size};
}

// Even indexes go left and odd ones right. Index 3 is column 1, row 1, at x = 280 + 36 + 424 = 740
// and y = 246 + 58 + 96 = 400; the columns are 44 points apart.
QRectF DemoScene::signupField(int index) {
    const int column = index % 2, row = index / 2;
    return {kSignupForm.left() + 36 + 424 * column, kSignupForm.top() + 58 + 96 * row, 380, 44};
}

QRectF DemoScene::signupLabelRect(int index) {
    const QRectF field = signupField(index);
    // The colour has no effect on the size, so any will do here.
    const QSizeF size = measure(QString::fromUtf8(kSignupLabels[size_t(index)]), text(13, QFont::DemiBold, Qt::black));
    return {QPointF(field.left(), field.top() - 24), size};
}

// Comes to x = 958, y = 246, 280 x 50: 18 points in from the side box on the left and 12 on the
// right. drawArticle wraps its text in this same box.
QRectF DemoScene::copyRect() {
    return {kArticleSide.left() + 18, kArticleSide.top() + 48, kArticleSide.width() - 30, 50};
}

} // namespace tw
