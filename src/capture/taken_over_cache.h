#pragma once
// The displays another program covers with a full-screen window, read in
// the background and trusted for 30 seconds, so a hotkey press never waits
// for the window list.
#include "core/screen_geometry.h"

#include <QObject>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tw {

class TakenOverCache : public QObject {
    Q_OBJECT
public:
    using Displays = std::vector<ScreenGeometry::DisplayBounds>;
    // What the cache reads and how it schedules, replaceable in tests.
    struct Hooks {
        std::function<Displays()> snapshot;                    // on the calling thread
        std::function<DisplayIDSet(const Displays&)> read;     // on a background thread
        std::function<double()> now;                           // seconds
        std::function<void(std::function<void()>)> background; // runs a job off the calling thread
        std::function<void(std::function<void()>)> main;       // runs a job on the GUI thread
    };
    static constexpr double kMaxAge = 30;

    static TakenOverCache& shared();
    explicit TakenOverCache(Hooks hooks = {});

    // GUI thread, once: follow screen changes and wake-ups, then read.
    void start();
    bool started() const { return started_; }
    // The taken-over set; reads synchronously only when nothing is cached.
    DisplayIDSet current();
    // Starts a background reading; `done` gets the new set on the GUI thread.
    // Without `done`, nothing starts while another reading runs.
    void refresh(std::function<void(DisplayIDSet)> done = {});
    // What a screen change or a wake-up does: forget, then read again.
    void invalidate();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    Hooks hooks_;
    std::mutex lock_;
    std::optional<DisplayIDSet> cached_;
    double readAt_ = 0;
    bool refreshing_ = false;
    bool started_ = false;
};

} // namespace tw
