/*
 * Draws synthetic screenshots and pictures with QPainter for text tests, with all content written
 * in the code. One group of functions returns a ScreenPage: a name, an image and the lines of text
 * drawn on it. The terminal-like pages build a list of coloured runs and hand that same list to
 * one helper that paints it and another that flattens it to strings, so picture and expected text
 * come from one source. Two further functions make seeded pictures without text, finished by a
 * blur and then noise, and the last ones draw a full screen of small text or place a given page on
 * a dark surround. Whatever touches a font needs a QGuiApplication to exist first.
 */
#include "screen_pages.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>

namespace tw::test {

namespace {

// Three passes of a box blur of `radius` over each channel: about a
// Gaussian of that radius.
void soften(QImage& img, int radius) {
    // Works in place on 32-bit pixels, since rows are read as QRgb. The radius must not be
    // negative, or the window would be empty and the average would divide by zero.
    const int w = img.width(), h = img.height();
    // One buffer serves both directions, so it is sized for the longer side, with three ints per
    // pixel.
    std::vector<int> line(size_t(std::max(w, h)) * 3);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            // The row is copied out before it is overwritten, because each average needs the
            // unblurred neighbours and not the results just written to its left.
            QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < w; ++x) {
                line[size_t(x) * 3] = qRed(row[x]), line[size_t(x) * 3 + 1] = qGreen(row[x]),
                               line[size_t(x) * 3 + 2] = qBlue(row[x]);
            }
            for (int x = 0; x < w; ++x) {
                int s[3] = {0, 0, 0}, n = 0;
                // The window is cut off at the picture's edges and n counts the samples really
                // taken, so borders do not darken. With radius 2 an inner pixel averages 5
                // samples, the first one in a row only 3.
                for (int k = std::max(0, x - radius); k <= std::min(w - 1, x + radius); ++k, ++n)
                    for (int c = 0; c < 3; ++c) s[c] += line[size_t(k) * 3 + size_t(c)];
                // Integer division rounds down, so each pass can lose a fraction of a level.
                row[x] = qRgb(s[0] / n, s[1] / n, s[2] / n);
            }
        }
        // The same average down the columns, on the result of the row pass; blurring the two
        // directions one after the other gives a square box.
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                const QRgb p = reinterpret_cast<const QRgb*>(img.constScanLine(y))[x];
                line[size_t(y) * 3] = qRed(p), line[size_t(y) * 3 + 1] = qGreen(p), line[size_t(y) * 3 + 2] = qBlue(p);
            }
            for (int y = 0; y < h; ++y) {
                int s[3] = {0, 0, 0}, n = 0;
                for (int k = std::max(0, y - radius); k <= std::min(h - 1, y + radius); ++k, ++n)
                    for (int c = 0; c < 3; ++c) s[c] += line[size_t(k) * 3 + size_t(c)];
                reinterpret_cast<QRgb*>(img.scanLine(y))[x] = qRgb(s[0] / n, s[1] / n, s[2] / n);
            }
        }
    }
}

// Grain: each pixel's grey moved by `grey` and each channel by `colour`
// more (standard deviations, in levels).
void grain(QImage& img, double grey, double colour, unsigned seed) {
    // The generator is local and seeded by the caller, so repeated calls with one seed add the
    // same noise within a given build.
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.f, float(grey)), c(0.f, float(colour));
    for (int y = 0; y < img.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // One draw shared by the three channels shifts brightness only; the separate draw
            // inside put is what tints the pixel.
            const float d = g(rng);
            // Rounds to the nearest level and then clamps, since noise near black or white would
            // otherwise leave the range a channel can hold: 250 moved by 9.6 becomes 260 and is
            // stored as 255.
            auto put = [&](int v) { return std::clamp(int(std::lround(float(v) + d + c(rng))), 0, 255); };
            row[x] = qRgb(put(qRed(row[x])), put(qGreen(row[x])), put(qBlue(row[x])));
        }
    }
}

