/*
 * Keeps the last desktop picture for a set time and hands it to the editor's compositor. Within
 * that time current() answers from memory; afterwards it calls the read function again.
 */
#include "capture/desktop_picture.h"

#include "capture/capture_engine.h"
#include "capture/window_capture_look.h"
#include "editor/compositor/editor_compositor.h"
#include "platform/screens.h"

namespace tw {

DesktopPicture::DesktopPicture(Read read, std::chrono::milliseconds fresh) : read_(std::move(read)), fresh_(fresh) {}

std::optional<QImage> DesktopPicture::current() {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (readAt_ && now - *readAt_ < fresh_) return last_;
    }
    // Read without the lock, so a slow grab does not block other callers; two of them may read at
    // once.
    std::optional<QImage> read = read_ ? read_() : std::nullopt;
    if (read && read->isNull()) read.reset();
    std::lock_guard<std::mutex> hold(lock_);
    // The same pixels stay the same image.
    if (read && last_ && *read == *last_) read = last_;
    // A failed read is stored too, and is not retried until the time is up.
    last_ = read;
    readAt_ = now;
    return last_;
}

DesktopPicture::Read DesktopPicture::mainScreen(CaptureEngine& engine) {
    // The returned function keeps this bare pointer, so the engine must outlive it.
    CaptureEngine* e = &engine;
    return [e]() -> std::optional<QImage> {
        // The pixel map is readable from any thread; the main screen comes first.
        const std::vector<screens::PixelArea> map = screens::pixelMap();
        if (map.empty()) return std::nullopt;
        const screens::PixelArea& main = map.front();
        if (std::optional<QImage> desktop = e->wallpaperPicture(main.displayID, main.scale)) return desktop;
        return WindowCaptureLook::wallpaperFile(main.displayID);
    };
}

void DesktopPicture::install(CaptureEngine& engine) {
    // The lambda's shared pointer keeps the cache alive after install returns.
    auto picture = std::make_shared<DesktopPicture>(mainScreen(engine));
    EditorCompositor::setDesktopPictureSource([picture] { return picture->current(); });
}

} // namespace tw
