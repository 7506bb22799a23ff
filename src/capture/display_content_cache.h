#pragma once
// The display list and the desktop-icon windows of the last listing, kept so
// that a frozen grab never waits for a listing when a hotkey is pressed. It
// is listed at launch and listed again in the background whenever the
// screens change, the machine wakes or a program that draws the desktop
// icons starts. The freeze benchmark lives here too: it drops the cache
// between runs to compare an uncached and a cached grab.
#include "capture/capture_error.h"
#include "core/screen_geometry.h"
#include "platform/windows.h"

#include <QObject>
#include <QRect>
#include <functional>
#include <mutex>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>
#include <vector>

namespace tw {

class DisplayContentCache : public QObject {
    Q_OBJECT
public:
    struct Display {
        uint32_t displayID = 0;
        QRect native;  // X pixels on the root window
        double scale = 1;
        friend bool operator==(const Display&, const Display&) = default;
    };
    using Displays = std::vector<Display>;
    struct Listing {
        Displays displays;
        WindowList icons;  // the desktop-icon windows, whatever the hiding setting says
    };
    using ListResult = tl::expected<Listing, CaptureError>;
    using DisplaysResult = tl::expected<Displays, CaptureError>;

    // What the cache reads and how it schedules, replaceable in tests.
    struct Hooks {
        std::function<ListResult()> list;                       // blocking, any thread
        std::function<bool()> granted;                          // screen-capture access
        std::function<void(std::function<void()>)> background;  // runs a job off the calling thread
    };

    static DisplayContentCache& shared();
    explicit DisplayContentCache(Hooks hooks = {});

    // GUI thread, once at launch: follow screen changes, wake-ups and new
    // desktop-icon windows, then warm the cache when access is granted.
    void start();
    bool started() const { return started_; }

    // The displays: from the cache when it holds exactly `count` displays and
    // all of `containing`, unless `fresh`; otherwise a listing, which fills the
    // cache. A failed listing leaves the cache as it was. Blocks on a listing:
    // call it off the GUI thread, or use the task form.
    DisplaysResult displaysNow(int count, const DisplayIDSet& containing, bool fresh);
    QCoro::Task<DisplaysResult> displays(int count, DisplayIDSet containing, bool fresh);
    // The desktop-icon windows; an empty list at worst.
    WindowList desktopIconsNow();
    QCoro::Task<WindowList> desktopIcons();

    // A background listing whose result (or failure) nobody waits for.
    void warm();
    // Forgets the displays and the icons together.
    void drop();

    // The handlers of the observed events.
    void dropAndWarm();
    // A new client list: drops and warms when the desktop-icon windows now on
    // screen are not the ones cached (the program that draws them started).
    void desktopWindowsMayHaveChanged();

    // The freeze benchmark over the current screens (GUI thread): `runs`
    // pairs of uncached and cached grabs of every display, then one grab of
    // each display alone, printed to standard output. True when every grab
    // succeeded.
    static QCoro::Task<bool> bench(int runs);

    // The real listing: the pixel map of the displays and the window list
    // with desktop elements.
    static ListResult listNow();

private:
    Hooks hooks_;
    std::mutex lock_;
    std::optional<Displays> cached_;
    std::optional<WindowList> icons_;
    bool started_ = false;
    QObject* filter_ = nullptr;

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);
};

} // namespace tw
