/*
 * Draws a take's picture with a trim strip under it, and turns mouse and key input into two kept
 * ends on the take's timeline. The player holds the picture, the position and the playing state,
 * and the views repaint when it signals a change. A press chooses what is dragged, timeAt maps the
 * pointer to a time, and dragTo stores the end and seeks the player to it. The ends stay unset
 * until the player reports a length. finish does nothing unless beginTrimming has stored a
 * callback first.
 */
#include "recording/ui/take_trim_views.h"

#include "cards/banner_views.h"
#include "platform/symbols.h"
#include "platform/appearance.h"
#include "recording/take_player.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// The handles and the frame between them: the colour players trim in.
const QColor kHandle(255, 196, 0);

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

// "m:ss.t" of a time.
QString clockText(media::Nanos t) {
    // Rounds to the nearest tenth before splitting, so a carry reaches the minutes: 59.97 s
    // becomes 600 tenths and reads "1:00.0", never "0:60.0". Negative times read as zero.
    const int64_t tenths = std::max<int64_t>(0, (t + media::kSecond / 20) / (media::kSecond / 10));
    return QString::asprintf("%d:%02d.%d", int(tenths / 600), int(tenths / 10 % 60), int(tenths % 10));
}

} // namespace

// ---------------------------------------------------------------- video

TakeVideoView::TakeVideoView(TakePlayer* player, QWidget* parent) : QWidget(parent), player_(player) {
    // player_ is a QPointer and turns null when the player is destroyed, so painting has to test
    // it each time.
    if (player) connect(player, &TakePlayer::pictureChanged, this, [this] { update(); });
    setAccessibleName(QStringLiteral("The take"));
}

void TakeVideoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The black ground comes before the early return, so the view keeps its rounded shape while
    // there is no picture.
    p.fillPath(clip, Qt::black);
    if (!player_ || player_->picture().isNull()) return;
    const QImage& picture = player_->picture();
    // Fits the whole picture and centres it: 1920x1080 in a 320x200 view becomes 320x180, with 10
    // black pixels above and below.
    QSizeF fitted = QSizeF(picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
    p.setClipPath(clip);
    p.drawImage(target, picture);
}

// ---------------------------------------------------------------- buttons

TakeStripButton::TakeStripButton(const QString& title, Look look, QWidget* parent) : QAbstractButton(parent), look_(look) {
    setText(title);
    setAccessibleName(title);
    setToolTip(title);
    // A click must not take the focus from the strip, which handles the keys itself.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void TakeStripButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

void TakeStripButton::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void TakeStripButton::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void TakeStripButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Pressed wins over hovering. A quiet pill goes from 0.16 white to 0.24 or 0.32, and a primary
    // one is darkened by a factor of 1.08 or 1.16.
    const double shade = isDown() ? 0.16 : hovering_ ? 0.08 : 0;
    QColor fill, ink;
    if (look_ == Look::Primary) {
        // Inside this class a bare Look means the button's own enum, so the appearance's one needs
        // the namespace.
        fill = Appearance::color(ColorRole::ControlAccent, tw::Look::Dark);
        if (shade > 0) fill = fill.darker(100 + int(shade * 100));
        ink = Qt::white;
    } else {
        fill = white(0.16 + shade);
        ink = white(0.92);
    }
    // Comes after both looks have chosen their ink, so that a disabled button is faded in either.
    if (!isEnabled()) ink = white(0.35);
    // A quiet button with a symbol gets no pill; its shade on hover or press is then not drawn.
    if (symbol_.isEmpty() || look_ == Look::Primary) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    if (!symbol_.isEmpty()) {
        const double side = std::min(width(), height()) - 6;
        // Rendered for the device pixel ratio to stay sharp on dense screens; the 28x24 play
        // button gets a mark 18 points wide.
        const QImage mark = Symbols::render(symbol_, side, ink, devicePixelRatioF());
        p.drawImage(QPointF((width() - side) / 2, (height() - side) / 2), mark);
        return;
    }
    p.setPen(ink);
    p.setFont(systemFont(12, look_ == Look::Primary ? QFont::DemiBold : QFont::Medium));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---------------------------------------------------------------- strip

TakeTrimStrip::TakeTrimStrip(TakePlayer* player, QWidget* parent) : QWidget(parent), player_(player) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Trim"));
    play_ = new TakeStripButton(QStringLiteral("Play"), TakeStripButton::Look::Quiet, this);
    play_->setSymbol(QStringLiteral("play.fill"));
    cancel_ = new TakeStripButton(QStringLiteral("Cancel"), TakeStripButton::Look::Quiet, this);
    trim_ = new TakeStripButton(QStringLiteral("Trim"), TakeStripButton::Look::Primary, this);
    connect(play_, &QAbstractButton::clicked, this, &TakeTrimStrip::togglePlay);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { finish(false); });
    connect(trim_, &QAbstractButton::clicked, this, [this] { finish(true); });
    // Stays off until beginTrimming, which also keeps Return from finishing early.
    trim_->setEnabled(false);
    if (player) {
        connect(player, &TakePlayer::positionChanged, this, [this] { update(); });
        connect(player, &TakePlayer::thumbnailsChanged, this, [this] { update(); });
        connect(player, &TakePlayer::playingChanged, this, [this] {
            const bool playing = player_ && player_->isPlaying();
            play_->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
            play_->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
        });
        // Ready may be signalled more than once: only unset ends become the whole take, so a
        // choice already made is kept.
        connect(player, &TakePlayer::readyChanged, this, [this] {
            if (!endsSet_) setEnds(0, duration());
            update();
        });
    }
    layoutButtons();
}