// A stretch of text in one colour and weight. Bold comes last with a default, so that most runs
// can be written as just text and ink.
struct Run {
    QString text;
    QColor ink;
    bool bold = false;
};
using RunLine = std::vector<Run>;

// Lines of runs in DejaVu Sans Mono of `pixelSize`, one under the other
// `step` apart, `margin` from the edges, on `ground`; a run of a negative
// line (reversed) is drawn on its ink, in the ground's colour.
QImage monoLines(const std::vector<RunLine>& lines, int width, int pixelSize, int step, QColor ground, int margin = 8,
                 const std::vector<int>& reversed = {}) {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(pixelSize);
    f.setHintingPreference(QFont::PreferFullHinting);
    // A copy taken after size and hinting are set, so the two weights differ in nothing else.
    QFont bold = f;
    bold.setBold(true);
    const QFontMetrics fm(f);
    // The height follows from the number of lines: 12 lines at a step of 19 with margin 8 give 16
    // + 228 = 244 pixels. The width is the caller's, and text running past it is cut off.
    QImage img(width, 2 * margin + step * int(lines.size()), QImage::Format_RGB32);
    img.fill(ground);
    QPainter p(&img);
    for (int i = 0; i < int(lines.size()); ++i) {
        const int top = margin + step * i;
        // Entries in reversed are zero-based indices into lines, blank lines included.
        const bool negative = std::find(reversed.begin(), reversed.end(), i) != reversed.end();
        int x = margin;
        for (const Run& r : lines[size_t(i)]) {
            p.setFont(r.bold ? bold : f);
            // Bold runs are measured with the regular font too, which relies on both weights of
            // the monospaced face having the same advance; a proportional font here would make
            // runs overlap or drift.
            const int advance = fm.horizontalAdvance(r.text);
            // The bar covers the run's own advance and the full step, not the whole picture width.
            // It has to be painted before the text, which would otherwise be hidden.
            if (negative) p.fillRect(QRect(x, top, advance, step), r.ink);
            p.setPen(negative ? ground : r.ink);
            // QPainter places text by its baseline, so the font's height is centred within the
            // step and the ascent added.
            p.drawText(QPoint(x, top + (step - fm.height()) / 2 + fm.ascent()), r.text);
            x += advance;
        }
    }
    return img;
}

// Gives the text as a reader would report it: runs joined, blank lines dropped and each stretch of
// whitespace reduced to one space. "nvme0n1     476.9G" becomes "nvme0n1 476.9G". Because blank
// lines vanish, positions in the result need not match positions in lines.
QStringList truthOf(const std::vector<RunLine>& lines) {
    QStringList out;
    for (const RunLine& l : lines) {
        QString s;
        for (const Run& r : l) s += r.text;
        if (!s.trimmed().isEmpty()) out << s.simplified();
    }
    return out;
}

} // namespace

