#pragma once
// What a take is captured through. The screen recorder asks a TakeSource to
// plan the take (its display and the windows to leave out), then for the
// take's stream, which hands screen frames and sound to the movie writer on
// the writer's queue and tells it when the system ended the capture. The
// program's source is the X server and the sound server (systemTakeSource);
// tests give their own.
#include "core/screen_geometry.h"
#include "platform/windows.h"
#include "recording/menu_bar_strip.h"
#include "recording/recording_options.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>
#include <vector>

namespace tw {

class RecordingOutput;
class TakeSound;

// Why a stream did not start: the platform's sentence, and the sound
// source when that alone failed (the pictures would have started).
struct StreamFailure {
    StreamFailure(QString text) : text(std::move(text)) {}  // NOLINT: any sentence is a failure
    StreamFailure(SoundSource source, QString text, QString reason)
        : text(std::move(text)), sound(source), reason(std::move(reason)) {}
    QString text;
    std::optional<SoundSource> sound;
    QString reason;
};

// One running capture of a take, or of its strip.
class TakeStream {
public:
    virtual ~TakeStream();
    // Starts delivering samples; why not when it cannot.
    virtual QCoro::Task<tl::expected<void, StreamFailure>> start() = 0;
    // Stop, first step: no more pictures; sound still comes until stop().
    // Nothing to do for a stream that has no sound of its own.
    virtual QCoro::Task<> stopPictures();
    // Ends delivery; nothing reaches the writer after it.
    virtual QCoro::Task<tl::expected<void, QString>> stop() = 0;
};

// The take as the source resolved it.
struct TakePlan {
    QRect pixels;                    // the area on the screen, in the source's own pixels
    double scale = 1;                // pixels per point there
    std::vector<uint32_t> leaveOut;  // the windows to leave out, in the window list's order
    // The display's top strip to patch back in (display-local points), when
    // the platform draws one over what was left out.
    std::optional<Rect> strip;
};

// What the take's stream is made with.
struct TakeStreamSetup {
    CaptureTarget target;
    TakePlan plan;
    int width = 0;   // even frame size
    int height = 0;
    RecordingOptions options;
    int64_t frameInterval = 0;  // nanoseconds
    // The take's sound, opened ahead of its pictures; none when the take
    // has none or the source has no sound of its own.
    std::shared_ptr<TakeSound> sound;
};

class TakeSource {
public:
    virtual ~TakeSource();
    // GUI thread. The display of the target (`noDisplay` when it is gone)
    // and the exclusion list: the listed windows that are on screen, then
    // the desktop's icon windows when the user hides them.
    virtual QCoro::Task<tl::expected<TakePlan, RecordingError>> prepare(CaptureTarget target,
                                                                        std::vector<uint32_t> excluding) = 0;
    // The take's sound sources, opened ahead of its first picture (while
    // the area is chosen, or as the take sets up) so that they run from it;
    // none where the source has no sound of its own. Returns at once.
    virtual std::shared_ptr<TakeSound> openSound(const RecordingOptions& options);
    // The take's stream: screen frames, and the sound the options ask for
    // (the setup's, opened ahead, when it has one).
    virtual std::unique_ptr<TakeStream> takeStream(const TakeStreamSetup& setup,
                                                   std::shared_ptr<RecordingOutput> output) = 0;
    // The strip's stream, delivering to the writer's keepBarRows; nothing
    // where the platform has none.
    virtual std::unique_ptr<TakeStream> stripStream(const TakeStreamSetup& setup, const MenuBarStrip::Plan& strip,
                                                    std::shared_ptr<RecordingOutput> output) = 0;
    // The writer's patch of strip rows over a frame's top rows.
    virtual std::function<bool(QImage& frame, const QImage& strip)> patchTopRows() const = 0;
};

// Rules of a higher layer the system source is handed at start.
struct CaptureRules {
    // The desktop's icon windows among the on-screen windows (front to
    // back), when `hiding` is on; none when absent.
    std::function<WindowList(const WindowList& onScreen, bool hiding)> desktopIconWindows;
    // Copies strip rows over a frame's top rows.
    std::function<bool(QImage& frame, const QImage& strip)> patchTopRows;
};

// The X server's pictures (MIT-SHM, XDamage, XFixes pointer, our own click
// rings) and the sound server's sound.
std::shared_ptr<TakeSource> systemTakeSource(CaptureRules rules = {});

} // namespace tw
