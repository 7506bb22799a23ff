#pragma once
// The main screen's desktop picture for the editor's wallpaper ground: what
// the capture engine reads for a window grab on the wallpaper (the desktop
// window, else the root pixmap), else the desktop's picture file. A flatten
// asks for it on every edit, from whichever thread flattens, so it is read
// at most once in `kFreshMs`; a picture unchanged since the last reading is
// handed out as the very same image, so the blurred ground made of it is
// not made again. Without any, the ground falls back to its flat colour.
// Any thread; the lock is never held while the desktop is read.
#include <QImage>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tw {

class CaptureEngine;

class DesktopPicture {
public:
    using Read = std::function<std::optional<QImage>()>;
    static constexpr int kFreshMs = 5000;

    explicit DesktopPicture(Read read, std::chrono::milliseconds fresh = std::chrono::milliseconds(kFreshMs));

    // The picture; nothing when the desktop shows none.
    std::optional<QImage> current();

    // Reads the main screen's desktop through the engine.
    static Read mainScreen(CaptureEngine& engine);
    // Hands the editor's compositor the main screen's desktop picture.
    static void install(CaptureEngine& engine);

private:
    Read read_;
    std::chrono::milliseconds fresh_;
    std::mutex lock_;
    std::optional<QImage> last_;
    std::optional<std::chrono::steady_clock::time_point> readAt_;
};

} // namespace tw
