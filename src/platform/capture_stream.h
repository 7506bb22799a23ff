#pragma once
// A stream of pictures of one screen area, for recording and scroll capture:
// a grab thread with an X connection of its own reads the area's root pixels
// through MIT-SHM on absolute deadlines (one every `interval`), only when the
// X server reported damage inside the area (or the pointer or a click ring
// changed there), into a small pool of shared buffers that the pictures read
// in place. The pointer (XFixes) and click rings are drawn in when asked.
// Chosen windows are left out through the composition road only while one
// of them shows over the area (a shaped window only where its shape is, so
// an outline cut to a ring around the area is never in the way); otherwise
// every frame is one plain grab.
// The stream ends by itself when the X connection breaks or the area no
// longer lies on any monitor.
#include "media/clock.h"
#include "media/media.h"
#include "system/result.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

// One picture of the area: opaque Format_RGB32 (every fourth byte 0xFF,
// unless the stream was asked for colour only) at the stream's frame size.
// It reads a pool buffer in place; the buffer goes back to the pool when
// the last copy of the picture is gone.
struct StreamFrame {
    QImage image;
    media::Nanos time = 0;  // monotonic, when the grab began
};

struct CaptureStreamConfig {
    QRect native;               // the area on the root window, X pixels
    QSize size;                 // frame size; empty means the area's own size
    media::Nanos interval = media::kSecond / 60;
    bool showsCursor = false;
    bool showsClicks = false;
    double scale = 1;           // pixels per point, for the size of click rings
    std::vector<uint32_t> leaveOut;  // windows (top-level or client) never in the frames
    // False for a consumer that reads only the colour (a movie's converter):
    // the fourth byte of each pixel is left as the server wrote it, which
    // spares a pass over every frame.
    bool opaque = true;
    int buffers = 3;
};

class CaptureStream {
public:
    struct Handlers {
        // Each complete frame, on the grab thread.
        std::function<void(StreamFrame)> frame;
        // At most once, on the grab thread, when the stream ends by itself;
        // no frame follows. Neither handler may call stop().
        std::function<void(const QString&)> stopped;
    };

    // What the stream did, for benchmarks and tests.
    struct Stats {
        qint64 frames = 0;       // delivered
        qint64 idle = 0;         // deadlines with nothing new in the area
        qint64 late = 0;         // deadlines missed because a grab overran
        qint64 busy = 0;         // changed deadlines with no free buffer
        qint64 composed = 0;     // frames made without left-out windows over the area
        media::Nanos grabTime = 0;  // total time spent grabbing delivered frames
    };

    // Opens the connection, the pool and the watches, warms the buffers and
    // starts the grab thread. The first frame is grabbed at once. Blocks for
    // the set-up (tens of milliseconds); call it off the GUI thread.
    [[nodiscard]] static Result<std::unique_ptr<CaptureStream>> start(CaptureStreamConfig config, Handlers handlers);
    ~CaptureStream();  // stops
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Ends the grab thread; no handler runs after it returns. Idempotent.
    void stop();
    // A button press to show as a ring: where (X pixels on the root) and
    // when (monotonic). Any thread.
    void click(QPoint rootPixel, media::Nanos time);
    // Safe to read at any time; exact once stopped.
    Stats stats() const;
    // The frame size the stream delivers.
    QSize frameSize() const;

    struct Impl;

private:
    explicit CaptureStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// An area of one display's local points as X pixels on the root window,
// clipped to the display; nothing when the display is unknown or the area
// lies outside it. Any thread (reads the screens' pixel map).
std::optional<QRect> nativeRectOnDisplay(uint32_t displayID, double minX, double minY, double maxX, double maxY);

} // namespace tw