// Paints a landscape from back to front, then blurs it and adds noise. All random values come from
// one generator in sequence, so adding or removing a draw changes everything drawn after it for
// the same seed.
QImage photoLike(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The sky, light at the horizon.
    const double horizon = height * (0.5 + 0.1 * u(rng));
    // The gradient ends at the horizon, and below it the last colour simply carries on until the
    // hills cover it.
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, QColor(58, 104, 170));
    sky.setColorAt(1, QColor(214, 196, 178));
    p.fillRect(img.rect(), sky);
    // A low sun's glow.
    const QPointF sun(width * (0.2 + 0.6 * u(rng)), horizon * 0.8);
    QRadialGradient glow(sun, width * 0.18);
    glow.setColorAt(0, QColor(255, 236, 190, 230));
    // Same colour with zero alpha, so the glow fades out without a visible rim.
    glow.setColorAt(1, QColor(255, 236, 190, 0));
    p.fillRect(img.rect(), glow);
    // Hills, one row behind the other, darker in front.
    for (int layer = 0; layer < 3; ++layer) {
        // Each hill is a closed shape reaching down to the bottom edge, so a nearer layer covers
        // the foot of the one behind it.
        QPainterPath hill;
        const double base = horizon + layer * height * 0.12;
        hill.moveTo(0, height);
        const double phase = u(rng) * 6.28, wave = 0.002 + 0.003 * u(rng);
        for (int x = 0; x <= width; x += 8)
            hill.lineTo(x, base - height * 0.06 * (1 + std::sin(x * wave + phase)) - 10 * std::sin(x * 0.013 + layer));
        hill.lineTo(width, height);
        hill.closeSubpath();
        // The slow sine lifts the crest by 0 to 0.12 of the height above base, and the gradient
        // starts at the top of that range. The short sine adds up to 10 pixels of unevenness
        // either way.
        QLinearGradient fill(0, base - height * 0.12, 0, height);
        fill.setColorAt(0, QColor(90 - 25 * layer, 120 - 20 * layer, 80 - 20 * layer));
        fill.setColorAt(1, QColor(40 - 10 * layer, 60 - 15 * layer, 35 - 10 * layer));
        p.fillPath(hill, fill);
    }
    // Soft shapes: out-of-focus lights and leaves.
    for (int i = 0; i < 40; ++i) {
        // Centres may lie anywhere in the picture, so shapes near an edge are cut by it.
        const QPointF at(u(rng) * width, u(rng) * height);
        const double r = 20 + 90 * u(rng);
        const QColor c = QColor::fromHsvF(u(rng), 0.3 + 0.5 * u(rng), 0.5 + 0.5 * u(rng));
        QRadialGradient blob(at, r);
        // Partly transparent even in the middle, so the landscape shows through and overlapping
        // shapes mix.
        blob.setColorAt(0, QColor(c.red(), c.green(), c.blue(), 110));
        blob.setColorAt(0.7, QColor(c.red(), c.green(), c.blue(), 60));
        blob.setColorAt(1, QColor(c.red(), c.green(), c.blue(), 0));
        p.setPen(Qt::NoPen);
        p.setBrush(blob);
        p.drawEllipse(at, r, r);
    }
    // Painting has to be finished before the helpers below rewrite the pixels directly.
    p.end();
    // The blur comes before the noise; the other way round it would smooth the noise away.
    soften(img, 2);
    // A seed derived from the caller's starts the noise on a sequence of its own while keeping it
    // repeatable.
    grain(img, 6, 2, seed * 7 + 1);
    return img;
}

