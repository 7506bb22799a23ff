/*
 * Checks screen grabs and overlay windows against the running desktop and turns what it measures
 * into printed lines and a bool. Pictures are reduced to small numbers first: sameFraction()
 * scores two grabs cell by cell, frozenCheck() counts matching sample points, and exclusion()
 * compares the lightness of one corner over three grabs. displayTruth() and frozenCheck() grab
 * inside lambdas handed to runOn(), then judge and print after the co_await. displayTruth() ends
 * by running placement(), so its verdict covers both. exclusion() depends on its order: baseline,
 * window up, named grab, control grab, window down.
 */
#include "diagnostics/probes/capture_probes.h"

#include "capture/capture_engine.h"
#include "capture/frozen_grab.h"
#include "capture/overlay_window.h"
#include "core/screen_geometry.h"
#include "diagnostics/probe_report.h"
#include "platform/access.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "platform/windows.h"
#include "platform/x11.h"
#include "system/async.h"

#include <QColorSpace>
#include <QTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QRectF>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>
#include <xcb/xcb.h>

namespace tw::CaptureProbes {

namespace {

// A rectangle as the platform describes one: {{x, y}, {w, h}}.
QString rectText(const Rect& r) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(r.minX()).arg(r.minY()).arg(r.width()).arg(r.height());
}

// The shortest form that reads back as the same double and keeps a
// fractional digit ("1.0", "0.5").
QString decimal(double v) {
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    // A whole number such as 1 comes out as "1" and gets ".0" added. Exponent forms are left
    // alone, and the test for "n" keeps "nan" and "inf" from gaining a fraction.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && !s.contains(QLatin1Char('n'))) s += QStringLiteral(".0");
    return s;
}

// n x n premultiplied RGBA cells of a picture scaled into the grid.
std::optional<QImage> cells(const QImage& picture, int n) {
    // Callers must handle the empty result: sameFraction() turns it into a share of 0.
    if (picture.isNull() || n < 1) return std::nullopt;
    QImage grid(n, n, QImage::Format_RGBA8888_Premultiplied);
    if (grid.isNull()) return std::nullopt;
    // A new QImage holds uninitialised memory, so the grid is cleared before the picture is
    // blended onto it.
    grid.fill(Qt::transparent);
    QPainter p(&grid);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is stretched to fill the square, whatever its aspect ratio. Two grabs of one
    // display at different pixel sizes therefore still line up cell for cell.
    p.drawImage(QRectF(0, 0, n, n), picture);
    p.end();
    return grid;
}

// A picture's pixels as 8-bit RGBA bytes, rows top to bottom, alpha made
// whole: grabs carry whatever the drawing client left in the fourth byte.
QImage rgbaOf(const QImage& picture) { return picture.convertToFormat(QImage::Format_RGBA8888); }

bool writePng(const QImage& img, const QString& path) { return img.save(path, "PNG"); }

// The X geometry of a native window, relative to the root, in X pixels.
std::optional<QRect> nativeGeometry(uint32_t window) {
    x11::Connection* x = x11::Connection::shared();
    if (!x || window == 0) return std::nullopt;
    // The null error argument means a failed request shows up only as a null reply, for instance
    // when the window is already gone.
    auto* g = xcb_get_geometry_reply(x->c(), xcb_get_geometry(x->c(), window), nullptr);
    if (!g) return std::nullopt;
    // The geometry reply gives a position relative to the parent, which may be a window manager's
    // frame. Translating the window's own origin to the root gives the true place on the screen,
    // while width and height still come from the first reply.
    auto* t = xcb_translate_coordinates_reply(x->c(), xcb_translate_coordinates(x->c(), window, x->root(), 0, 0),
                                              nullptr);
    std::optional<QRect> r;
    if (t) r = QRect(t->dst_x, t->dst_y, g->width, g->height);
    // xcb replies are allocated with malloc and belong to the caller. Freeing a null t is
    // harmless, so the failed translation needs no branch of its own.
    std::free(t);
    std::free(g);
    return r;
}

// The test window of the exclusion probe: black at half alpha.
class TintWindow : public OverlayWindow {
public:
    TintWindow(QScreen* screen, const QRect& frame) : OverlayWindow(screen, frame, true) {
        // Clicks pass through to whatever lies beneath while the probe has the window up.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
public:
    // Set by the first paint and polled by exclusion(), which must not grab before the window has
    // drawn itself.
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        painted = true;
        QPainter p(this);
        // Source mode replaces the pixels, so the window really holds alpha 128 however often it
        // is repainted. Blending would darken it with each paint. Composited over white, 255 comes
        // out near 127.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), QColor(0, 0, 0, 128));
    }
};

// One display of the frozen check: its frozen picture and the plain grab.
struct FrozenRow {
    // The optionals stay empty when a grab fails, so the row still reaches the report and names
    // its display.
    uint32_t displayID = 0;
    std::optional<FrozenPicture> frozen;
    std::optional<QImage> reference;
};

} // namespace

