#pragma once
// What the card tests share: a fake of the input an Escape hold listens to
// (it counts what is alive and lets a test press Escape, click elsewhere or
// switch applications), and shots of a given size on a given visible frame.
#include "cards/thumbnail_escape_hold.h"
#include "core/captured_shot.h"

#include <QColor>
#include <QImage>
#include <functional>
#include <memory>
#include <optional>

namespace tw::test {

class FakeInput {
public:
    // Claims follow the real rule: the newest claim alive owns Escape.
    EscapeInput input() {
        EscapeInput in;
        in.claimEscape = [this](std::function<void()> onEscape) -> std::unique_ptr<EscapeClaim> {
            ++claims;
            owner = ++generation;
            handler = std::move(onEscape);
            return std::make_unique<Claim>(this, generation);
        };
        in.monitorPresses = [this](std::function<void()> onPress) -> std::unique_ptr<InputWatch> {
            onPress_ = std::move(onPress);
            return std::make_unique<Watch>(&livePressWatches, [this] { onPress_ = nullptr; });
        };
        in.watchActivation = [this](std::function<void(int32_t)> onActivate) -> std::unique_ptr<InputWatch> {
            onActivate_ = std::move(onActivate);
            return std::make_unique<Watch>(&liveActivationWatches, [this] { onActivate_ = nullptr; });
        };
        in.activePid = [this] { return front; };
        return in;
    }

    // What the user does.
    void pressEscape() {
        if (owner && handler) {
            auto run = handler;
            run();
        }
    }
    void clickElsewhere() {
        if (onPress_) {
            auto run = onPress_;
            run();
        }
    }
    void activate(int32_t pid) {
        if (onActivate_) {
            auto run = onActivate_;
            run(pid);
        }
    }
    bool escapeHeld() const { return owner != 0; }

    int claims = 0;
    int livePressWatches = 0;
    int liveActivationWatches = 0;
    std::optional<int32_t> front;  // the application in front

private:
    class Claim : public EscapeClaim {
    public:
        Claim(FakeInput* in, uint64_t g) : in_(in), g_(g) {}
        ~Claim() override {
            if (in_->owner == g_) {
                in_->owner = 0;
                in_->handler = nullptr;
            }
        }
        bool owns() const override { return in_->owner == g_; }

    private:
        FakeInput* in_;
        uint64_t g_;
    };
    class Watch : public InputWatch {
    public:
        Watch(int* live, std::function<void()> gone) : live_(live), gone_(std::move(gone)) { ++*live_; }
        ~Watch() override {
            --*live_;
            gone_();
        }

    private:
        int* live_;
        std::function<void()> gone_;
    };

    uint64_t generation = 0, owner = 0;
    std::function<void()> handler;
    std::function<void()> onPress_;
    std::function<void(int32_t)> onActivate_;
};

// A grab of W x H pixels in one colour, shown on `visible` (y-up global
// space) of the display `display`.
inline CapturedShot shotOf(int w, int h, const Rect& visible, QColor colour = QColor(40, 120, 200),
                           CaptureMethod method = CaptureMethod::Area, uint32_t display = 1) {
    CapturedShot s;
    s.id = CapturedShot::nextID();
    QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    s.image = w > 0 && h > 0 ? img : QImage();
    s.date = QDateTime::currentDateTime();
    s.method = method;
    s.target.displayID = display;
    s.target.globalRect = Rect(visible.minX(), visible.minY(), w, h);
    s.target.pixelWidth = w;
    s.target.pixelHeight = h;
    s.target.screenFrame = visible;
    s.target.visibleFrame = visible;
    return s;
}

} // namespace tw::test