// Builds three random height fields, one per channel, and shows the top left part of them as
// colours.
QImage plasma(int width, int height, unsigned seed) {
    // Diamond-square on a square grid of 2^n + 1 points covering the
    // picture, each channel on its own.
    int n = 1;
    while (n < std::max(width, height)) n *= 2;
    // Halving needs a side that is a power of two, plus one for the closing edge. A 640 by 480
    // picture gives n = 1024 and 1025 by 1025 points per channel, so memory follows the longer
    // side squared.
    const int size = n + 1;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::array<std::vector<float>, 3> field;
    for (auto& f : field) {
        f.assign(size_t(size) * size_t(size), 0.f);
        // Row by row storage; returns a reference so the same helper reads and writes. It does no
        // bounds check.
        auto at = [&](int x, int y) -> float& { return f[size_t(y) * size_t(size) + size_t(x)]; };
        // The four corners are the only points set without neighbours, each between 28 and 228.
        // For a 1 by 1 picture n is 1 and the loop below does not run at all.
        for (int y : {0, n})
            for (int x : {0, n}) at(x, y) = 128 + 100 * u(rng);
        float spread = 110;
        // Each round halves the distance between known points and shrinks the random offset to
        // 0.62 of the last, 110, then 68.2, then about 42.3. That gives broad patches with finer
        // detail on top; a factor nearer 1 would be rougher.
        for (int step = n; step > 1; step /= 2, spread *= 0.62f) {
            const int half = step / 2;
            // First the centre of each square, from its four corners. This must be done for the
            // whole grid before the next loops, which read these centres.
            for (int y = half; y < size; y += step)
                for (int x = half; x < size; x += step)
                    at(x, y) = (at(x - half, y - half) + at(x + half, y - half) + at(x - half, y + half) +
                                at(x + half, y + half)) / 4 + spread * u(rng);
            // Then the midpoints of the squares' sides. Rows alternate in where they start so that
            // known points are not overwritten: with step 4 on a 5 by 5 grid, row 0 sets x = 2,
            // row 2 sets x = 0 and 4, and row 4 sets x = 2.
            for (int y = 0; y < size; y += half)
                for (int x = (y / half) % 2 == 0 ? half : 0; x < size; x += step) {
                    float s = 0;
                    int k = 0;
                    for (auto [dx, dy] : {std::pair{-half, 0}, {half, 0}, {0, -half}, {0, half}}) {
                        const int nx = x + dx, ny = y + dy;
                        // Points on the border have only three neighbours, so the sum is divided
                        // by the number found and not by four.
                        if (nx < 0 || ny < 0 || nx >= size || ny >= size) continue;
                        s += at(nx, ny);
                        ++k;
                    }
                    at(x, y) = s / float(k) + spread * u(rng);
                }
        }
    }
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(size) + size_t(x);
            // The field may wander outside 0 to 255, and is limited only here so that the
            // interpolation above works on uncut values.
            auto v = [&](int c) { return std::clamp(int(field[size_t(c)][i]), 0, 255); };
            row[x] = qRgb(v(0), v(1), v(2));
        }
    }
    soften(img, 2);
    grain(img, 0, 20, seed * 7 + 3);
    return img;
}

// A shell session whose prompts consist of four runs in three colours, while its output lines are
// single runs. In the expected text a prompt is one string, such as "ana@dune:~/src$ wc -l
// notes.txt".
ScreenPage darkTerminal() {
    const QColor ground(30, 30, 34), text(220, 220, 220), user(110, 200, 110), path(110, 150, 230);
    auto prompt = [&](const QString& command) {
        return RunLine{{QStringLiteral("ana@dune"), user},
                       {QStringLiteral(":"), text},
                       {QStringLiteral("~/src"), path},
                       {QStringLiteral("$ ") + command, text}};
    };
    auto plain = [&](const QString& s) { return RunLine{{s, text}}; };
    const std::vector<RunLine> lines{
        prompt(QStringLiteral("wc -l notes.txt")),
        plain(QStringLiteral("42 notes.txt")),
        prompt(QStringLiteral("ls src | wc -l")),
        plain(QStringLiteral("17")),
        prompt(QStringLiteral("lsblk -lno NAME,SIZE")),
        plain(QStringLiteral("nvme0n1     476.9G")),
        plain(QStringLiteral("nvme0n1p1     512M")),
        plain(QStringLiteral("nvme0n1p2       1G")),
        plain(QStringLiteral("nvme0n1p3   475.4G")),
        prompt(QStringLiteral("grep -c ERROR build.log")),
        plain(QStringLiteral("0")),
        prompt(QStringLiteral("sudo mount /dev/nvme0n1p3 /mnt")),
    };
    return {"dark terminal", monoLines(lines, 640, 15, 19, ground), truthOf(lines)};
}

