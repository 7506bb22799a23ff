#pragma once
// The checkmark on the tray icon for 0.9 s after anything is copied or
// saved. Whatever copies or saves calls `note()` (from any thread); the
// tray attaches its icon once. Only the newest confirmation puts the normal
// icon back, and only when the icon still shows the checkmark.
#include "platform/appearance.h"

#include <QIcon>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace tw {

class MenuBarConfirmation {
public:
    using Schedule = std::function<void(double seconds, std::function<void()> callback)>;
    using ReduceMotion = std::function<bool()>;

    static constexpr double kSeconds = 0.9;
    static constexpr int kFadeMs = 120;

    static MenuBarConfirmation& shared();
    explicit MenuBarConfirmation(Schedule schedule = {}, ReduceMotion reduceMotion = {});
    ~MenuBarConfirmation();

    // Any thread: queues confirm() of the shared instance on the GUI thread.
    static void note();
    // Observes every note() on the calling thread (nullptr removes it).
    static void setHandler(std::function<void()> handler);

    // GUI thread. Attaching again replaces the earlier icon.
    void attach(QSystemTrayIcon* tray);
    // GUI thread: shows the checkmark and schedules the restore.
    void confirm();
    // GUI thread: the panel's look changed. The checkmark is drawn anew in
    // that look's ink; while one shows, the tray shows the new one at once
    // and the restore puts back `normal`, the icon drawn for that look.
    void setLook(Look look, const QIcon& normal);
    // GUI thread: a grab begins; the normal icon comes back at once, so the
    // checkmark never lands in a picture.
    void withdraw();

    bool attached() const { return attached_; }
    bool confirming() const { return restoring_.has_value(); }
    const QIcon& check() const { return check_; }
    // The icon the tray shows (the end of a fade in progress).
    std::optional<QIcon> currentIcon() const { return read_ ? read_() : std::nullopt; }

private:
    void fade(QSystemTrayIcon* tray, const QIcon& to);

    std::function<std::optional<QIcon>()> read_;
    std::function<void(const QIcon&)> write_;
    std::function<void(const QIcon&)> writeAtOnce_;
    int withdrawal_ = 0;
    bool attached_ = false;
    Schedule schedule_;
    ReduceMotion reduceMotion_;
    QIcon check_;
    std::optional<QIcon> restoring_;
    int generation_ = 0;
    // What the last write asked for, so a fade in progress reads as done.
    std::optional<QIcon> target_;
    int fadeGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tw
