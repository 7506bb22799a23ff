/*
 * Shows pressed keys as a label over the recorded area. start() takes a watch from the key source;
 * each press then goes through pressed(), which turns it into an entry, adds it to the running
 * text and hands that text to show(). show() builds the panel on first use, later only refits it,
 * and restarts the timer that leads to fade(). A faded panel is hidden and kept for the next
 * press, while stop() ends the watch before it removes timer and panel.
 */
#include "recording/ui/keystroke_overlay.h"

#include "cards/global_space.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/panels.h"
#include "system/log.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace tw {

KeystrokeLabel::KeystrokeLabel() {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("Keystrokes"));
}

void KeystrokeLabel::set(const QString& text, const QFont& font) {
    text_ = text;
    font_ = font;
    update();
}

void KeystrokeLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = KeystrokeLook::cornerRadius(height());
    // White at 0.08 and 82% cover; a panel without an alpha channel is cut
    // to the shape and shows the colour whole.
    const bool translucent = window() && window()->testAttribute(Qt::WA_TranslucentBackground);
    const QColor ground = QColor::fromRgbF(0.08f, 0.08f, 0.08f, translucent ? 0.82f : 1.0f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    p.fillPath(shape, ground);
    p.setFont(font_);
    p.setPen(Qt::white);
    const QFontMetricsF m(font_);
    const QRectF room = QRectF(rect()).adjusted(kLeading, 0, -kLeading, 0);
    // Text that is too long loses its beginning, so the latest keys stay readable.
    p.drawText(room, Qt::AlignCenter, m.elidedText(text_, Qt::ElideLeft, room.width()));
}

KeystrokeOverlay::KeystrokeOverlay(Rect area, Rect visibleFrame, KeystrokeMode mode, KeystrokePlace place,
                                   KeystrokeSize size, KeySource keys)
    : area_(area), visibleFrame_(visibleFrame), mode_(mode), place_(place), size_(size), keys_(std::move(keys)) {
    // An empty source means the real keyboard; a caller can pass its own function to feed presses
    // without one.
    if (!keys_) keys_ = [](std::function<void(const KeyPress&)> onKey) { return GlobalInput::shared().watchKeys(std::move(onKey)); };
}

KeystrokeOverlay::~KeystrokeOverlay() { stop(); }

KeystrokeLabel* KeystrokeOverlay::labelBack() { return new KeystrokeLabel; }

bool KeystrokeOverlay::start() {
    if (mode_ == KeystrokeMode::off) return watch_ != nullptr;
    // A second call keeps the running watch, so a press is not reported twice.
    if (watch_) return true;
    const QPointer<KeystrokeOverlay> self(this);
    watch_ = keys_([self](const KeyPress& press) {
        if (self) self->pressed(press);
    });
    if (!watch_) {
        twLog.error("keystrokes: the X server does not report keys (XInput 2)");
        return false;
    }
    return true;
}

void KeystrokeOverlay::stop() {
    // The watch goes first, so that no further press can bring back the panel being removed below.
    watch_.reset();
    if (hideTimer_) {
        hideTimer_->stop();
        hideTimer_->deleteLater();
        hideTimer_ = nullptr;
    }
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();
        panel_ = nullptr;
        // The label is the panel's content and goes with it, so both pointers are cleared
        // together; show() tests only panel_ before it uses label_.
        label_ = nullptr;
    }
}

void KeystrokeOverlay::pressed(const KeyPress& press) {
    const std::optional<uint32_t> code = keys::carbonForXKeycode(press.keycode);
    // Falls back to the typed text when the press carries no base text, so the entry is still
    // given something to work with.
    const QString base = press.base.isEmpty() ? press.typed : press.base;
    const std::optional<KeystrokeText::Entry> e = KeystrokeText::entry(code, press.modifiers, base, press.typed, mode_);
    // A press that makes no entry in this mode changes nothing: the text stays, and the timer is
    // not restarted.
    if (!e) return;
    // The time is divided down to seconds: 2500000000 becomes 2.5.
    feed_.push(*e, double(press.time) / 1e9);
    shown_ << feed_.text;
    show(feed_.text);
}

void KeystrokeOverlay::show(const QString& text) {
    const QFont font = KeystrokeLook::font(area_.height(), size_);
    if (!panel_) {
        PanelStyle style;
        style.kind = PanelKind::Utility;
        // Part of what the take shows: never left out of a picture.
        style.shownInGrabs = true;
        auto* panel = new FloatingPanel(style);
        // Neither the widget nor its window takes the mouse, so clicks at the label reach what
        // lies under it.
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        panel->setWindowFlag(Qt::WindowTransparentForInput, true);
        KeystrokeLabel* label = labelBack();
        panel->setContentView(label);
        panel_ = panel;
        label_ = label;
    }
    auto* panel = static_cast<FloatingPanel*>(panel_.data());
    label_->set(text, font);
    // Worked out anew for each text, since the label's size follows the text and its place follows
    // the size.
    const Rect frame = KeystrokeLook::labelFrame(area_, visibleFrame_, place_, KeystrokeLook::labelSize(text, font),
                                                 KeystrokeLook::margin(area_.height()));
    // A press may come in the middle of a fade. The animation must end before the opacity is set,
    // or it would go on lowering it under the new text.
    panel->stopAnimation();
    panel->setWindowOpacity(1);
    panel->setGeometry(GlobalSpace::toQt(frame));
    // The mask is cut for one size, so it has to be renewed after each setGeometry(); a
    // translucent panel gets its shape from the painting alone.
    if (!panel->isTranslucent())
        panel->setMask(FloatingPanel::roundedRegion(panel->size(), KeystrokeLook::cornerRadius(panel->height())));
    panel->orderFront();
    panel->repaint();

    if (!hideTimer_) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(int(KeystrokeLook::kShowSeconds * 1000));
        connect(timer, &QTimer::timeout, this, &KeystrokeOverlay::fade);
        hideTimer_ = timer;
    }
    // Starting a running timer begins its interval again, so the label fades kShowSeconds after
    // the last press, not after the first.
    hideTimer_->start();
}

void KeystrokeOverlay::fade() {
    auto* panel = static_cast<FloatingPanel*>(panel_.data());
    // Nothing to fade once the panel is gone or already hidden.
    if (!panel || !panel->isVisible()) return;
    const QPointer<FloatingPanel> faded(panel);
    // The panel is hidden only when the fade has ended, and the guard covers a stop() that deletes
    // it before then.
    panel->animate(std::nullopt, 0.0, KeystrokeLook::kFadeMs, QEasingCurve::InOutQuad, [faded] {
        if (faded) faded->orderOut();
    });
}

FloatingPanel* KeystrokeOverlay::panel() const { return static_cast<FloatingPanel*>(panel_.data()); }

Rect KeystrokeOverlay::frame() const {
    // A panel hidden after fading still has a frame; it is null only before the first text and
    // after stop().
    if (!panel_) return Rect::null();
    return GlobalSpace::fromQt(panel_->geometry());
}

} // namespace tw