// Dark text on a light ground with one bold line. The indent before the package name is drawn but
// does not appear in the expected text, which is trimmed.
ScreenPage packageManager() {
    const QColor ground(250, 250, 250), text(40, 40, 40), bold(20, 20, 20);
    auto plain = [&](const QString& s) { return RunLine{{s, text}}; };
    const std::vector<RunLine> lines{
        RunLine{{QStringLiteral("$ sudo apt install ripgrep"), bold, true}},
        plain(QStringLiteral("Reading package lists... Done")),
        plain(QStringLiteral("Building dependency tree... Done")),
        plain(QStringLiteral("The following NEW packages will be installed:")),
        plain(QStringLiteral("  ripgrep")),
        plain(QStringLiteral("0 upgraded, 1 newly installed, 0 to remove and 3 not upgraded.")),
        plain(QStringLiteral("Need to get 1,271 kB of archives.")),
        plain(QStringLiteral("Get:1 http://deb.debian.org/debian bookworm/main amd64 ripgrep 13.0.0-4+b2")),
        plain(QStringLiteral("Fetched 1,271 kB in 1s (1,452 kB/s)")),
        plain(QStringLiteral("Unpacking ripgrep (13.0.0-4+b2) ...")),
        plain(QStringLiteral("Setting up ripgrep (13.0.0-4+b2) ...")),
        plain(QStringLiteral("Processing triggers for man-db (2.11.2-2) ...")),
    };
    return {"package manager", monoLines(lines, 760, 15, 19, ground), truthOf(lines)};
}

ScreenPage manPage() {
    const QColor ground(255, 255, 255), text(30, 30, 30);
    auto plain = [&](const QString& s) { return RunLine{{s, text}}; };
    auto head = [&](const QString& s) { return RunLine{{s, text, true}}; };
    const std::vector<RunLine> lines{
        plain(QStringLiteral("LS(1)                    User Commands                   LS(1)")),
        plain(QString()),
        head(QStringLiteral("NAME")),
        plain(QStringLiteral("       ls - list directory contents")),
        plain(QString()),
        head(QStringLiteral("SYNOPSIS")),
        RunLine{{QStringLiteral("       "), text}, {QStringLiteral("ls"), text, true},
                {QStringLiteral(" [OPTION]... [FILE]..."), text}},
        plain(QString()),
        head(QStringLiteral("DESCRIPTION")),
        plain(QStringLiteral("       List information about the FILEs (the current directory by")),
        plain(QStringLiteral("       default). Sort entries alphabetically if none of -cftuvSUX")),
        plain(QStringLiteral("       nor --sort is specified.")),
        plain(QString()),
        RunLine{{QStringLiteral("       "), text}, {QStringLiteral("-a"), text, true}, {QStringLiteral(", "), text},
                {QStringLiteral("--all"), text, true}},
        plain(QStringLiteral("              do not ignore entries starting with .")),
        RunLine{{QStringLiteral("       "), text}, {QStringLiteral("-l"), text, true},
                {QStringLiteral("     use a long listing format"), text}},
        plain(QStringLiteral(" Manual page ls(1) line 1 (press h for help or q to quit)")),
    };
    // 16 is the index of the status line, the last entry, drawn light on dark. Adding or removing
    // a line above it means changing this number. The margin is spelled out only to reach the
    // argument after it.
    return {"man page", monoLines(lines, 640, 15, 19, ground, 8, {16}), truthOf(lines)};
}

