/*
 * Builds pictures with known words painted on them, each paired with the lines a reader should
 * return. Grounds come from gradients, random lights, squares of colour, or the photoLike and
 * plasma pictures; a veil or haze may follow, and the words go on last so that nothing dims them.
 * The two page lists run this sequence block by block and push the name, the image and its true
 * lines. All randomness comes from generators seeded by the arguments, with no state kept between
 * calls. A caption and its truth are given separately in many blocks, so an edit to one needs the
 * same edit to the other.
 */
#include "picture_text_pages.h"

#include "screen_pages.h"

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

// A photo's grain: each channel moved by a little noise of `levels`.
void addGrain(QImage& img, double levels, unsigned seed) {
    std::mt19937 rng(seed);
    // `levels` is the standard deviation, not a limit: with 5, about a third of the pixels move by
    // more than 5.
    std::normal_distribution<float> n(0.f, float(levels));
    for (int y = 0; y < img.height(); ++y) {
        // Treating a row as QRgb needs a 32-bit format; the three callers here pass Format_RGB32.
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // One draw per pixel serves all three channels, so the grain changes brightness and
            // leaves the tint nearly alone.
            const float d = n(rng);
            // Clamped because noise can leave the byte range: 252 with a draw of 6.3 rounds to 258
            // and is stored as 255.
            auto put = [&](int v) { return std::clamp(int(std::lround(float(v) + d)), 0, 255); };
            row[x] = qRgb(put(qRed(row[x])), put(qGreen(row[x])), put(qBlue(row[x])));
        }
    }
}

// Empty parts are kept, so a doubled or trailing newline would add an empty line to both a caption
// and a truth list built from it.
QStringList lines(const char* text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

} // namespace

void caption(QImage& picture, const QStringList& text, int top, const CaptionLook& look) {
    QFont f(look.family);
    f.setPixelSize(look.pixelSize);
    f.setWeight(look.weight);
    const QFontMetrics fm(f);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < text.size(); ++i) {
        // Each line is centred by its own advance: 600 px of text in a 960 px picture starts at x
        // = 180. A line wider than the picture gets a negative x and is cut at both sides; nothing
        // wraps or shrinks.
        const double x = (picture.width() - fm.horizontalAdvance(text[i])) / 2.0;
        // Text paths are placed by baseline, so the ascent is added to make `top` the upper edge
        // of the first line. With an ascent of 93, a top of 80 puts that baseline at 173.
        const double baseline = top + i * fm.lineSpacing() + fm.ascent();
        QPainterPath path;
        path.addText(QPointF(x, baseline), f, text[i]);
        // The pen is centred on the glyph's edge, so half its width falls inside the letter. The
        // fill comes afterwards and covers that half: an outline of 5 shows about 2.5 px around
        // full-bodied letters. Filling first would thin them.
        if (look.outline > 0)
            p.strokePath(path, QPen(look.outlineColour, look.outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.fillPath(path, look.fill);
    }
}

void veil(QImage& picture, double opacity) {
    QPainter p(&picture);
    // The alpha is rounded to a byte: 0.43 gives 109.65, so 110, and a white pixel under it drops
    // to 145. An opacity outside 0..1 would not make a valid colour.
    p.fillRect(picture.rect(), QColor(0, 0, 0, int(std::lround(255 * opacity))));
}

QImage nightLights(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(10, 14, 40));
    sky.setColorAt(0.6, QColor(38, 40, 78));
    sky.setColorAt(1, QColor(14, 12, 20));
    // A new QImage holds undefined pixels; this fill covers them all before the translucent lights
    // are blended in.
    p.fillRect(img.rect(), sky);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 70; ++i) {
        // Centres lie between 45% and 95% of the height, so for 360 rows between 162 and 342,
        // leaving the upper sky mostly clear.
        const QPointF at(u(rng) * width, height * (0.45 + 0.5 * u(rng)));
        const double r = 8 + 40 * u(rng);
        // Hues from 0.05 to 0.17 of the circle, about 18 to 61 degrees, keep the lights between
        // orange and yellow.
        const QColor c = QColor::fromHsvF(0.05 + 0.12 * u(rng), 0.4 + 0.5 * u(rng), 0.7 + 0.3 * u(rng));
        QRadialGradient light(at, r);
        light.setColorAt(0, QColor(c.red(), c.green(), c.blue(), 200));
        // The light fades slowly as far as 80% of the radius, then quickly to nothing, which gives
        // a disc with a soft rim instead of a point's glow.
        light.setColorAt(0.8, QColor(c.red(), c.green(), c.blue(), 90));
        light.setColorAt(1, QColor(c.red(), c.green(), c.blue(), 0));
        p.setBrush(light);
        p.drawEllipse(at, r, r);
    }
    // Painting has to end before addGrain writes the pixels directly.
    p.end();
    // A seed of its own keeps the noise from replaying the number sequence that placed the lights:
    // seed 2 gives 23 here.
    addGrain(img, 5, seed * 11 + 1);
    return img;
}