// The SKIP or grab word depends only on the set of taken-over displays. The covering windows are
// printed beside it for comparison and do not change it.
bool takenOver() {
    const DisplayIDSet taken =
        ScreenGeometry::readTakenOverDisplayIDs(ScreenGeometry::displaySnapshot());
    const int saverLevel = WindowLevel::ScreenSaver;
    WindowListOptions opts;
    opts.onScreenOnly = true;
    opts.excludeDesktopElements = true;
    // An unreadable window list becomes an empty one: the "covered by" lines go missing, but each
    // display still gets its verdict.
    const WindowList windows = windows::read(opts).value_or(WindowList{});
    for (const SystemScreen& s : screens::list()) {
        if (!s.displayID) continue;
        const Rect b = s.bounds;
        printLine(QStringLiteral("display %1 %2x%3@%4,%5 %6")
                      .arg(*s.displayID)
                      .arg(qint64(b.width()))
                      .arg(qint64(b.height()))
                      .arg(qint64(b.minX()))
                      .arg(qint64(b.minY()))
                      .arg(taken.count(*s.displayID) ? QStringLiteral("SKIP (taken over)") : QStringLiteral("grab")));
        for (const WindowRecord& w : windows) {
            if (!w.layer || *w.layer < saverLevel) continue;
            if (!w.bounds) continue;
            // The window's rectangle is widened by one unit on each side before the test, so a
            // cover that misses the screen edge by a rounding step still counts.
            if (!w.bounds->insetBy(-1, -1).contains(b)) continue;
            printLine(QStringLiteral("  covered by %1 pid %2 layer %3 alpha %4")
                          .arg(w.ownerName.value_or(QStringLiteral("?")),
                               w.pid ? QString::number(*w.pid) : QStringLiteral("?"))
                          .arg(*w.layer)
                          .arg(decimal(w.alpha.value_or(1.0))));
        }
    }
    printLine(QStringLiteral("taken over: %1 of %2").arg(taken.size()).arg(QGuiApplication::screens().size()));
    return true;
}

// Each overlay is mapped, measured and hidden again before the next screen's turn. One misplaced
// overlay fails the whole probe, but the loop goes on so that every screen gets its line.
bool placement() {
    bool all = true;
    const bool seeThrough = x11::Connection::shared() && x11::Connection::shared()->compositingManagerRunning();
    for (const SystemScreen& s : screens::list()) {
        const QRect listFrame = s.bounds.toQt().toRect();
        // Built as the selection overlay builds it, never shown.
        auto window = std::make_unique<OverlayWindow>(s.screen, listFrame, seeThrough);
        // An unmapped window keeps no placement on X: map it for the reading,
        // cut to one transparent pixel so nothing shows on any screen.
        window->setMask(QRegion(0, 0, 1, 1));
        window->setWindowOpacity(0);
        window->orderFront();
        // Mapping and configuring are answered through events. They are handled here so that the
        // geometry read below reflects the window as it was placed.
        QCoreApplication::processEvents();
        const auto native = nativeGeometry(uint32_t(window->winId()));
        // The X server's answer is preferred because it says where the window really is. Qt's own
        // geometry stands in only when there is no X connection or the window cannot be read.
        const Rect placedList = native ? screens::nativeToList(*native) : Rect::fromQt(window->geometry());
        const double H = screens::mainHeight();
        const Rect placed = screens::listToGlobal(placedList, H);
        // Both views must agree exactly: the measured place with the screen's global frame, and
        // Qt's geometry with its list bounds. There is no tolerance, so an overlay shifted by one
        // unit is MISPLACED.
        const bool ok = placed == s.frame && Rect::fromQt(window->geometry()) == s.bounds;
        window->orderOut();
        all = all && ok;
        // The texts go in through one arg() call, which substitutes them in a single pass, so a
        // screen name that happens to contain "%3" is printed as it is.
        printLine(QStringLiteral("overlay display=%1 \"%2\" frame=%3 screen=%4 %5")
                      .arg(s.displayID ? QString::number(*s.displayID) : QStringLiteral("?"), s.name, rectText(placed),
                           rectText(s.frame), ok ? QStringLiteral("placed") : QStringLiteral("MISPLACED")));
    }
    printLine(QStringLiteral("overlay placement: %1 (%2 displays)")
                  .arg(all ? QStringLiteral("every display placed") : QStringLiteral("MISPLACED"))
                  .arg(QGuiApplication::screens().size()));
    return all;
}

