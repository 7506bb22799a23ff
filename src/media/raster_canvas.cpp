// Canvases that come back: the pixel buffers of large images are kept for
// the next image of about their size. The allocator maps every buffer over
// 32 MiB afresh and unmaps it when freed, so a 4K frame canvas made for each
// flatten would fault in all of its pages again (about 8 ms for 42 MB).
#include "media/raster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace tw::raster {

namespace {

// Buffers smaller than this the allocator keeps for reuse itself.
constexpr size_t kKeptFrom = size_t(16) << 20;
// At most this many buffers and bytes wait for their next image.
constexpr size_t kMostKept = 2;
constexpr size_t kMostKeptBytes = size_t(128) << 20;
// Each buffer starts with its own size; the pixels follow, 64-byte aligned.
constexpr size_t kHeader = 64;

class BufferStore {
public:
    // A buffer of at least `bytes` (header included): the smallest kept one
    // at most twice as large, else a new one.
    void* take(size_t bytes) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (sizeOf(*it) >= bytes && sizeOf(*it) <= 2 * bytes &&
                    (best == kept_.end() || sizeOf(*it) < sizeOf(*best)))
                    best = it;
            if (best != kept_.end()) {
                void* buffer = *best;
                kept_.erase(best);
                return buffer;
            }
        }
        // With room to grow: a frame a little larger next time (a wider
        // padding) still fits, and pages never touched cost nothing.
        const size_t size = (bytes + bytes / 4 + kHeader - 1) / kHeader * kHeader;
        void* buffer = std::aligned_alloc(kHeader, size);
        if (buffer) std::memcpy(buffer, &size, sizeof size);
        return buffer;
    }

    // Keeps a buffer whose image is gone for the next one; past the limits
    // the smallest kept buffers go (a larger one serves more sizes).
    void give(void* buffer) {
        std::vector<void*> freed;
        {
            std::lock_guard<std::mutex> hold(lock_);
            kept_.push_back(buffer);
            std::sort(kept_.begin(), kept_.end(), [](void* a, void* b) { return sizeOf(a) > sizeOf(b); });
            size_t total = 0;
            for (void* b : kept_) total += sizeOf(b);
            while (!kept_.empty() && (kept_.size() > kMostKept || total > kMostKeptBytes)) {
                total -= sizeOf(kept_.back());
                freed.push_back(kept_.back());
                kept_.pop_back();
            }
        }
        for (void* b : freed) std::free(b);
    }

private:
    static size_t sizeOf(void* buffer) {
        size_t size;
        std::memcpy(&size, buffer, sizeof size);
        return size;
    }

    std::mutex lock_;
    std::vector<void*> kept_;
};

// Never destroyed: an image may give its buffer back while the process
// exits, after function statics are gone.
BufferStore& store() {
    static BufferStore* const shared = new BufferStore;
    return *shared;
}

void giveBack(void* buffer) { store().give(buffer); }

} // namespace

QImage newCanvas(int width, int height) {
    if (width < 1 || height < 1) return QImage();
    const qsizetype bpl = qsizetype(width) * 4;
    const size_t bytes = size_t(bpl) * size_t(height);
    if (bytes / size_t(height) != size_t(bpl) || bytes > size_t(1) << 40) return QImage();
    if (bytes < kKeptFrom) return QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    void* buffer = store().take(bytes + kHeader);
    if (!buffer) return QImage();
    return QImage(static_cast<uchar*>(buffer) + kHeader, width, height, bpl, QImage::Format_ARGB32_Premultiplied,
                  giveBack, buffer);
}

} // namespace tw::raster
