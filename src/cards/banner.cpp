/*
 * Runs the life of a transient notice: builds it, places it, times it out and brings up the next
 * one waiting. show() closes the current banner, makes a new one current and calls present(),
 * which lays out the view, slides the panel in, announces the words and starts the display timer.
 * Timer, hover, click and close mark come back through callbacks holding weak references, and
 * those that end the banner meet in close(). close() also pulls the next entry from the queue, but
 * only for the current banner, so one presented without show() does not advance it.
 */
#include "cards/banner.h"

#include "cards/banner_views.h"
#include "cards/global_space.h"
#include "core/app_settings.h"
#include "platform/screens.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <deque>

namespace tw {

namespace {

// Owns the banner shown by show(), which lives on here when the caller drops the returned pointer.
std::shared_ptr<Banner> g_current;
std::deque<std::function<void()>> g_waiting;
std::function<void(const QString&)> g_announcer;

BannerSlotAlign currentSlotAlign() {
    // The card stack's corner, read afresh each time like every setting.
    return Banner::slotAlign(rawValue(AppSettings::thumbnailPlacement()));
}

} // namespace

// ---------------------------------------------------------------- entries

std::shared_ptr<Banner> Banner::create(const Content& content, double seconds, const Rect& visibleFrame,
                                       ButtonHandler onButton, ClickHandler onClick) {
    // The constructor is private, which rules out make_shared, and wireView() has to wait until a
    // shared_ptr owns the object: inside the constructor weak_from_this() would give an empty
    // pointer and the callbacks would do nothing.
    std::shared_ptr<Banner> b(new Banner(content, seconds, visibleFrame, std::move(onButton), std::move(onClick)));
    b->wireView();
    return b;
}

std::shared_ptr<Banner> Banner::show(const Content& content, double seconds, std::optional<Rect> visibleFrame,
                                     std::optional<Rect> slot, ButtonHandler onButton, ClickHandler onClick) {
    // Not current any more when it closes, so its closing starts nothing waiting.
    if (std::shared_ptr<Banner> old = std::exchange(g_current, nullptr))
        old->close(false);
    const Rect frame = visibleFrame ? *visibleFrame : visibleFrameUnderPointer();
    std::shared_ptr<Banner> b = create(content, seconds, frame, std::move(onButton), std::move(onClick));
    // present() reads the slot to pick the target frame, so it has to be set first.
    b->slot_ = slot;
    g_current = b;
    b->present();
    return b;
}

std::shared_ptr<Banner> Banner::note(const QString& title, const QString& body, double seconds,
                                     std::optional<Rect> visibleFrame) {
    Content c;
    c.title = title;
    c.body = body;
    c.buttonTitle.reset();
    c.maxBodyLines = 2;
    c.showsAppName = true;
    return show(c, seconds, visibleFrame);
}

std::shared_ptr<Banner> Banner::noteInPlace(const QString& title, const QString& body, double seconds) {
    if (const std::shared_ptr<Banner> shown = g_current) {
        const Content& c = shown->content();
        // A button, a button handler or a click handler marks the banner as something other than a
        // note, and then note() replaces it instead of changing its words.
        const bool aNote = !c.buttonTitle && c.showsAppName && !shown->onButton_ && !shown->onClick_;
        if (aNote && c.title == title && shown->panel_) {
            Content next = c;
            next.body = body;
            shown->update(next);
            return shown;
        }
    }
    return note(title, body, seconds);
}

void Banner::showWhenFree(const Content& content, double seconds) {
    if (!g_current) {
        show(content, seconds);
        return;
    }
    // The queued call goes through show() with no frame, so the screen is chosen from where the
    // pointer is when its turn comes.
    g_waiting.push_back([content, seconds] { show(content, seconds); });
}

std::shared_ptr<Banner> Banner::current() {
    return g_current;
}

int Banner::waitingCount() {
    return int(g_waiting.size());
}

// ---------------------------------------------------------------- life

Banner::Banner(const Content& content, double seconds, const Rect& visibleFrame, ButtonHandler onButton,
               ClickHandler onClick)
    : content_(content), onButton_(std::move(onButton)), onClick_(std::move(onClick)), seconds_(seconds),
      visibleFrame_(visibleFrame) {
    view_ = new BannerView();
}

Banner::~Banner() {
    if (!QCoreApplication::instance())
        return;  // the process is ending; the windows went with the application
    dropTimer();
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();  // takes the view with it
    } else if (view_ && !view_->parent()) {
        view_->deleteLater();
    }
}