QImage pastelGradient(int width, int height, QColor from, QColor to, unsigned seed) {
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(img.rect(), g);
    p.end();
    addGrain(img, 2, seed * 13 + 5);
    return img;
}

QImage colourMosaic(int width, int height, int square, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    // Rounded up so that the squares cover the whole picture: 700 by 420 with squares of 40 gives
    // 18 by 11, or 720 by 440, cropped later. `square` must be above zero.
    const int cols = (width + square - 1) / square, rows = (height + square - 1) / square;
    QImage small(cols, rows, QImage::Format_RGB32);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            small.setPixel(x, y, QColor::fromHsvF(u(rng), 0.3 + 0.6 * u(rng), 0.3 + 0.7 * u(rng)).rgb());
    // Squares with soft edges: scaled up smoothly from a little larger.
    QImage out = small.scaled(cols * 4, rows * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                     .scaled(cols * square, rows * square, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .copy(0, 0, width, height)
                     .convertToFormat(QImage::Format_RGB32);
    addGrain(out, 4, seed * 17 + 3);
    return out;
}

std::vector<PicturePage> picturePages() {
    std::vector<PicturePage> out;
    {
        // A 100 px white heading over a photo under a 43% dark veil: the
        // letters' flat white is the commonest grey of the picture.
        QImage img = photoLike(960, 300, 3);
        veil(img, 0.43);
        // The look's omitted members take their defaults, here a white fill and no outline.
        caption(img, lines("Wild Coast"), 80, {QStringLiteral("DejaVu Sans"), 100, QFont::Bold});
        out.push_back({"a heading over a veiled photo", img, lines("Wild Coast")});
    }
    {
        // The same with a line under it.
        QImage img = photoLike(900, 380, 7);
        veil(img, 0.43);
        caption(img, lines("Harbour Nights"), 60, {QStringLiteral("DejaVu Sans"), 96, QFont::Bold});
        caption(img, lines("Walks along the northern cliffs"), 230, {QStringLiteral("DejaVu Sans"), 34});
        // The truth has one entry per drawn line, from top to bottom, although two caption calls
        // drew them.
        out.push_back({"a heading and a line over a veiled photo", img,
                       lines("Harbour Nights\nWalks along the northern cliffs")});
    }
    {
        // A meme's caption: white capitals outlined in black, a line at the
        // top and one at the bottom.
        QImage img = photoLike(640, 480, 5);
        const CaptionLook meme{QStringLiteral("DejaVu Sans"), 48, QFont::Bold, Qt::white, 5};
        caption(img, lines("WHEN THE TESTS PASS"), 14, meme);
        caption(img, lines("ON THE FIRST RUN"), 400, meme);
        out.push_back({"an outlined caption top and bottom", img, lines("WHEN THE TESTS PASS\nON THE FIRST RUN")});
    }
    {
        // Twenty words of thin light-grey text on a pastel gradient.
        QImage img = pastelGradient(760, 260, QColor(250, 214, 222), QColor(196, 220, 246), 2);
        // One list feeds both the drawing and the truth, so the two cannot drift apart.
        const QStringList text = lines("Slow mornings by the sea\nwith warm bread and quiet coffee\n"
                                       "remind us that the best days\nbegin without any hurry");
        caption(img, text, 30, {QStringLiteral("DejaVu Sans"), 30, QFont::ExtraLight, QColor(92, 96, 118)});
        out.push_back({"thin text on a pastel gradient", img, text});
    }
    {
        // Twenty words of thin white text on a light pastel gradient: the
        // letters hardly lighter than their ground.
        QImage img = pastelGradient(760, 260, QColor(236, 196, 214), QColor(186, 206, 240), 3);
        const QStringList text = lines("Light rain on the window\nand the smell of fresh pine\n"
                                       "tell us that autumn has come\nback to the old valley");
        caption(img, text, 30, {QStringLiteral("DejaVu Sans"), 30, QFont::ExtraLight, Qt::white});
        out.push_back({"thin white text on a light pastel gradient", img, text});
    }
    {
        // Thin white text on a deeper pastel gradient.
        QImage img = pastelGradient(720, 220, QColor(214, 150, 176), QColor(140, 150, 210), 4);
        const QStringList text = lines("Soft light over the hills\nand a long walk home");
        caption(img, text, 40, {QStringLiteral("DejaVu Sans"), 40, QFont::Light, Qt::white});
        out.push_back({"thin white text on a pastel gradient", img, text});
    }
    {
        // Dark text on a photo behind a light haze.
        QImage img = photoLike(900, 420, 11);
        {
            // The inner scope destroys this painter before caption() opens its own, since an image
            // takes one painter at a time. White at alpha 140 lifts even black to 140, well above
            // the ink's 24 to 32.
            QPainter p(&img);
            p.fillRect(img.rect(), QColor(255, 255, 255, 140));
        }
        caption(img, lines("Open Studios"), 60, {QStringLiteral("DejaVu Sans"), 72, QFont::Bold, QColor(24, 24, 32)});
        caption(img, lines("Saturday and Sunday from ten"), 200, {QStringLiteral("DejaVu Sans"), 30, QFont::Normal, QColor(24, 24, 32)});
        out.push_back({"dark text on a hazy photo", img, lines("Open Studios\nSaturday and Sunday from ten")});
    }
    {
        // A web page: a menu on white, a veiled photo with its heading, and
        // a paragraph on white under it.
        QImage img(960, 560, QImage::Format_RGB32);
        img.fill(Qt::white);
        QImage hero = photoLike(960, 320, 13);
        // The photo is veiled and captioned as a separate image, so the veil leaves the white page
        // around it untouched.
        veil(hero, 0.43);
        caption(hero, lines("Coastal Walks"), 110, {QStringLiteral("DejaVu Sans"), 80, QFont::Bold});
        {
            QPainter p(&img);
            // The photo fills rows 70 to 389, which puts its heading's top at 180 on the page and
            // leaves the paragraph at 420 clear below it.
            p.drawImage(0, 70, hero);
        }
        // Drawn after the heading but listed before it in the truth, which follows position on the
        // page, not drawing order.
        caption(img, lines("Home Trips Maps Contact"), 20, {QStringLiteral("DejaVu Sans"), 18, QFont::Normal, QColor(40, 40, 40)});
        caption(img, lines("Six gentle routes along the shore\nwith cafes and buses at each end"), 420,
                {QStringLiteral("DejaVu Sans"), 22, QFont::Normal, QColor(30, 30, 30)});
        out.push_back({"a web page with a heading over a veiled photo", img,
                       lines("Home Trips Maps Contact\nCoastal Walks\nSix gentle routes along the shore\n"
                             "with cafes and buses at each end")});
    }
    {
        // White text on a night picture, no veil.
        QImage img = nightLights(880, 360, 2);
        caption(img, lines("Late Market"), 50, {QStringLiteral("DejaVu Sans"), 88, QFont::Bold});
        caption(img, lines("Fridays from six until midnight"), 200, {QStringLiteral("DejaVu Sans"), 32});
        out.push_back({"white text on a night picture", img, lines("Late Market\nFridays from six until midnight")});
    }
    return out;
}

std::vector<PicturePage> otherPicturePages() {
    std::vector<PicturePage> out;
    {
        QImage img = plasma(900, 320, 4);
        veil(img, 0.5);
        caption(img, lines("Summer Sale"), 70, {QStringLiteral("DejaVu Serif"), 110, QFont::Bold});
        out.push_back({"a serif heading over a veiled plasma", img, lines("Summer Sale")});
    }
    {
        QImage img = colourMosaic(700, 420, 40, 6);
        // Qt substitutes another face where this family is not installed, so the shapes drawn
        // depend on the machine's fonts.
        const CaptionLook meme{QStringLiteral("Comic Neue"), 52, QFont::Bold, Qt::white, 4};
        caption(img, lines("NOBODY READS THE MANUAL"), 16, meme);
        caption(img, lines("UNTIL IT BREAKS"), 340, meme);
        out.push_back({"an outlined caption over a mosaic", img, lines("NOBODY READS THE MANUAL\nUNTIL IT BREAKS")});
    }
    {
        QImage img = photoLike(1400, 360, 21);
        veil(img, 0.35);
        caption(img, lines("Mountain Trails"), 90, {QStringLiteral("DejaVu Sans"), 140, QFont::Bold});
        out.push_back({"a very large heading over a veiled photo", img, lines("Mountain Trails")});
    }
    {
        QImage img = nightLights(720, 300, 9);
        // Both lines go in one call, so they share a look and the font's own line spacing sets the
        // gap.
        caption(img, lines("Jazz by the River\nEvery Sunday at eight"), 60,
                {QStringLiteral("DejaVu Serif"), 44, QFont::Normal, QColor(250, 236, 200)});
        out.push_back({"light serif lines on a night picture", img, lines("Jazz by the River\nEvery Sunday at eight")});
    }
    {
        QImage img = pastelGradient(740, 240, QColor(222, 244, 226), QColor(252, 236, 204), 8);
        const QStringList text = lines("Gentle colours and quiet words\nmake a calm page for reading");
        caption(img, text, 50, {QStringLiteral("Comic Neue"), 36, QFont::Light, QColor(100, 110, 100)});
        out.push_back({"thin text of another face on a pastel gradient", img, text});
    }
    {
        QImage img = photoLike(760, 460, 31);
        const CaptionLook meme{QStringLiteral("DejaVu Sans"), 36, QFont::Bold, Qt::white, 3};
        caption(img, lines("MONDAY MORNING"), 10, meme);
        caption(img, lines("THE COFFEE IS GONE"), 400, meme);
        out.push_back({"a smaller outlined caption over a photo", img, lines("MONDAY MORNING\nTHE COFFEE IS GONE")});
    }
    {
        QImage img = plasma(800, 300, 12);
        {
            // A light haze over the picture, the caption dark.
            QPainter p(&img);
            // The haze goes under the caption, so the ink keeps its full darkness while the ground
            // rises to at least 150.
            p.fillRect(img.rect(), QColor(255, 255, 255, 150));
        }
        caption(img, lines("Field Notes"), 80, {QStringLiteral("DejaVu Sans"), 90, QFont::Bold, QColor(20, 30, 40)});
        out.push_back({"a dark heading over a hazy plasma", img, lines("Field Notes")});
    }
    return out;
}

} // namespace tw::test