// Both pictures are first shrunk to the same grid, so their sizes need not match. A null picture
// or a grid below 1 gives 0, which reads as nothing in common.
double sameFraction(const QImage& a, const QImage& b, int grid) {
    const auto ca = cells(a, grid);
    const auto cb = cells(b, grid);
    if (!ca || !cb) return 0;
    int same = 0;
    for (int y = 0; y < grid; ++y) {
        const uchar* pa = ca->constScanLine(y);
        const uchar* pb = cb->constScanLine(y);
        for (int x = 0; x < grid; ++x) {
            bool close = true;
            // Only red, green and blue are compared. A single channel out of range spoils the
            // cell: 100 against 124 is close, 100 against 125 is not.
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(pa[4 * x + c]) - int(pb[4 * x + c])) > 24) close = false;
            same += close ? 1 : 0;
        }
    }
    return double(same) / double(grid * grid);
}

QCoro::Task<bool> displayTruth(std::optional<QString> out) {
    if (!access::screenCaptureGranted()) {
        printLine(QStringLiteral("display-truth: no Screen Recording access"));
        co_return false;
    }
    // Read once, so the listing and the comparison below walk the same screens even if one is
    // plugged in or removed meanwhile.
    const std::vector<SystemScreen> list = screens::list();
    if (!windows::read()) {
        printLine(QStringLiteral("display-truth FAILED: no shareable content"));
        co_return false;
    }
    // The grab's own display list: every screen with a monitor. X has no
    // vendor number for a display unless its EDID is read; 0 stands for unknown.
    for (const SystemScreen& s : list) {
        if (!s.displayID) continue;
        printLine(QStringLiteral("scdisplay id=%1 %2x%3 frame=(%4, %5, %6, %7) vendor=0x0000")
                      .arg(*s.displayID)
                      .arg(qint64(s.bounds.width()))
                      .arg(qint64(s.bounds.height()))
                      .arg(QString::number(s.bounds.minX(), 'f', 1), QString::number(s.bounds.minY(), 'f', 1),
                           QString::number(s.bounds.width(), 'f', 1), QString::number(s.bounds.height(), 'f', 1)));
    }
    bool result = true;
    for (const SystemScreen& s : list) {
        if (!s.displayID) continue;
        const ScreenGeometry::ScreenInfo info{*s.displayID, s.frame, s.visibleFrame, s.scale};
        // Only this screen is offered, so the target cannot fall on a neighbouring display.
        const auto target = ScreenGeometry::target(s.frame, {info});
        if (!target) continue;
        const CaptureTarget t = *target;
        const QRect native = s.nativeGeometry;
        // The frozen overlay's own road, then the plain GetImage road.
        auto grabBoth = [t, native]() -> std::pair<std::optional<QImage>, std::optional<QImage>> {
            std::optional<QImage> sck, cg;
            // copy() makes a deep copy, so the pixels no longer depend on the frozen picture,
            // which is destroyed at the end of this statement.
            if (auto p = FrozenGrab::capturePicture(t, {})) sck = p->image.copy();
            if (auto plain = xcapture::grabRootPlain(native)) cg = *plain;
            return {sck, cg};
        };
        // The lambda runs on another thread and holds its target and rectangle by value, so it
        // shares no locals with this coroutine.
        QFuture<std::pair<std::optional<QImage>, std::optional<QImage>>> grabbing =
            runOn(Priority::UserInitiated, std::move(grabBoth));
        const auto [sck, cg] = co_await grabbing;
        std::optional<double> share;
        if (sck && cg) share = sameFraction(*sck, *cg, 48);
        // A 48 x 48 grid has 2304 cells, so at least 1959 must agree and up to 345 may differ.
        // That leaves room for a clock or a video changing between the two grabs.
        if (share && *share < 0.85) result = false;
        auto size = [](const std::optional<QImage>& img) {
            return img ? QStringLiteral("%1x%2").arg(img->width()).arg(img->height()) : QStringLiteral("none");
        };
        // The verdict uses the unrounded share. With 1958 equal cells it is 0.8498, which prints
        // as 0.85 and is still a MISMATCH.
        const QString verdict = !share ? QStringLiteral("UNREAD")
                                : *share < 0.85 ? QStringLiteral("MISMATCH")
                                                : QStringLiteral("match");
        printLine(QStringLiteral("display %1 \"%2\" vendor=0x0000 sck=%3 cg=%4 same=%5 %6")
                      .arg(*s.displayID)
                      .arg(s.name, size(sck), size(cg), share ? QString::asprintf("%.2f", *share) : QStringLiteral("-"),
                           verdict));
        // Here `out` is a folder, unlike in frozenCheck(), where it names the report file. Saving
        // does not create it, so it has to exist.
        if (out) {
            const QString base = *out + QStringLiteral("/display-") + QString::number(*s.displayID);
            if (sck) writePng(*sck, base + QStringLiteral("-sck.png"));
            if (cg) writePng(*cg, base + QStringLiteral("-cg.png"));
        }
    }
    // Placement is run whatever the pictures showed, so its lines are printed even after a
    // mismatch.
    const bool placed = placement();
    co_return result && placed;
}

