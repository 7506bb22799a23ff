#pragma once
// The real program recording, driven like a user drives it: a flat ground
// under the area with a patch that keeps changing, the program started with
// its log read (and passed on), the hot keys, the overlay and a drag; what
// it leaves read back with ffprobe and ffmpeg, xclip and sqlite3.
#include "diagnostics/use_receipts.h"
#include "flipper.h"
#include "support/program_holds.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

namespace tw::test::record {

using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

inline QString app() { return qEnvironmentVariable("TW_APP"); }

inline QByteArray xdotool(const QStringList& args) { return output(QStringLiteral("xdotool"), args); }

// The ground under the recorded area, and the area chosen on it (root pixels).
constexpr uint32_t kGround = 0x3a7d5c;
// Nearly the whole screen: no room for the bar above or below it.
const QRect kArea(20, 40, 1880, 1020);

// A part of every frame of a movie, decoded by ffmpeg.
inline std::vector<QImage> framesOf(const QString& movie, const QRect& part) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie, QStringLiteral("-vf"),
             QStringLiteral("crop=%1:%2:%3:%4").arg(part.width()).arg(part.height()).arg(part.x()).arg(part.y()),
             QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
             QStringLiteral("-")});
    if (!p.waitForFinished(60000)) return {};
    const QByteArray raw = p.readAllStandardOutput();
    const qsizetype size = qsizetype(part.width()) * part.height() * 3;
    std::vector<QImage> out;
    for (qsizetype at = 0; size > 0 && at + size <= raw.size(); at += size)
        out.push_back(QImage(reinterpret_cast<const uchar*>(raw.constData() + at), part.width(), part.height(),
                             part.width() * 3, QImage::Format_RGB888)
                          .copy());
    return out;
}

// Pixels of a picture further than `tolerance` (in any channel) from a colour.
inline int notColour(const QImage& img, uint32_t rgb, int tolerance = 24) {
    const QColor want(QRgb(rgb | 0xff000000u));
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - want.red()) > tolerance || std::abs(c.green() - want.green()) > tolerance ||
                std::abs(c.blue() - want.blue()) > tolerance)
                ++n;
        }
    return n;
}

class RecordE2E : public ::testing::Test {
protected:
    void SetUp() override {
        dataDir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
        takesDir = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/tarnwick/takes");
        saveDir = tw::test::freshDir(QStringLiteral("saved"));
        tw::Defaults& d = tw::Defaults::standard();
        d.set(QStringLiteral("saveFolder"), saveDir);
        d.set(QStringLiteral("fileNamePattern"), QStringLiteral("take"));
        // The frames are compared with the ground; the pointer would be in them.
        d.set(QStringLiteral("recordingShowsPointer"), false);

        // A flat ground below the tray strip (managed, so the program's
        // panels stack above it), and a patch that keeps changing.
        ground.setGeometry(0, 30, 1920, 1050);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(QRgb(kGround)));
        ground.setPalette(palette);
        ground.setAutoFillBackground(true);
        ground.show();
        ASSERT_TRUE(tw::test::waitShown(ground));
        flipper = std::make_unique<tw::test::Flipper>(QRect(200, 200, 100, 100));
        flipper->start(50'000'000);

