#pragma once
// The program's own transient notice: a small panel that floats above every
// application without taking focus, says what just happened and may offer
// one action button. At most one banner is on screen (Banner::current());
// showing one replaces it at once, while showWhenFree() waits in a queue
// until the current one has closed. A banner closes itself after its
// display time unless the pointer rests on it.
//
// Frames are in the y-up global space (origin at the lower-left corner of
// the main screen). Main thread only.
#include "core/banner_content.h"
#include "system/geometry.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWidget;

namespace tw {

class BannerPanel;
class BannerView;

// How a banner lines up with a card slot: with the side where cards stack.
enum class BannerSlotAlign { Left, Center, Right };

class Banner : public std::enable_shared_from_this<Banner> {
public:
    using Content = BannerContent;
    using ButtonHandler = std::function<void(Banner&)>;
    using ClickHandler = std::function<void()>;

    static constexpr double kMargin = 12;          // from the corner of the visible frame
    static constexpr double kSlideOffset = 24;     // slide-in from the right
    static constexpr int kShowMs = 160;
    static constexpr int kFadeMs = 200;
    static constexpr int kMoveMs = 180;
    static constexpr double kHoverResumeSeconds = 2.5;

    // Replaces the banner on screen with a new one and returns it.
    static std::shared_ptr<Banner> show(const Content& content, double seconds,
                                        std::optional<Rect> visibleFrame = std::nullopt,
                                        std::optional<Rect> slot = std::nullopt, ButtonHandler onButton = {},
                                        ClickHandler onClick = {});
    // A short notice: no button, two body lines, the product name shown.
    static std::shared_ptr<Banner> note(const QString& title, const QString& body, double seconds,
                                        std::optional<Rect> visibleFrame = std::nullopt);
    // The same, but when the banner on screen is a notice of the same title
    // its words change in place: repeated notices of one kind (a burst of
    // refusals) read as one banner rather than a run of new ones.
    static std::shared_ptr<Banner> noteInPlace(const QString& title, const QString& body, double seconds);
    // Shows at once when no banner is current, else queues behind it.
    static void showWhenFree(const Content& content, double seconds);

    // A banner that is not shown yet; present() puts it on screen.
    static std::shared_ptr<Banner> create(const Content& content, double seconds, const Rect& visibleFrame,
                                          ButtonHandler onButton = {}, ClickHandler onClick = {});

    static std::shared_ptr<Banner> current();
    static int waitingCount();

    ~Banner();
    Banner(const Banner&) = delete;
    Banner& operator=(const Banner&) = delete;

    void present();
    // Replaces the content, resizes and re-places the panel, announces the
    // new words and restarts the display time.
    void update(const Content& content);
    // Occupies another card slot, sliding the panel there.
    void move(const Rect& slot);
    // Closes the banner (fading when animated); safe when already closed.
    void close(bool animated);

    // The panel frame inside a card slot.
    static Rect frame(Size size, const Rect& slot, BannerSlotAlign align);
    // The alignment for a card placement name ("topLeft", "bottomCenter"...);
    // an unknown name aligns right, like the default bottom-right stack.
    static BannerSlotAlign slotAlign(const QString& placement);
    // The usable area of the screen under the pointer, in global space.
    static Rect visibleFrameUnderPointer();
    // Title and body joined with ". ", leaving out whichever is empty.
    static QString announcementText(const Content& content);
    // Also tells `announcer` what each shown or updated banner says (checks
    // and tests listen; nullptr stops it). Screen readers hear the panel,
    // a notification, whatever is set here.
    static void setAnnouncer(std::function<void(const QString&)> announcer);
    // Speaks a text as an alert raised on `source` (through the announcer
    // when one is set); the cards announce their grabs this way too.
    static void postAnnouncement(QWidget* source, const QString& text);

    const Content& content() const { return content_; }
    double seconds() const { return seconds_; }
    const Rect& visibleFrame() const { return visibleFrame_; }
    const std::optional<Rect>& slot() const { return slot_; }
    void setSlot(std::optional<Rect> slot) { slot_ = slot; }
    BannerPanel* panel() const { return panel_; }
    BannerView* view() const { return view_; }
    bool hasTimer() const { return timer_ != nullptr; }
    // The panel's frame in global space, while it has one.
    std::optional<Rect> panelFrame() const;

    // Run once at the start of closing; may be set after showing.
    std::function<void()> onClosed;

private:
    Banner(const Content& content, double seconds, const Rect& visibleFrame, ButtonHandler onButton,
           ClickHandler onClick);
    void wireView();
    Rect targetFrame(Size size) const;
    void restartTimer(double seconds);
    void dropTimer();
    void announce();

    Content content_;
    QPointer<BannerPanel> panel_;
    QPointer<BannerView> view_;
    ButtonHandler onButton_;
    ClickHandler onClick_;
    double seconds_ = 0;
    Rect visibleFrame_;
    std::optional<Rect> slot_;
    QTimer* timer_ = nullptr;
};

} // namespace tw