void Banner::wireView() {
    std::weak_ptr<Banner> weak = weak_from_this();
    view_->onButton = [weak] {
        if (std::shared_ptr<Banner> self = weak.lock()) {
            // Restarted before the handler runs, so a handler that closes the banner leaves no
            // timer behind; the other order would start one on a closed banner.
            self->restartTimer(self->seconds_);  // the full time again after each press
            if (self->onButton_)
                self->onButton_(*self);
        }
    };
    // A closed banner's view may still be fading out: clicks on it do nothing more.
    view_->onClick = [weak] {
        std::shared_ptr<Banner> self = weak.lock();
        if (self && self->panel_) {
            ClickHandler click = self->onClick_;
            self->close(true);
            if (click)
                click();
        }
    };
    view_->onClose = [weak] {
        std::shared_ptr<Banner> self = weak.lock();
        if (self && self->panel_)
            self->close(true);
    };
    view_->onHover = [weak](bool inside) {
        std::shared_ptr<Banner> self = weak.lock();
        if (!self || !self->panel_)
            return;
        if (inside) {
            self->dropTimer();
            if (self->view_)
                self->view_->countdownBar()->pause();
        } else {
            // A banner of 6 seconds gets 2.5 more once the pointer leaves, one of 1 second gets 1,
            // and one of 0 still gets no timer.
            self->restartTimer(std::min(self->seconds_, kHoverResumeSeconds));
        }
    };
}

Rect Banner::targetFrame(Size size) const {
    if (slot_)
        return frame(size, *slot_, currentSlotAlign());
    // In y-up space the maximum y is the top edge, so this is the upper right corner: in a 1440 by
    // 900 frame at the origin, a 360 by 64 panel lands at x 1068, y 824.
    return Rect(visibleFrame_.maxX() - size.width - kMargin, visibleFrame_.maxY() - size.height - kMargin,
                size.width, size.height);
}

void Banner::present() {
    if (panel_ || !view_)
        return;
    const QSize qs = view_->apply(content_, bool(onClick_));
    const Size size(qs.width(), qs.height());
    const Rect target = targetFrame(size);

    auto* panel = new BannerPanel();
    // Set before showing: the show is what screen readers announce.
    panel->setAccessibleName(content_.title);
    panel->setAccessibleDescription(content_.body);
    panel->resize(qs);
    panel->setContentView(view_);
    panel->setWindowOpacity(0);
    panel->setGeometry(GlobalSpace::toQt(target.offsetBy(kSlideOffset, 0)));
    panel->orderFront();
    panel->animate(GlobalSpace::toQt(target), 1.0, kShowMs, QEasingCurve::InOutQuad);
    panel_ = panel;

    twLog.info("banner shown: %{public}s", content_.title);
    announce();
    restartTimer(seconds_);
}

void Banner::update(const Content& content) {
    content_ = content;
    if (view_) {
        const QSize qs = view_->apply(content_, bool(onClick_));
        if (panel_) {
            const Rect target = targetFrame(Size(qs.width(), qs.height()));
            // The slide-in may still be running: stopped halfway it would leave the panel offset
            // and half transparent, so frame and opacity are both set to their final values.
            panel_->stopAnimation();
            panel_->setWindowOpacity(1);
            panel_->setGeometry(GlobalSpace::toQt(target));
            panel_->setAccessibleName(content_.title);
            panel_->setAccessibleDescription(content_.body);
            panel_->update();
            // New words on a shown banner are announced like a new banner.
            QAccessibleEvent shown(panel_.data(), QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&shown);
        }
    }
    announce();
    restartTimer(seconds_);
}

void Banner::move(const Rect& slot) {
    slot_ = slot;
    if (!panel_)
        return;
    const QSize qs = panel_->size();
    const Rect target = frame(Size(qs.width(), qs.height()), slot, currentSlotAlign());
    panel_->animate(GlobalSpace::toQt(target), std::nullopt, kMoveMs, QEasingCurve::OutQuad);
}

