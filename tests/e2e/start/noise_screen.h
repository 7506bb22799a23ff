#pragma once
// An X server of the test's own, as large as a screen gets (7680 x 4320),
// showing random noise full screen: a grab of it is as large as grabs get
// and its PNG the slowest to make. The test may kill the server, as a
// logout ends the session's. Everything it starts dies with it.
//
// The noise is the root window's background, put there by the test itself
// and read back in one small patch: the server repaints it wherever a
// window leaves. (A picture viewer decoding a file of 100 MB, and a reader
// of the whole screen to check it, each cost the busy machine seconds.)
#include "support/test_env.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <xcb/xcb.h>

namespace tw::test {

class NoiseScreen {
public:
    static constexpr int kWidth = 7680;
    static constexpr int kHeight = 4320;

    NoiseScreen() {
        server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
             QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
             QStringLiteral("+extension"), QStringLiteral("MIT-SHM"),
             // The noise outlives the connection that put it there.
             QStringLiteral("-noreset")});
        if (!server_.waitForStarted(10000)) return;
        QByteArray number;
        waitFor(
            [&] {
                number += server_.readAllStandardOutput();
                return number.contains('\n') || server_.state() != QProcess::Running;
            },
            30000);
        number = number.trimmed();
        if (number.isEmpty()) return;
        display_ = QStringLiteral(":") + QString::fromLatin1(number);
        shown_ = showNoise() && hostTray();
    }
    ~NoiseScreen() {
        for (QProcess* p : {&tray_, &server_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(10000);
        }
    }
    NoiseScreen(const NoiseScreen&) = delete;
    NoiseScreen& operator=(const NoiseScreen&) = delete;

    // ":N", once the server runs; empty otherwise.
    const QString& display() const { return display_; }
    // The noise is on the screen.
    bool shown() const { return shown_; }
    // The server ends at once, as at a logout.
    void kill() {
        server_.kill();
        server_.waitForFinished(10000);
    }

private:
    // Random noise as the root window's background, as a desktop's
    // wallpaper setter puts a picture there; the background outlives this
    // connection.
    bool showNoise() const {
        xcb_connection_t* c = xcb_connect(display_.toLatin1().constData(), nullptr);
        if (!c || xcb_connection_has_error(c)) {
            if (c) xcb_disconnect(c);
            return false;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_pixmap_t noise = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, noise, screen->root, kWidth, kHeight);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, noise, 0, nullptr);
        // In bands of rows as large as a request may be.
        const size_t rowBytes = size_t(kWidth) * 4;
        const size_t maxBytes = size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
        const int band = std::max(1, int(std::min<size_t>(maxBytes / rowBytes, 256)));
        QByteArray rows(qsizetype(rowBytes) * band, Qt::Uninitialized);
        for (int y = 0; y < kHeight; y += band) {
            const int n = std::min(band, kHeight - y);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(rows.data()), rows.size() / 4);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, noise, gc, kWidth, uint16_t(n), 0, int16_t(y), 0,
                          screen->root_depth, uint32_t(rowBytes * size_t(n)), reinterpret_cast<const uint8_t*>(rows.constData()));
        }
        const uint32_t background = noise;
        xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &background);
        xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
        xcb_free_gc(c, gc);
        xcb_free_pixmap(c, noise);
        // A patch of the middle of the screen read back, as another client
        // reads it: noise has most of its pixels of a colour of their own.
        xcb_get_image_reply_t* patch = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 3800, 2100, 64, 64, ~0U), nullptr);
        QSet<quint32> colours;
        if (patch && xcb_get_image_data_length(patch) >= 64 * 64 * 4) {
            const auto* px = reinterpret_cast<const quint32*>(xcb_get_image_data(patch));
            for (int i = 0; i < 64 * 64; ++i) colours.insert(px[i] & 0xffffffu);
        }
        free(patch);
        const bool ok = !xcb_connection_has_error(c) && colours.size() > 2000;
        xcb_disconnect(c);
        return ok;
    }

    // A tray host, as every session of the tests has: without one the
    // program says so in a banner, which takes its time to draw over 8K.
    bool hostTray() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        tray_.setProcessEnvironment(env);
        tray_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        tray_.setStandardOutputFile(QProcess::nullDevice());
        tray_.setStandardErrorFile(QProcess::nullDevice());
        tray_.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                               QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                               QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--height"),
                                               QStringLiteral("28")});
        if (!tray_.waitForStarted(10000)) return false;
        return waitFor([this] {
            QProcessEnvironment ready = QProcessEnvironment::systemEnvironment();
            ready.insert(QStringLiteral("DISPLAY"), display_);
            QProcess look;
            look.setProcessEnvironment(ready);
            look.start(sourceDir() + QStringLiteral("/scripts/x-ready"),
                       {QStringLiteral("owner"), QStringLiteral("_NET_SYSTEM_TRAY_S0")});
            return look.waitForFinished(10000) && look.exitCode() == 0;
        });
    }

    QProcess server_;
    QProcess tray_;
    QString display_;
    bool shown_ = false;
};

} // namespace tw::test