bool TakeTrimStrip::canBeginTrimming() const { return player_ && player_->isReady() && player_->duration() > 0; }

void TakeTrimStrip::beginTrimming(std::function<void(bool)> done) {
    done_ = std::move(done);
    // Covers a player that was ready before the strip connected to it, when no further signal may
    // come.
    if (!endsSet_) setEnds(0, duration());
    trim_->setEnabled(true);
    setFocus(Qt::OtherFocusReason);
}

// Ends the choice at most once. The callback is moved out and done_ cleared before the call, so
// isTrimming() is already false inside it and it may begin a new round; it runs last, after the
// player has paused.
void TakeTrimStrip::finish(bool trim) {
    if (!done_) return;
    std::function<void(bool)> done = std::move(done_);
    done_ = nullptr;
    trim_->setEnabled(false);
    if (player_) player_->pause();
    done(trim);
}

media::Nanos TakeTrimStrip::duration() const { return player_ ? player_->duration() : 0; }

// One frame's length, used as the arrow step and the smallest kept part. An unknown rate counts as
// 30 per second, about 33.3 ms.
media::Nanos TakeTrimStrip::frame() const {
    const double rate = player_ && player_->frameRate() > 0 ? player_->frameRate() : 30;
    return media::Nanos(std::llround(media::kSecond / rate));
}

void TakeTrimStrip::setEnds(media::Nanos start, media::Nanos end) {
    const media::Nanos d = duration();
    // The end is clamped first because it bounds the start: on a 10 s take, (12 s, 8 s) gives 8 s
    // for both. This keeps 0 <= start_ <= end_ <= duration, which later clamps rely on.
    end_ = std::clamp<media::Nanos>(end, 0, d);
    start_ = std::clamp<media::Nanos>(start, 0, end_);
    // With no length yet both ends are 0 and still count as unset, so the next ready signal can
    // set them.
    endsSet_ = d > 0;
    update();
}

QString TakeTrimStrip::timeText() const {
    const media::Nanos at = player_ ? player_->position() : 0;
    return clockText(at) + QStringLiteral(" / ") + clockText(duration());
}

QRectF TakeTrimStrip::trackRect() const { return QRectF(8, kTrackTop, width() - 16, kTrackHeight); }

double TakeTrimStrip::xOf(media::Nanos time) const {
    // Times run between the grips, not over the full track, which leaves room for a handle at
    // either extreme. At width 400 that is 20 to 380, so 2.5 s of 10 s lies at 110.
    const QRectF t = trackRect().adjusted(kGrip, 0, -kGrip, 0);
    const media::Nanos d = duration();
    return d > 0 ? t.left() + t.width() * double(time) / double(d) : t.left();
}