        // The program's log is read (and passed on) to know when a take runs.
        proc.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&proc, &QProcess::readyRead, [this] {
            const QByteArray more = proc.readAll();
            log += more;
            fwrite(more.constData(), 1, size_t(more.size()), stderr);
        });
        ASSERT_NO_FATAL_FAILURE(startApp());
        // The tests of this program share one home: each counts from here.
        receiptsBefore = receipts().size();
        rowsBefore = rows();
    }
    void TearDown() override {
        if (flipper) flipper->stop();
        if (proc.state() == QProcess::Running) {
            tw::test::signalProcess(proc, SIGTERM);
            proc.waitForFinished(5000);
        }
        // The holds the program logged (every start of it the test made,
        // quits included), said for the run's log.
        tw::test::sayHolds(QString::fromUtf8(log), "the program", expectedHolds);
    }

    // Starts the program and waits for its tray icon and its word that it
    // has launched (its hot keys are taken before it says so).
    void startApp() {
        const qsizetype launches = log.count("tarnwick launched");
        proc.start(app(), {});
        ASSERT_TRUE(proc.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return ourWindow(isTrayIcon).has_value(); })) << "the tray icon never appeared";
        ASSERT_TRUE(waitFor([&] { return log.count("tarnwick launched") > launches; })) << log.constData();
    }
    // Kills the program at once, as a crash or a power cut would.
    void killApp() {
        tw::test::signalProcess(proc, SIGKILL);
        ASSERT_TRUE(proc.waitForFinished(5000));
    }

    // A window of the program on screen that `fits` accepts (with whether
    // the window manager leaves it alone).
    static std::optional<QRect> ourWindow(const std::function<bool(const QRect&, bool popup)>& fits) {
        for (const tw::test::ProgramWindow& w : tw::test::programWindows(true))
            if (w.frame.x() >= 0 && w.frame.y() >= 0 && fits(w.frame, w.unmanaged)) return w.frame;
        return std::nullopt;
    }
    static bool isTrayIcon(const QRect& r, bool) { return r.width() > 4 && r.width() < 64 && r.height() > 4 && r.height() < 64; }
    static bool isOverlay(const QRect& r, bool) { return r.width() >= 1920 && r.height() >= 1080; }
    static bool isBar(const QRect& r, bool) { return r.size() == QSize(300, 40); }

    void drag(QPoint from, QPoint to) {
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int i = 1; i <= 8; ++i) {
            const QPoint at = from + (to - from) * i / 8;
            xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
            spin(30);
        }
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }
    // The overlay on screen, holding the pointer: a drag is its.
    bool overlayUp() {
        return waitFor([&] { return ourWindow(isOverlay).has_value(); }, 5000) &&
               waitFor([] { return tw::test::pointerGrabbed(); }, 5000);
    }
    // The hot key, the overlay, a drag over the area: the bar's frame once it shows.
    std::optional<QRect> startTake(const QString& key = QStringLiteral("ctrl+alt+7"), const QRect& area = kArea) {
        xdotool({QStringLiteral("key"), key});
        if (!overlayUp()) return std::nullopt;
        drag(area.topLeft(), area.topLeft() + QPoint(area.width(), area.height()));
        std::optional<QRect> bar;
        waitFor([&] { return (bar = ourWindow(isBar)).has_value(); }, 5000);
        return bar;
    }

    std::vector<tw::RecordingUseRecord> receipts() {
        return tw::UseReceipts::records<tw::RecordingUseRecord>(QStringLiteral("journey.recording"),
                                                               tw::Defaults::standard());
    }
    QString sql(const QString& query) {
        return QString::fromUtf8(
                   output(QStringLiteral("sqlite3"), {dataDir + QStringLiteral("/history.sqlite"), query}))
            .trimmed();
    }
    int rows() { return sql(QStringLiteral("SELECT count(*) FROM captures")).toInt(); }
    // What ffprobe reads of a file: its format and streams, frames counted.
    static QJsonObject probe(const QString& file) {
        return QJsonDocument::fromJson(output(QStringLiteral("ffprobe"),
                                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                               QStringLiteral("json"), QStringLiteral("-count_frames"),
                                               QStringLiteral("-show_format"), QStringLiteral("-show_streams"), file},
                                              30000))
            .object();
    }
    // The receipts of this test.
    std::vector<tw::RecordingUseRecord> newReceipts() {
        std::vector<tw::RecordingUseRecord> all = receipts();
        return std::vector<tw::RecordingUseRecord>(all.begin() + std::min(all.size(), receiptsBefore), all.end());
    }
    QStringList files(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }
    // Takes that started recording so far (the encoder warmed up, the clock running).
    int started() { return int(log.count("recording started")); }

    QString dataDir, takesDir, saveDir;
    QByteArray log;
    // Holds a test makes on purpose (patterns of their lines), with why.
    QStringList expectedHolds;
    size_t receiptsBefore = 0;
    int rowsBefore = 0;
    QWidget ground{nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint};
    std::unique_ptr<tw::test::Flipper> flipper;
    QProcess proc;
};

} // namespace tw::test::record
