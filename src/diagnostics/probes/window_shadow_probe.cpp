/*
 * Puts a small test window on screen, finds it in one reading of the window list, then grabs it by
 * its listed number and has a shadow drawn around it. Each pass feeds the measured margins back
 * into the next output size until no new size comes out. The same list, read while the test window
 * was still shown, later serves the desktop-level listing and the wallpaper rows. Every step
 * prints its line, and waits on a timer give the event loop time to show and repaint the window
 * before it is read.
 */
#include "diagnostics/probes/window_shadow_probe.h"

#include "capture/capture_engine.h"
#include "capture/window_capture_look.h"
#include "diagnostics/probe_report.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "platform/windows.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <memory>
#include <qcoro/qcorotimer.h>
#include <set>

namespace tw::WindowShadowProbe {

namespace {

// A white window that can turn its body translucent.
class TestWindow : public QWidget {
public:
    TestWindow() : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnBottomHint) {
        // The translucent background must be set before the window is first shown, because the
        // native window needs an alpha channel from its creation.
        setAttribute(Qt::WA_TranslucentBackground);
        // Keeps this window from counting as the last one whose closing ends the application.
        setAttribute(Qt::WA_QuitOnClose, false);
        setWindowTitle(QStringLiteral("Tarnwick shadow probe"));
    }
    void setTranslucent(bool on) {
        translucent_ = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Source mode replaces the pixels together with their alpha, so the translucent body holds
        // exactly alpha 150 instead of being blended over what was there. That is below the 250
        // which run() passes to opaqueMargins.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), translucent_ ? QColor(236, 236, 240, 150) : QColor(Qt::white));
    }

private:
    bool translucent_ = false;
};

QString num(double v) { return QString::number(v, 'f', 1); }
QString rectText(const Rect& r) {
    return QStringLiteral("(%1, %2, %3, %4)").arg(num(r.minX()), num(r.minY()), num(r.width()), num(r.height()));
}
// Whole sizes still print with one decimal, so 400 x 300 gives "(400.0, 300.0)".
QString sizeText(const QSize& s) { return QStringLiteral("(%1, %2)").arg(num(s.width()), num(s.height())); }
QString marginsText(const WindowCaptureLook::Margins& m) {
    return QStringLiteral("l%1 r%2 t%3 b%4").arg(m.left).arg(m.right).arg(m.top).arg(m.bottom);
}

} // namespace

// Shrinking to a fixed 32 x 32 makes the figures comparable between pictures of different sizes. A
// null picture draws nothing and reads as 0x0, mean 0, distinct 1.
QString summary(const QImage& picture) {
    QImage small(32, 32, QImage::Format_RGBA8888_Premultiplied);
    if (small.isNull()) return QStringLiteral("unread");
    small.fill(Qt::transparent);
    QPainter p(&small);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, 32, 32), picture);
    // Painting has to end before the pixels are read directly below.
    p.end();
    int64_t total = 0;
    std::set<uint32_t> distinct;
    for (int y = 0; y < 32; ++y) {
        const uchar* row = small.constScanLine(y);
        for (int x = 0; x < 32; ++x) {
            const uchar* px = row + 4 * x;
            total += px[0] + px[1] + px[2];
            // Alpha is left out of the key: values are premultiplied, so a fully transparent pixel
            // counts as black.
            distinct.insert(uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]);
        }
    }
    // 3072 is 32 x 32 pixels times 3 channels, and the division drops the fraction. An all-white
    // picture sums to 783360, which gives mean 255 and distinct 1.
    return QStringLiteral("picture %1x%2 mean %3 distinct %4")
        .arg(picture.width())
        .arg(picture.height())
        .arg(total / 3072)
        .arg(distinct.size());
}