void Banner::close(bool animated) {
    std::shared_ptr<Banner> self = shared_from_this();  // stays alive to the end of closing
    dropTimer();
    // Emptied before the call, so closing again runs nothing twice. If the callback shows a new
    // banner, that show() closes this one from within, and the checks below then find another
    // banner current and panel_ already null.
    if (std::function<void()> closed = std::exchange(onClosed, nullptr))
        closed();
    if (view_)
        view_->countdownBar()->stop();
    if (g_current.get() == this) {
        // Cleared before the next one runs, since its show() would otherwise find this banner and
        // close it again.
        g_current.reset();
        if (!g_waiting.empty()) {
            // The next banner comes up while this one fades.
            std::function<void()> next = std::move(g_waiting.front());
            g_waiting.pop_front();
            next();
        }
    }
    if (BannerPanel* panel = panel_) {
        // Cleared before the fade, so the click, close and hover callbacks count the banner as
        // closed and the destructor, which may run as soon as close() returns, leaves the fading
        // panel alone. The end of the animation deletes it.
        panel_ = nullptr;
        if (animated) {
            QPointer<BannerPanel> guard(panel);
            panel->animate(std::nullopt, 0.0, kFadeMs, QEasingCurve::InOutQuad, [guard] {
                if (guard) {
                    guard->orderOut();
                    guard->deleteLater();
                }
            });
        } else {
            panel->stopAnimation();
            panel->orderOut();
            panel->deleteLater();
        }
    }
}

std::optional<Rect> Banner::panelFrame() const {
    if (!panel_)
        return std::nullopt;
    return GlobalSpace::fromQt(panel_->geometry());
}

// ---------------------------------------------------------------- timing

void Banner::dropTimer() {
    if (QTimer* t = std::exchange(timer_, nullptr)) {
        t->stop();
        t->disconnect();
        t->deleteLater();  // may be the timer that is firing now
    }
}

void Banner::restartTimer(double s) {
    dropTimer();
    // Zero, negative, infinite or NaN means no time limit: the banner stays until something closes
    // it, and the countdown bar is hidden.
    if (s > 0 && std::isfinite(s)) {
        auto* t = new QTimer();
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        // Timer and bar share this rounded time, 2500 ms for 2.5 s, so the bar runs empty as the
        // banner closes.
        const auto ms = std::chrono::milliseconds(std::llround(s * 1000));
        std::weak_ptr<Banner> weak = weak_from_this();
        QObject::connect(t, &QTimer::timeout, t, [weak] {
            if (std::shared_ptr<Banner> self = weak.lock())
                self->close(true);
        });
        t->start(ms);
        timer_ = t;
        if (view_)
            view_->countdownBar()->start(s, BannerCountdownBar::Clock::now() + ms);
    } else if (view_) {
        view_->countdownBar()->stop();
    }
}

// ---------------------------------------------------------------- placement

Rect Banner::frame(Size size, const Rect& slot, BannerSlotAlign align) {
    double x = slot.maxX() - size.width;
    switch (align) {
    case BannerSlotAlign::Left:
        x = slot.minX();
        break;
    case BannerSlotAlign::Center:
        x = roundHalfAway(slot.midX() - size.width / 2);
        break;
    case BannerSlotAlign::Right:
        break;
    }
    const double y = roundHalfAway(slot.midY() - size.height / 2);
    return Rect(x, y, size.width, size.height);
}

BannerSlotAlign Banner::slotAlign(const QString& placement) {
    if (placement == QLatin1String("topLeft") || placement == QLatin1String("bottomLeft"))
        return BannerSlotAlign::Left;
    if (placement == QLatin1String("topCenter") || placement == QLatin1String("bottomCenter"))
        return BannerSlotAlign::Center;
    return BannerSlotAlign::Right;
}

Rect Banner::visibleFrameUnderPointer() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // screenAt() gives null when the pointer is on no screen, as in a gap between screens of
    // different sizes.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return Rect(0, 0, 1440, 900);
    return GlobalSpace::fromQt(screen->availableGeometry());
}

// ---------------------------------------------------------------- announcing

QString Banner::announcementText(const Content& content) {
    QStringList parts;
    if (!content.title.isEmpty())
        parts << content.title;
    if (!content.body.isEmpty())
        parts << content.body;
    return parts.join(QStringLiteral(". "));
}

void Banner::setAnnouncer(std::function<void(const QString&)> announcer) {
    g_announcer = std::move(announcer);
}

void Banner::announce() {
    // Screen readers hear the panel itself (a notification, see BannerPanel);
    // checks and tests may listen here too.
    if (g_announcer)
        g_announcer(announcementText(content_));
}

void Banner::postAnnouncement(QWidget* source, const QString& text) {
    if (g_announcer) {
        g_announcer(text);
        return;
    }
    // Screen readers speak an alert raised on a shown object.
    if (source && QAccessible::isActive()) {
        // The alert event carries no text of its own, so the words go into the description, where
        // a reader can look them up; this overwrites whatever description the source had.
        source->setAccessibleDescription(text);
        QAccessibleEvent ev(source, QAccessible::Alert);
        QAccessible::updateAccessibility(&ev);
    }
}

} // namespace tw
