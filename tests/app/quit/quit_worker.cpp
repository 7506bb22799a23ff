// Helper for the tests of the program's end: a process that ends as the
// program does (QuitSteps::end), with a picture of MEGABYTES in memory, a
// text reading held on its thread of the lowest class and a preview held
// on its pool. Neither is ever let go.
// usage: tw_quit_worker MEGABYTES
// Says "held" (and "low" when the reading's thread is of the lowest class)
// once all is in place, then quits.
#include "app/quit_steps.h"
#include "platform/metered_application.h"
#include "system/async.h"
#include "text/text_indexer.h"

#include <QImage>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

using namespace tw;

namespace {

// Holds whoever waits on it for good.
class Never {
public:
    void hold() {
        std::unique_lock l(mu_);
        ++held_;
        changed_.notify_all();
        changed_.wait(l, [] { return false; });
    }
    int held() {
        std::lock_guard l(mu_);
        return held_;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    int held_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::optional<MeteredApplication> app;
    app.emplace(argc, argv);
    prepareThreads();
    if (argc < 2) return 2;

    // A picture the kernel must give back: every page of it written.
    const int side = int(std::sqrt(double(QByteArray(argv[1]).toLongLong()) * 1024 * 1024 / 4));
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(QColor(200, 90, 40));

    Never reading, preview;
    std::atomic<bool> low{false};
    TextIndexer indexer([&](const QImage&) -> tl::expected<QString, OCRError> {
        low = threadIsIdle();
        reading.hold();
        return QString();
    });
    indexer.index(QImage(64, 64, QImage::Format_RGB32), 1, {});
    startPreview([&preview] { preview.hold(); });
    while (reading.held() == 0 || preview.held() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("held%s\n", low ? " low" : "");
    std::fflush(stdout);

    QuitSteps quit({});
    quit.begin();
    quit.end(0, app);
}
