// Grabs the whole screen through shared memory and returns from main at
// once. The grab asks for a spare segment, made on a worker 0.4 s later;
// the exit is held for a second by the object below (built before the
// platform library's statics, so torn down after them), and the worker
// meets the exit's teardown.
#include "platform/capture.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

struct SlowTeardown {
    ~SlowTeardown() { std::this_thread::sleep_for(std::chrono::seconds(1)); }
} slowTeardown;

} // namespace

int main() {
    const auto grab = tw::xcapture::grabRootShm(QRect(0, 0, 1920, 1080));
    if (!grab) {
        std::fprintf(stderr, "grab failed: %s\n", grab.error().text.toLocal8Bit().constData());
        return 2;
    }
    return 0;
}