// The verdict rests on the word "FAILED" in the report lines. The count of equal points is printed
// for the reader and does not decide the result.
QCoro::Task<bool> frozenCheck(std::optional<QString> out) {
    ProbeReport report;
    if (!access::screenCaptureGranted()) {
        report.say(QStringLiteral("frozen-check: no Screen Recording access"));
        report.writeOut(out);
        co_return true;
    }
    const std::vector<CaptureTarget> targets = FrozenGrab::wholeDisplayTargets(ScreenGeometry::currentScreens());
    auto grabAll = [targets]() -> std::optional<std::vector<FrozenRow>> {
        // An unreadable window list gives up before any grab. The empty result is kept apart from
        // an empty set of rows, which would only mean there were no targets.
        if (!windows::read()) return std::nullopt;
        std::vector<FrozenRow> rows;
        for (const CaptureTarget& t : targets) {
            FrozenRow r;
            r.displayID = t.displayID;
            // Frozen first, then the reference, one after the other.
            if (auto p = FrozenGrab::capturePicture(t, {})) r.frozen = *p;
            // Without a frozen picture there is nothing to compare, so the reference grab is
            // spared. Either missing picture leads to the same "no picture" line below.
            if (r.frozen)
                if (auto ref = CaptureEngine::shared().captureSCK(t, {})) r.reference = *ref;
            rows.push_back(std::move(r));
        }
        return rows;
    };
    QFuture<std::optional<std::vector<FrozenRow>>> grabbing = runOn(Priority::UserInitiated, std::move(grabAll));
    const std::optional<std::vector<FrozenRow>> rows = co_await grabbing;
    if (!rows) {
        report.say(QStringLiteral("frozen-check FAILED: no displays"));
    } else {
        for (const FrozenRow& r : *rows) {
            if (!r.frozen || !r.reference) {
                report.say(QStringLiteral("frozen-check display=%1 FAILED: no picture").arg(r.displayID));
                // The other displays are still compared. The line just said holds "FAILED", which
                // is enough to make the final verdict false.
                continue;
            }
            const QImage a = rgbaOf(r.frozen->image);
            const QImage b = rgbaOf(*r.reference);
            // The report always divides by 1600, so points that fall outside a smaller reference
            // lower the score like unequal ones.
            int same = 0;
            for (int i = 0; i < 40; ++i) {
                // Samples sit at the middle of 40 equal bands, away from the edges. For a height
                // of 1080 the rows run from 13 (1080 * 1 / 80) to 1066 (1080 * 79 / 80). The odd k
                // below does the same for 40 columns.
                const int y = a.height() * (2 * i + 1) / 80;
                for (int k = 1; k < 80; k += 2) {
                    const int x = a.width() * k / 80;
                    if (x >= b.width() || y >= b.height()) continue;  // only points inside both count
                    const uchar* pa = a.constScanLine(y) + 4 * x;
                    const uchar* pb = b.constScanLine(y) + 4 * x;
                    // The limit is far tighter than in sameFraction(), because single pixels are
                    // compared unscaled: 100 against 102 is equal, 100 against 103 is not.
                    bool close = true;
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(int(pa[c]) - int(pb[c])) > 2) close = false;
                    same += close ? 1 : 0;
                }
            }
            // A shared-memory segment carries no colour-space tag on X.
            const bool surface = r.frozen->surface != nullptr;
            const QColorSpace cs = r.frozen->image.colorSpace();
            const QString space = cs.isValid() && !cs.description().isEmpty() ? cs.description() : QStringLiteral("none");
            report.say(QStringLiteral("frozen-check display=%1 px=%2x%3 ref=%4x%5 same=%6/1600 surface=%7 tagged=false space=%8")
                           .arg(r.displayID)
                           .arg(a.width())
                           .arg(a.height())
                           .arg(b.width())
                           .arg(b.height())
                           .arg(same)
                           .arg(surface ? QStringLiteral("true") : QStringLiteral("false"), space));
        }
    }
    report.writeOut(out);
    co_return !report.anyFailed();
}

