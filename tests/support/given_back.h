#pragma once
// A picture that says where its memory went back to the system: tests of
// "a huge picture is given back off the GUI thread" make one, drop it, and
// read the state once it is gone.
#include <QCoreApplication>
#include <QColor>
#include <QImage>
#include <QThread>

#include <atomic>
#include <cstdlib>

namespace tw::test {

struct GivenBack {
    uchar* pixels = nullptr;
    std::atomic<bool> done{false};
    std::atomic<bool> onGuiThread{false};
};

// A w x h RGB32 picture filled with `fill` whose memory, once its last copy
// goes, is freed and noted in `back` (which must outlive it: a static);
// null when the memory cannot be had.
inline QImage givenBackPicture(GivenBack& back, int w, int h, const QColor& fill) {
    back.done = false;
    back.onGuiThread = false;
    back.pixels = static_cast<uchar*>(std::malloc(size_t(w) * size_t(h) * 4));
    if (!back.pixels) return {};
    QImage picture(back.pixels, w, h, qsizetype(w) * 4, QImage::Format_RGB32, [](void* info) {
        auto* b = static_cast<GivenBack*>(info);
        b->onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        std::free(b->pixels);
        b->done = true;
    }, &back);
    picture.fill(fill);
    return picture;
}

} // namespace tw::test
