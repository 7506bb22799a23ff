#pragma once
// When the takeover of Pikora's keys runs. The watcher retries every 4 s
// after launch until a test grab works (on X11 the first one does), then
// takes the keys over and says so in a banner; a grab that can never work
// in this session ends the retries until the next launch; the Pikora watch follows Pikora's processes, quits one that
// comes back shortly after launch while the keys are ours, and otherwise
// leaves to a running Pikora the keys it holds; the settings button gives
// the keys back, takes them again or takes them now. Also the
// "--takeover-probe" report. GUI thread.
#include "app/pikora_takeover.h"
#include "core/banner_content.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <functional>
#include <qcoro/qcorotask.h>

class QTimer;

namespace tw {

class Defaults;
class HotkeyCenter;
namespace workspace {
class ProcessWatch;
}

// What the takeover's deciders use; the application fills it with the real
// parts, tests with fakes.
struct TakeoverEnv {
    struct Grab {
        bool ok = false;
        QString detail;
        bool lasting = false;  // a failure no retry mends (a Wayland session)
    };
    PikoraHost host;
    Defaults* defaults = nullptr;  // none: the standard settings
    HotkeyCenter* keys = nullptr;  // none: the process's centre
    std::function<QCoro::Task<Grab>()> selfTestGrab;
    std::function<bool()> granted;               // the screen-capture preflight
    std::function<void()> requestGrant;          // asks the system once
    std::function<void()> showGrantNeeded;       // the Screen Recording banner
    std::function<void(const BannerContent&, double)> showBanner;  // queued behind any banner shown

    Defaults& store() const;
    HotkeyCenter& centre() const;
};

class TakeoverWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 4000;
    explicit TakeoverWatcher(TakeoverEnv env, QObject* parent = nullptr);
    ~TakeoverWatcher() override;

    // Once at launch: nothing when the keys are taken or given back already.
    void start();
    void attempt();
    bool watching() const;
    bool running() const { return running_; }

private:
    QCoro::Task<> attemptTask();
    void stopTimer();

    TakeoverEnv env_;
    QTimer* timer_ = nullptr;
    bool running_ = false;
    bool ended_ = false;  // the grab worked, or never can here: no more retries
};

class PikoraWatch : public QObject {
    Q_OBJECT
public:
    // A Pikora that comes back this soon after start() while the keys are
    // ours is asked to quit again.
    static constexpr double kRequitSeconds = 120.0;
    explicit PikoraWatch(TakeoverEnv env, int intervalMs = 1500, QObject* parent = nullptr);
    ~PikoraWatch() override;

    void start();
    void sync(bool reregister);
    // Tests: when start() ran.
    void setLaunchedAt(const QDateTime& at) { launchedAt_ = at; }

private:
    TakeoverEnv env_;
    QDateTime launchedAt_;
    workspace::ProcessWatch* processes_ = nullptr;
};

// The General tab's takeover button: by the stored state, gives the keys
// back, takes them over again, or takes them over after a test grab
// ("Not yet" through `alert` when it fails). `refresh` runs at the end
// while `owner` lives.
QCoro::Task<> takeoverButton(TakeoverEnv env, QPointer<QObject> owner, std::function<void()> refresh,
                             std::function<void(const QString&, const QString&)> alert);

// "takeover_probe preflight=... ok=... <detail> state=... last_wait="..."";
// the line goes to `print`; whether the test grab worked.
QCoro::Task<bool> takeoverProbe(TakeoverEnv env, std::function<void(const QString&)> print);

} // namespace tw

namespace tw {

// The real parts: Pikora under the home folder, the capture engine's test
// grab, the screen-capture access, the banner queue; `showGrantNeeded` is
// the application's Screen Recording banner.
TakeoverEnv appTakeoverEnv(std::function<void()> showGrantNeeded = {});

} // namespace tw