// Source code with a run for each coloured token. The line numbers are runs as well, so they
// belong to the expected text: the first line reads "1 #include <vector>".
ScreenPage darkCodeEditor() {
    const QColor ground(30, 30, 30), gutter(110, 110, 110), text(212, 212, 212), keyword(86, 156, 214),
        type(78, 201, 176), string(206, 145, 120), comment(106, 153, 85), number(181, 206, 168);
    auto num = [&](int n) { return Run{QStringLiteral("%1  ").arg(n, 2), gutter}; };
    const std::vector<RunLine> lines{
        {num(1), {QStringLiteral("#include"), keyword}, {QStringLiteral(" "), text}, {QStringLiteral("<vector>"), string}},
        {num(2), {QStringLiteral("// Sum of the prices in a basket."), comment}},
        {num(3), {QStringLiteral("int"), keyword}, {QStringLiteral(" total(const std::"), text},
         {QStringLiteral("vector"), type}, {QStringLiteral("<"), text}, {QStringLiteral("int"), keyword},
         {QStringLiteral(">& prices) {"), text}},
        {num(4), {QStringLiteral("    "), text}, {QStringLiteral("int"), keyword}, {QStringLiteral(" sum = "), text},
         {QStringLiteral("0"), number}, {QStringLiteral(";"), text}},
        {num(5), {QStringLiteral("    "), text}, {QStringLiteral("for"), keyword}, {QStringLiteral(" ("), text},
         {QStringLiteral("int"), keyword}, {QStringLiteral(" p : prices) sum += p;"), text}},
        {num(6), {QStringLiteral("    "), text}, {QStringLiteral("return"), keyword},
         {QStringLiteral(" sum;"), text}},
        {num(7), {QStringLiteral("}"), text}},
        {num(8), {QStringLiteral("const char"), keyword}, {QStringLiteral("* kName = "), text},
         {QStringLiteral("\"basket-2026\""), string}, {QStringLiteral(";"), text}},
    };
    return {"dark code editor", monoLines(lines, 600, 15, 20, ground, 10), truthOf(lines)};
}