media::Nanos TakeTrimStrip::timeAt(double x) const {
    const QRectF t = trackRect().adjusted(kGrip, 0, -kGrip, 0);
    // The inverse of xOf. Clamping the share lets a drag run past the track and stop at 0 or the
    // full length.
    const double share = t.width() > 0 ? std::clamp((x - t.left()) / t.width(), 0.0, 1.0) : 0;
    return media::Nanos(std::llround(share * double(duration())));
}

void TakeTrimStrip::layoutButtons() {
    const int y = int(kTrackTop + kTrackHeight + 6);
    const int h = 24;
    play_->setGeometry(8, y, 28, h);
    trim_->setGeometry(width() - 8 - 64, y, 64, h);
    // Placed from the Trim button's x, so it must follow that button's setGeometry. At width 400
    // Trim starts at 328 and Cancel at 248.
    cancel_->setGeometry(trim_->x() - 8 - 72, y, 72, h);
}

void TakeTrimStrip::resizeEvent(QResizeEvent*) { layoutButtons(); }

void TakeTrimStrip::togglePlay() {
    if (!player_ || !player_->isReady()) return;
    if (player_->isPlaying()) {
        player_->pause();
        return;
    }
    const media::Nanos at = player_->position();
    // Outside the kept part, or within half a frame of its end, playing starts over. The tolerance
    // matters after dragging the end handle, which leaves the playhead just short of end_.
    if (at < start_ || at >= end_ - frame() / 2) player_->seek(start_);
    player_->play(end_);
}

void TakeTrimStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath ground;
    ground.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.fillPath(ground, Qt::black);

    const QRectF track = trackRect();
    const QRectF inner = track.adjusted(kGrip, 0, -kGrip, 0);
    // The take's small pictures side by side across the track.
    p.save();
    QPainterPath trackClip;
    trackClip.addRoundedRect(inner, 4, 4);
    p.setClipPath(trackClip);
    p.fillRect(inner, QColor(40, 40, 40));
    const std::vector<QImage> none;
    const std::vector<QImage>& thumbs = player_ ? player_->thumbnails() : none;
    if (!thumbs.empty()) {
        // Slots are sized for the full number of thumbnails, so those already there keep their
        // places as more arrive.
        const double slot = inner.width() / TakePlayer::kThumbnails;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        for (size_t i = 0; i < thumbs.size(); ++i) {
            const QImage& t = thumbs[i];
            const QRectF cell(inner.left() + slot * double(i), inner.top(), slot, inner.height());
            // Covers the cell without distortion; the overhang is cut by the cell's clip, which is
            // intersected with the rounded track clip and undone by restore.
            QSizeF s = QSizeF(t.size()).scaled(cell.size(), Qt::KeepAspectRatioByExpanding);
            p.save();
            p.setClipRect(cell, Qt::IntersectClip);
            p.drawImage(QRectF(cell.center().x() - s.width() / 2, cell.center().y() - s.height() / 2, s.width(), s.height()), t);
            p.restore();
        }
    }
    // What is cut away is dimmed.
    const double sx = xOf(start_), ex = xOf(end_);
    // Drawn while the track clip still holds, so the dimming keeps the rounded corners.
    p.fillRect(QRectF(inner.left(), inner.top(), sx - inner.left(), inner.height()), QColor(0, 0, 0, 150));
    p.fillRect(QRectF(ex, inner.top(), inner.right() - ex, inner.height()), QColor(0, 0, 0, 150));
    p.restore();

    // The frame of the kept part with a handle at each end.
    const QRectF kept(sx - kGrip, track.top(), ex - sx + 2 * kGrip, track.height());
    // The frame reaches one grip beyond each end, so the handles' inner edges stand exactly at the
    // chosen times. Subtracting the hole leaves two grips and 3-pixel bars above and below.
    QPainterPath frame;
    frame.addRoundedRect(kept, 5, 5);
    QPainterPath hole;
    hole.addRect(QRectF(sx, track.top() + 3, ex - sx, track.height() - 6));
    p.fillPath(frame.subtracted(hole), kHandle);
    p.setPen(QPen(QColor(0, 0, 0, 170), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double my = track.center().y();
    for (const double gx : {sx - kGrip / 2, ex + kGrip / 2}) {
        // Each arrow points outward: left on the start handle, right on the end handle.
        const double dir = gx < sx ? -1 : 1;
        p.drawPolyline(QPolygonF({QPointF(gx - dir * 1.5, my - 4), QPointF(gx + dir * 1.5, my), QPointF(gx - dir * 1.5, my + 4)}));
    }
    // The playhead.
    if (player_ && player_->isReady()) {
        const double px = xOf(player_->position());
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(px - 1.5, track.top() - 3, 3, track.height() + 6), 1.5, 1.5);
    }
    // The time, beside the play button.
    p.setPen(white(0.85));
    p.setFont(systemFont(11, QFont::Medium));
    // Fills the gap between Play and Cancel with 8 pixels kept free on either side.
    const QRectF timeBox(play_->geometry().right() + 8, play_->y(), cancel_->x() - play_->geometry().right() - 16, play_->height());
    p.drawText(timeBox, Qt::AlignVCenter | Qt::AlignLeft, timeText());
}