double lightness(const QImage& picture, const QRectF& rect) {
    // Fractional edges are widened outward to whole pixels, then cut to the picture, so a
    // rectangle reaching past the edge is averaged over the part inside.
    const QRect crop = rect.toAlignedRect().intersected(picture.rect());
    if (crop.isEmpty()) return 0;
    // With premultiplied colour a transparent pixel counts as dark in proportion to its missing
    // alpha.
    const QImage px = picture.copy(crop).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    double sum = 0;
    for (int y = 0; y < px.height(); ++y) {
        const uchar* row = px.constScanLine(y);
        // The weights add up to 1, so the result keeps the 0 to 255 range. A pixel of 100, 200, 50
        // gives 29.9 + 117.4 + 5.7 = 153.
        for (int x = 0; x < px.width(); ++x) sum += 0.299 * row[4 * x] + 0.587 * row[4 * x + 1] + 0.114 * row[4 * x + 2];
    }
    return sum / double(px.width() * px.height());
}

QCoro::Task<bool> exclusion() {
    auto say = [](const QString& s) { printLine(QStringLiteral("exclusion-probe ") + s); };
    if (!access::screenCaptureGranted()) {
        say(QStringLiteral("FAILED: no Screen Recording grant for this shell"));
        co_return false;
    }
    QScreen* mainScreen = QGuiApplication::primaryScreen();
    const auto info = mainScreen ? screens::info(mainScreen) : std::nullopt;
    const std::vector<ScreenGeometry::ScreenInfo> current = ScreenGeometry::currentScreens();
    const auto target = info && info->displayID ? ScreenGeometry::target(info->frame, current) : std::nullopt;
    // The target must be the main display itself, because the test window and the measured corner
    // both belong to that screen.
    if (!target || target->displayID != *info->displayID) {
        say(QStringLiteral("FAILED: no main display"));
        co_return false;
    }
    const uint32_t displayID = *info->displayID;
    const std::vector<CaptureTarget> targets{*target};
    const QRect corner(int(info->bounds.minX()), int(info->bounds.minY()), 64, 64);
    auto window = std::make_unique<TintWindow>(mainScreen, corner);
    // The window is 64 units wide, while the grab is measured in pixels: at a scale of 2 the
    // corner is 128 pixels square.
    const double px = 64 * target->scale;
    const QRectF cornerPx(0, 0, px, px);

    // Folds a failed grab and a map without this display into one empty result. Callers that want
    // the grab's own error must look at it before calling this.
    auto pictureOf = [displayID](const FrozenGrab::MapResult& r) -> std::optional<QImage> {
        if (!r) return std::nullopt;
        const auto it = r->find(displayID);
        if (it == r->end()) return std::nullopt;
        return it->second.image;
    };
    // Hides the window before reporting. It serves the exits up to the baseline; later ones come
    // after the explicit orderOut().
    auto failed = [&](const QString& why) {
        window->orderOut();
        say(QStringLiteral("FAILED: ") + why);
    };

    // The baseline has to be taken before the window goes up, since both later grabs are judged
    // against it.
    QCoro::Task<FrozenGrab::MapResult> baseGrab = FrozenGrab::captureDisplays(targets, WindowList{});
    const FrozenGrab::MapResult base = co_await std::move(baseGrab);
    if (!base) {
        failed(base.error().description());
        co_return false;
    }
    const auto baseline = pictureOf(base);
    if (!baseline) {
        failed(CaptureError::noDisplay().description());
        co_return false;
    }

    window->orderFront();
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(200);
    // Awaiting the timer gives control back to the event loop, which is what lets the window be
    // mapped and painted. A blocking sleep would hold up the very paint being waited for.
    co_await settle;
    // A compositing manager shows the window a frame after it painted; wait
    // for the paint (at most a second) and one frame more.
    for (int i = 0; i < 20 && !window->painted; ++i) {
        settle.start(50);
        co_await settle;
    }
    settle.start(50);
    co_await settle;

    const auto t0 = std::chrono::steady_clock::now();
    std::set<uint32_t> ids;
    // The number is checked at full width before it is narrowed to the 32 bits of an X window id.
    if (FrozenGrab::usableWindowNumber(int64_t(window->winId()))) ids.insert(uint32_t(window->winId()));
    QCoro::Task<std::optional<WindowList>> naming = FrozenGrab::ownWindows(ids);
    const std::optional<WindowList> named = co_await std::move(naming);
    const auto t1 = std::chrono::steady_clock::now();
    const bool wasNamed = named && !named->empty();

    const auto t2 = std::chrono::steady_clock::now();
    // If naming failed, the grab runs with nothing left out. Its figures are still printed, and
    // the wasNamed test below then fails the probe.
    QCoro::Task<FrozenGrab::MapResult> exGrab = FrozenGrab::captureDisplays(targets, named.value_or(WindowList{}));
    const FrozenGrab::MapResult ex = co_await std::move(exGrab);
    const auto t3 = std::chrono::steady_clock::now();
    // A grab that left the window out by hiding it gives it back at once,
    // but a compositing manager shows it again only a frame or two later.
    settle.start(150);
    co_await settle;
    QCoro::Task<FrozenGrab::MapResult> ctlGrab = FrozenGrab::captureDisplays(targets, WindowList{});
    const FrozenGrab::MapResult ctl = co_await std::move(ctlGrab);
    // The last grab is done, so the window goes down before anything is judged and the returns
    // below need not hide it.
    window->orderOut();
    if (!ex || !ctl) {
        say(QStringLiteral("FAILED: ") + (!ex ? ex.error() : ctl.error()).description());
        co_return false;
    }
    auto ms = [](auto a, auto b) { return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count()); };
    say(QStringLiteral("name_the_window_ms=%1 grab_with_exclusion_ms=%2").arg(ms(t0, t1)).arg(ms(t2, t3)));
    const auto excluded = pictureOf(ex);
    const auto control = pictureOf(ctl);
    if (!excluded || !control) {
        say(QStringLiteral("FAILED: ") + CaptureError::noDisplay().description());
        co_return false;
    }
    // at() cannot throw here: pictureOf(ex) has already found this display in the map.
    say(QStringLiteral("iosurface=%1").arg(ex->at(displayID).surface ? QStringLiteral("true") : QStringLiteral("false")));
    const double b = lightness(*baseline, cornerPx);
    const double e = lightness(*excluded, cornerPx);
    const double c = lightness(*control, cornerPx);
    say(QStringLiteral("named=%1 baseline=%2 excluded=%3 control_window_left_in=%4")
            .arg(wasNamed ? QStringLiteral("true") : QStringLiteral("false"), QString::asprintf("%.1f", b),
                 QString::asprintf("%.1f", e), QString::asprintf("%.1f", c)));
    if (!wasNamed) {
        say(QStringLiteral("FAILED: the window could not be named to the grab"));
        co_return false;
    }
    // On a dark corner the tint would hardly show. At a baseline of 20 it takes away only about 10
    // levels, so no verdict is drawn and the probe returns false.
    if (b <= 20) {
        say(QStringLiteral("UNINFORMATIVE: the corner is too dark to show a half-black window"));
        co_return false;
    }
    // Half-alpha black should about halve the lightness. From a baseline of 100 the control lands
    // near 50, well below the limit of 75.
    const bool tint = c < 0.75 * b;
    // The excluded grab may drift by 3 percent plus one level. From a baseline of 100, anything
    // between 96 and 104 counts as the window being left out.
    const bool honoured = std::abs(e - b) <= 0.03 * b + 1;
    say(QStringLiteral("control_sees_the_tint=%1 exclusion_honoured=%2")
            .arg(tint ? QStringLiteral("true") : QStringLiteral("false"),
                 honoured ? QStringLiteral("true") : QStringLiteral("false")));
    // Both are needed: an unchanged excluded grab proves nothing unless the control shows that the
    // window would have been seen.
    co_return tint && honoured;
}

} // namespace tw::CaptureProbes