// A small notification over a nearly empty window, painted directly because its texts sit at free
// positions and not on a line grid.
ScreenPage toast() {
    QImage img(460, 150, QImage::Format_RGB32);
    img.fill(QColor(246, 246, 248));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(QColor(90, 90, 90));
    p.drawText(QPoint(20, 30), QStringLiteral("Invoices"));
    // The toast, with a soft shadow under it.
    const QRectF box(40, 64, 380, 48);
    // Six faint rounded boxes, the largest first, each 3 pixels lower than centred. The outermost
    // ring is covered once and the area near the box by more of them, so the shadow darkens
    // inwards.
    for (int i = 6; i > 0; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(box.adjusted(-i, -i + 3, i, i + 3), 10 + i, 10 + i);
    }
    // The pen is still off from the loop above, so the box gets no outline; the text below has to
    // set a pen again.
    p.setBrush(QColor(44, 44, 48));
    p.drawRoundedRect(box, 10, 10);
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(QColor(240, 240, 240));
    p.drawText(box.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("File saved to Downloads"));
    QFont b = f;
    b.setBold(true);
    p.setFont(b);
    p.setPen(QColor(120, 180, 255));
    p.drawText(box.adjusted(0, 0, -18, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Undo"));
    p.end();
    // Message and button stand on the same height, so they count as one line read from left to
    // right.
    return {"toast", img, {QStringLiteral("Invoices"), QStringLiteral("File saved to Downloads Undo")}};
}

// White text in several sizes on a gradient, ending in a small table of hours and temperatures.
ScreenPage weatherTile() {
    QImage img(360, 230, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(10, 10, 340, 210);
    QLinearGradient sky(card.topLeft(), card.bottomLeft());
    sky.setColorAt(0, QColor(62, 132, 214));
    sky.setColorAt(1, QColor(40, 96, 180));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(card, 18, 18);
    QFont f(QStringLiteral("DejaVu Sans"));
    p.setPen(Qt::white);
    // The painter keeps its own copy of the font, so each change of size takes effect only after
    // another setFont.
    f.setPixelSize(17);
    p.setFont(f);
    p.drawText(QPoint(28, 42), QStringLiteral("Bergen"));
    f.setPixelSize(44);
    p.setFont(f);
    p.drawText(QPoint(26, 96), QStringLiteral("14°"));
    f.setPixelSize(13);
    p.setFont(f);
    p.drawText(QPoint(28, 122), QStringLiteral("Light rain"));
    p.drawText(QPoint(28, 142), QStringLiteral("H:16° L:9°"));
    const QStringList hours{QStringLiteral("Now"), QStringLiteral("15"), QStringLiteral("16"), QStringLiteral("17"),
                            QStringLiteral("18")};
    const QStringList temps{QStringLiteral("14°"), QStringLiteral("15°"), QStringLiteral("15°"),
                            QStringLiteral("13°"), QStringLiteral("11°")};
    // Columns are 62 pixels apart, so the fifth cell runs from 276 to 326, inside the card's right
    // edge at 350. Both lists are read with one index and must have the same length.
    for (int i = 0; i < hours.size(); ++i) {
        const QRect cell(28 + 62 * i, 160, 50, 20);
        p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, hours[i]);
        p.drawText(cell.translated(0, 24), Qt::AlignLeft | Qt::AlignVCenter, temps[i]);
    }
    p.end();
    // The expected text goes row by row: all hours as one line, then all temperatures, and not
    // hour and temperature in pairs.
    return {"weather card",
            img,
            {QStringLiteral("Bergen"), QStringLiteral("14°"), QStringLiteral("Light rain"), QStringLiteral("H:16° L:9°"),
             hours.join(QLatin1Char(' ')), temps.join(QLatin1Char(' '))}};
}

// One strip of quotes laid out by a running x: each piece is drawn, then x moves on by its
// measured width and a gap.
ScreenPage ticker() {
    QImage img(760, 44, QImage::Format_RGB32);
    img.fill(QColor(18, 22, 30));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(14);
    QFont b = f;
    b.setBold(true);
    // Names are drawn in bold and the rest in regular, and in a proportional font their widths
    // differ, so each needs its own metrics.
    const QFontMetrics fm(f), bm(b);
    struct Quote {
        const char *name, *price, *change;
        bool up;
    };
    const Quote quotes[] = {{"NORD", "412.80", "+1.24%", true},
                            {"FJRD", "88.15", "-0.37%", false},
                            {"HAVN", "1,203.00", "+0.05%", true},
                            {"TIDE", "57.42", "-2.10%", false}};
    int x = 14;
    QStringList truth;
    for (const Quote& q : quotes) {
        const QColor tint = q.up ? QColor(70, 200, 110) : QColor(235, 80, 80);
        p.setFont(b);
        p.setPen(QColor(235, 235, 235));
        p.drawText(QPoint(x, 27), QString::fromLatin1(q.name));
        x += bm.horizontalAdvance(QString::fromLatin1(q.name)) + 8;
        p.setFont(f);
        p.drawText(QPoint(x, 27), QString::fromLatin1(q.price));
        x += fm.horizontalAdvance(QString::fromLatin1(q.price)) + 8;
        p.setPen(tint);
        p.drawText(QPoint(x, 27), QString::fromLatin1(q.change));
        // The gap after a quote is wider than the 8 pixels inside one, which keeps the groups
        // apart to the eye.
        x += fm.horizontalAdvance(QString::fromLatin1(q.change)) + 28;
        truth << QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(q.name), QString::fromLatin1(q.price),
                                                 QString::fromLatin1(q.change));
    }
    p.end();
    // The whole strip shares one baseline, so all four quotes form a single expected line.
    return {"ticker", img, {truth.join(QLatin1Char(' '))}};
}

// Seven chat lines in one font, of which only the fourth is in Hangul. The list drawn is returned
// unchanged as the expected text, so its strings should keep to single spaces.
ScreenPage koreanLineAmongEnglish() {
    const QStringList lines{QStringLiteral("Are we still on for the review?"), QStringLiteral("Yes, 3pm in room B"),
                            QStringLiteral("The deck is in the shared folder"), QStringLiteral("오늘 회의 너무 길었어 ㅠㅠ"),
                            QStringLiteral("Same here, see you tomorrow"), QStringLiteral("Lunch after?"),
                            QStringLiteral("Sure, the usual place")};
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(17);
    const QFontMetrics fm(f);
    QImage img(380, 24 + 30 * int(lines.size()), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(f);
    p.setPen(QColor(25, 25, 25));
    for (int i = 0; i < lines.size(); ++i) p.drawText(QPoint(16, 16 + 30 * i + fm.ascent()), lines[i]);
    p.end();
    return {"Korean line among English", img, lines};
}

// Paints each page anew on every call, in this fixed order; a new page has to be added here to be
// included.
std::vector<ScreenPage> screenPages() {
    return {darkTerminal(), packageManager(), manPage(), darkCodeEditor(), toast(), weatherTile(), ticker(),
            koreanLineAmongEnglish()};
}

// A full HD window filled with 13 pixel text: a sidebar, two panes and a status bar. It returns
// only the image, with no list of the text.
QImage denseScreen() {
    QImage img(1920, 1080, QImage::Format_RGB32);
    img.fill(QColor(250, 250, 250));
    QPainter p(&img);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    f.setHintingPreference(QFont::PreferFullHinting);
    p.setFont(f);
    // A sidebar of names.
    p.fillRect(QRect(0, 0, 240, 1080), QColor(236, 237, 240));
    p.setPen(QColor(40, 40, 40));
    const QStringList names{QStringLiteral("Inbox"), QStringLiteral("Drafts"), QStringLiteral("Reports 2026"),
                            QStringLiteral("Harbour survey"), QStringLiteral("Ferry times"),
                            QStringLiteral("Warden notes"), QStringLiteral("Kiosk loans"), QStringLiteral("Archive")};
    // The eight names repeat, and the running number keeps the entries distinct: "Inbox 1", then
    // "Inbox 9". The last baseline is at 1005, above the status bar.
    for (int i = 0; i < 40; ++i)
        p.drawText(QPoint(20, 30 + 25 * i), names[i % names.size()] + QStringLiteral(" %1").arg(i + 1));
    const QString words = QStringLiteral(
        "The ferry left the harbour at seven with forty passengers and a crate of copper kettles; the warden "
        "counted the nests along the cliff twice, wrote the totals in her notes and sent the survey to the office "
        "before noon, where the report for 2026 waited for its last table");
    const QStringList all = words.split(QLatin1Char(' '));
    for (int pane = 0; pane < 2; ++pane) {
        const int x0 = 270 + pane * 830;
        for (int i = 0; i < 56; ++i) {
            QStringList line;
            // Thirteen words from a ring of 50. Each line starts 7 words after the one above, and
            // the right pane 11 words after the left, so neighbouring lines differ. The starts
            // come round after 50 lines, so the last 6 of the 56 repeat the first 6.
            for (int k = 0; k < 13; ++k) line << all[(i * 7 + k + pane * 11) % all.size()];
            p.drawText(QPoint(x0, 28 + 18 * i), line.join(QLatin1Char(' ')));
        }
    }
    // Starts where the sidebar ends and fills the rest of the width and the bottom 24 rows.
    p.fillRect(QRect(240, 1056, 1680, 24), QColor(40, 90, 160));
    p.setPen(Qt::white);
    p.drawText(QPoint(256, 1073), QStringLiteral("Ln 12, Col 40   UTF-8   LF   2 panes   Saved"));
    p.end();
    return img;
}

// Enlarges the canvas by the margin on all four sides and leaves the page's own pixels whole; a
// 380 by 234 page with margin 20 becomes 420 by 274.
QImage withMargin(const QImage& page, int margin) {
    QImage out(page.width() + 2 * margin, page.height() + 2 * margin, QImage::Format_RGB32);
    out.fill(QColor(46, 46, 50));
    // The temporary painter is destroyed at the end of this statement, so painting is over before
    // the image is returned.
    QPainter(&out).drawImage(margin, margin, page);
    return out;
}

// Keeps the size and moves the page down and to the right by the same amount. A shift of 3 leaves
// 3 dark rows and columns at the top and left and cuts the page's last 3 off; a negative shift
// does the reverse.
QImage shifted(const QImage& page, int shift) {
    QImage out(page.size(), QImage::Format_RGB32);
    out.fill(QColor(46, 46, 50));
    QPainter(&out).drawImage(shift, shift, page);
    return out;
}

} // namespace tw::test