void TakeTrimStrip::mousePressEvent(QMouseEvent* e) {
    if (!canBeginTrimming() || !trackRect().adjusted(-4, -4, 4, 4).contains(e->position())) {
        QWidget::mousePressEvent(e);
        return;
    }
    const double x = e->position().x();
    const double sx = xOf(start_), ex = xOf(end_);
    // The grip lies outside the chosen time, with 2 pixels of slack. When the handles nearly meet,
    // the nearer one wins: with ends at 100 and 101, a press at 102 takes the end.
    if (x >= sx - kGrip - 2 && x <= sx + 2 && std::abs(x - sx) <= std::abs(x - ex))
        drag_ = Drag::Start;
    else if (x >= ex - 2 && x <= ex + kGrip + 2)
        drag_ = Drag::End;
    else
        drag_ = Drag::Playhead;
    if (player_) player_->pause();
    // The press itself already moves the handle or playhead, without waiting for a move.
    dragTo(x);
}

void TakeTrimStrip::mouseMoveEvent(QMouseEvent* e) {
    if (drag_ != Drag::None) dragTo(e->position().x());
}

void TakeTrimStrip::mouseReleaseEvent(QMouseEvent*) { drag_ = Drag::None; }

void TakeTrimStrip::dragTo(double x) {
    const media::Nanos t = timeAt(x);
    const media::Nanos gap = frame();
    switch (drag_) {
    case Drag::Start:
        // Keeps at least one frame: at 30 per second with the end at 8 s, the start stops near
        // 7.967 s. The inner max keeps the upper bound from falling below 0, as std::clamp needs
        // ordered bounds.
        start_ = std::clamp<media::Nanos>(t, 0, std::max<media::Nanos>(0, end_ - gap));
        if (player_) player_->seek(start_);
        break;
    case Drag::End:
        // The lower bound is capped at the duration for the same reason, when the start is less
        // than a frame from the take's end.
        end_ = std::clamp<media::Nanos>(t, std::min(duration(), start_ + gap), duration());
        // The last picture kept shows, not the first one cut.
        if (player_) player_->seek(std::max(start_, end_ - 1));
        break;
    case Drag::Playhead:
        if (player_) player_->seek(std::clamp(t, start_, end_));
        break;
    case Drag::None: break;
    }
    update();
}

void TakeTrimStrip::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Space: togglePlay(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return is consumed even when Trim is off, so it does not go on to the parent widget.
        if (trim_->isEnabled()) finish(true);
        return;
    case Qt::Key_Escape: finish(false); return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (player_ && player_->isReady()) {
            const media::Nanos step = e->key() == Qt::Key_Left ? -frame() : frame();
            // Steps stop at the handles, so the playhead cannot leave the kept part by arrow keys.
            player_->seek(std::clamp(player_->position() + step, start_, end_));
        }
        return;
    default: QWidget::keyPressEvent(e);
    }
}

} // namespace tw