QCoro::Task<int> run() {
    printLine(QStringLiteral("Linux %1 (%2)").arg(QSysInfo::kernelVersion(), QSysInfo::prettyProductName()));
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) co_return 5;

    // Kept below every other window; X has no level under the desktop
    // picture, so it is shown where a window below the others would be.
    auto window = std::make_unique<TestWindow>();
    const QRect g = screen->geometry();
    // Centres the window without its frame: on a 1920 x 1080 screen at the origin the centre is
    // (959, 539), so the corner lands at (759, 389).
    window->setGeometry(QRect(g.center() - QPoint(200, 150), QSize(400, 300)));
    window->show();
    window->lower();
    QTimer wait;
    wait.setSingleShot(true);
    // Showing and painting happen in the event loop, so the window list is read only after this
    // wait.
    wait.start(800);
    co_await wait;

    WindowListOptions all;
    // Off-screen windows and desktop elements are asked for too, since the desktop and wallpaper
    // parts further down use this same list.
    all.onScreenOnly = false;
    all.excludeDesktopElements = false;
    const std::optional<WindowList> content = windows::read(all);
    if (!content) {
        printLine(QStringLiteral("no shareable content: Screen Recording is not granted to this process"));
        co_return 2;
    }
    const uint32_t own = uint32_t(window->winId());
    // Points into the list held by `content`, which therefore has to stay alive and unchanged
    // while this is used.
    const WindowRecord* listed = nullptr;
    for (const WindowRecord& w : *content)
        if (w.is(own)) listed = &w;
    if (!listed || !listed->bounds || !listed->number) {
        printLine(QStringLiteral("own window not listed"));
        co_return 3;
    }
    const Rect frame = *listed->bounds;
    printLine(QStringLiteral("window frame %1 nsframe %2 onScreen %3")
                  .arg(rectText(frame), rectText(Rect::fromQt(window->frameGeometry())),
                       listed->onScreen ? QStringLiteral("true") : QStringLiteral("false")));
    const double scale = float(screen->devicePixelRatio());
    printLine(QStringLiteral("filter contentRect %1 pointPixelScale %2")
                  .arg(rectText(Rect(0, 0, frame.width(), frame.height())), QString::number(scale, 'f', 1)));
    // The body's size in device pixels: a 400 x 300 frame at scale 1.25 wants 500 x 375. This
    // target stays fixed while `asked` changes from pass to pass.
    const QSize wanted(int(roundHalfAway(frame.width() * scale)), int(roundHalfAway(frame.height() * scale)));
    QSize asked = wanted;
    const uint32_t top = *listed->number;

    // One grab of the window alone, with our shadow, at an output size.
    auto grab = [top, scale](const QSize& size) -> std::optional<QImage> {
        // The window is grabbed afresh on each call, which is how the later switch to a
        // translucent body shows up in the picture.
        const auto body = xcapture::grabWindow(top);
        if (!body) return std::nullopt;
        // Held to at least one pixel a side, as a corrected size could come out at zero or less.
        return WindowCaptureLook::withShadow(*body, QSize(std::max(1, size.width()), std::max(1, size.height())), scale);
    };
    // Ends early on a failed grab, on a picture without an opaque box, or when the size has
    // settled. If pass 4 still yields a new size, that size is not tried and no "settled" line
    // appears. None of these changes the return code.
    for (int pass = 1; pass <= 4; ++pass) {
        const auto picture = grab(asked);
        if (!picture) {
            printLine(QStringLiteral("pass %1: capture failed").arg(pass));
            break;
        }
        const auto margins = WindowCaptureLook::opaqueMargins(*picture, 250);
        if (!margins) {
            printLine(QStringLiteral("pass %1: image %2x%3 has no opaque box").arg(pass).arg(picture->width()).arg(picture->height()));
            break;
        }
        printLine(QStringLiteral("pass %1: asked %2 image %3x%4 margins %5; wanted %6")
                      .arg(pass)
                      .arg(sizeText(asked))
                      .arg(picture->width())
                      .arg(picture->height())
                      .arg(marginsText(*margins), sizeText(wanted)));
        const auto next = WindowCaptureLook::nextShadowSize(asked, *margins, wanted);
        if (!next) {
            printLine(QStringLiteral("settled on pass %1").arg(pass));
            break;
        }
        asked = *next;
    }

    window->setTranslucent(true);
    // setTranslucent only schedules a repaint, so the grab waits for it to reach the screen.
    wait.start(400);
    co_await wait;
    // Grabbed at the wanted size, not the settled one. Missing margins are a printable result
    // here, not a failure.
    if (const auto picture = grab(wanted)) {
        const auto margins = WindowCaptureLook::opaqueMargins(*picture, 250);
        printLine(QStringLiteral("translucent body: image %1x%2 margins %3")
                      .arg(picture->width())
                      .arg(picture->height())
                      .arg(margins ? marginsText(*margins) : QStringLiteral("none")));
    }
    window->hide();

    const int level = WindowLevel::Desktop;
    printLine(QStringLiteral("desktop level %1; windows at or near it:").arg(level));
    for (const WindowRecord& w : *content) {
        // Keeps windows up to 30 layers above the desktop level and everything below it; 31 above
        // is skipped, as is a window without a layer. The sum is done in 64 bits so it cannot
        // overflow an int.
        if (!w.layer || int64_t(*w.layer) > int64_t(level) + 30) continue;
        printLine(QStringLiteral("  layer %1 frame %2 owner %3")
                      .arg(*w.layer)
                      .arg(w.bounds ? rectText(*w.bounds) : QStringLiteral("?"), w.ownerName.value_or(QStringLiteral("?"))));
    }
    // Only windows with a number, a layer and bounds can become rows, so the wallpaper count
    // leaves out incomplete records.
    std::vector<WindowCaptureLook::WindowRow> rows;
    for (const WindowRecord& w : *content)
        if (w.number && w.layer && w.bounds) rows.push_back({*w.number, *w.layer, *w.bounds});
    for (const SystemScreen& s : screens::list()) {
        if (!s.displayID) continue;
        const auto ids = WindowCaptureLook::wallpaperWindowIDs(rows, s.bounds, level);
        const auto picture = CaptureEngine::shared().wallpaperPicture(*s.displayID, 1);
        printLine(QStringLiteral("display %1 %2: %3 wallpaper window(s); %4")
                      .arg(*s.displayID)
                      .arg(rectText(s.bounds))
                      .arg(ids.size())
                      .arg(picture ? summary(*picture) : QStringLiteral("no picture")));
    }
    co_return 0;
}

} // namespace tw::WindowShadowProbe
