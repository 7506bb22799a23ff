/*
 * Runs one floating card that shows a grabbed picture with its buttons, from fading in to closing.
 * show() closes what the card held, keeps the shot, builds the content, slides the panel in and
 * starts the fade timer, which hovering and swiping stop and restart. Buttons, swipes, fades and
 * the stack all close the card through dismiss(), which clears the state and then tells the stack.
 * panel_ is non-null just while a card is up; callbacks that finish later compare it with the
 * panel they began on, so they cannot close a newer card. Results of a save arrive through
 * attach(), even after the card has closed. Layout is worked out in points with y running up from
 * the bottom.
 */
#include "cards/thumbnail_controller.h"

#include "cards/card_fade.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards/global_space.h"
#include "cards/thumbnail_stack.h"
#include "core/app_mark.h"
#include "core/brand.h"
#include "core/grab_words.h"
#include "core/image_writer.h"
#include "platform/drag.h"
#include "platform/screens.h"
#include "system/defaults.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

QFont sizeLabelFont() {
    QFont f = QApplication::font();
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    return f;
}

// False for centred cards, as closesRight() is too; the two swipe tests below rely on that to
// reach their last line, the answer for centred cards.
bool closesLeft(ThumbnailPlacement p) {
    return p == ThumbnailPlacement::TopLeft || p == ThumbnailPlacement::BottomLeft;
}

bool closesRight(ThumbnailPlacement p) {
    return p == ThumbnailPlacement::TopRight || p == ThumbnailPlacement::BottomRight;
}

// Whether a swipe offset points towards a side the card may leave by.
bool towardsClosingSide(ThumbnailPlacement p, double offset) {
    if (closesLeft(p))
        return offset < 0;
    if (closesRight(p))
        return offset > 0;
    return true;  // centred cards leave either way
}

// Whether a swipe offset points away from every closing side (it then moves
// the card only a quarter of the way).
bool awayFromClosingSides(ThumbnailPlacement p, double offset) {
    if (closesLeft(p))
        return offset > 0;
    // An offset of exactly 0 counts as away here; that changes nothing on screen, as a quarter of
    // 0 is still 0.
    if (closesRight(p))
        return offset <= 0;
    return false;
}

} // namespace

// Merges what a finished save brought into a shot. A value that is absent leaves the shot's own in
// place, so a failed save erases nothing, yet savePending is cleared either way because the wait
// is over.
void ThumbnailController::takeResults(CapturedShot& shot, const std::optional<int64_t>& historyID,
                                      const std::optional<QString>& savedPath, const std::optional<QString>& appName) {
    if (historyID)
        shot.historyID = historyID;
    if (savedPath)
        shot.savedPath = savedPath;
    shot.savePending = false;
    if (!shot.appName && appName)
        shot.appName = appName;  // a name the grab already has stays
}

// escapeHold_ is built from env_, not from the parameter, which has been moved from by then.
// Members are initialised in the order the class declares them, so env_ must stay declared before
// escapeHold_.
ThumbnailController::ThumbnailController(CardEnv env, QObject* parent)
    : QObject(parent), env_(std::move(env)), escapeHold_(env_.input, ThumbnailEscapeHold::kSeconds * env_.timeScale) {}

// Takes the panel down without going through dismiss(), so the stack is not told and no closed
// shot is kept. The panel was made without a parent and has to be freed here; deleteLater() lets a
// view's handler that is still running finish first.
ThumbnailController::~ThumbnailController() {
    dropFadeTimer();
    if (panel_) {
        panel_->stopAnimation();
        panel_->hide();
        panel_->deleteLater();
    }
}

// Set this before show(): a card without a stack takes the Escape hold for itself as it is shown,
// and one with a stack does not.
void ThumbnailController::setStack(ThumbnailStack* stack) {
    stack_ = stack;
}

Defaults& ThumbnailController::defaults() const {
    return env_.defaults ? *env_.defaults : Defaults::standard();
}

// Scales an animation's length, so a base of 200 with a timeScale of 0.1 runs for 20 ms. The fade
// timer and the Escape hold apply the same factor themselves.
int ThumbnailController::ms(int base) const {
    return int(std::lround(base * env_.timeScale));
}

// Read from the settings at each call, so a changed placement counts from the next swipe step or
// rebuild, not just from the next card.
ThumbnailPlacement ThumbnailController::placement() const {
    return AppSettings::thumbnailPlacement(defaults());
}

// ---------------------------------------------------------------- geometry

double ThumbnailController::nameLine() {
    return BannerView::lineHeight(BannerView::nameFont());
}

double ThumbnailController::titleLine() {
    return BannerView::lineHeight(BannerView::titleFont());
}

// Lays the title out to learn whether it needs one line or two, before any view exists. It stops
// at the second line, so longer titles also give 2, and an empty title gives 1.
int ThumbnailController::headerTitleLines(const QString& title) {
    // The same sum as textWidth in addHeaderViews(), with kWidth as the card's width. The two must
    // change together, or the height reserved here will not fit the way the label wraps.
    const double width = std::floor(kHeaderIconArtInset + (kWidth - 2 * kMargin) - kIcon - kIconGap + 1);
    QString text = title;
    // QTextLayout does not break at a plain newline; the line separator makes it do so.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, BannerView::titleFont());
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    int lines = 0;
    while (lines < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line takes in its text only once it has a width, and the next createLine() goes on
        // from where this one ended.
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines < 2 ? 1 : 2;
}

// The taller of the text block and the icon decides the height, so a short title never squeezes
// the icon. addHeaderViews() repeats this sum to centre both inside the margins.
double ThumbnailController::headerHeight(const QString& title) {
    const double block = nameLine() + titleLine() * std::min(headerTitleLines(title), 2);
    return std::max(std::ceil(block), kIcon) + 2 * kMargin;
}

// The height the picture would have at the card's full inner width, held between kBandMin and
// kBandMax. A 960 by 600 picture asks for 0.625 of that width. A tall one stops at kBandMax and
// previewFrame() then narrows it; a width of 0 or less skips the division.
double ThumbnailController::previewBand(int W, int H) {
    if (W <= 0)
        return kBandMax;
    return std::clamp(roundHalfAway(double(H) / double(W) * (kWidth - 2 * kMargin)), kBandMin, kBandMax);
}

// Stacks the parts from top to bottom: header, preview, gap, buttons and the space under them.
// previewFrame() subtracts the same parts to get the band back, so a part added here must be added
// there too.
Size ThumbnailController::cardSize(const QString& title, int W, int H) {
    return Size(kWidth, headerHeight(title) + previewBand(W, H) + kPreviewGap + kButtonHeight + kButtonY);
}

Rect ThumbnailController::cornerFrame(Size size, const Rect& visibleFrame, ThumbnailPlacement p) {
    return Rect(origin(p, size, visibleFrame, kScreenInset), size);
}

// Fits the picture into the band between the header and the buttons and centres it. The header
// height must be the one the card's size was computed with.
Rect ThumbnailController::previewFrame(Size card, double header, int W, int H) {
    const double aw = card.width - 2 * kMargin;
    const double ah = card.height - header - kButtonY - kButtonHeight - kPreviewGap;
    const double areaY = kButtonY + kButtonHeight + kPreviewGap;
    double pw = aw, ph = ah;
    if (W >= 1 && H >= 1 && aw > 0 && ah > 0) {
        // The 1.0 keeps small pictures from being enlarged. In an area of 200 by 100, a 400 by 100
        // picture gets s = min(0.5, 1, 1) = 0.5 and is drawn 200 by 50, with 25 points free above
        // and below.
        const double s = std::min({aw / W, ah / H, 1.0});
        pw = roundHalfAway(s * W);
        ph = roundHalfAway(s * H);
    }
    return Rect(kMargin + (aw - pw) / 2, areaY + (ah - ph) / 2, pw, ph);
}

// ---------------------------------------------------------------- builders

ThumbnailContainerView* ThumbnailController::cardContainer(Size size) {
    // Made without a parent: show() and rebuildContent() hand it to the panel, previewView() to
    // its caller.
    auto* container = new ThumbnailContainerView();
    container->resize(int(std::lround(size.width)), int(std::lround(size.height)));
    return container;
}

ThumbnailController::Header ThumbnailController::addHeaderViews(QWidget* container, Size size, const QString& title,
                                                                double trailingReserve) {
    // The icon and the text block are each centred in a band u high, just under the top margin.
    // With u at 40 and a block of 30, the text starts 5 points below the band's top. The returned
    // textTop lets buildContent() put the size label on the name's line.
    const double w = size.width, h = size.height;
    const int lines = std::min(headerTitleLines(title), 2);
    const double block = nameLine() + titleLine() * lines;
    const double u = std::max(std::ceil(block), kIcon);

    auto* icon = new BannerIconView(container);
    icon->setImage(AppMark::iconImage());
    placeInViewSpace(icon, QRectF(kMargin - kHeaderIconArtInset, h - kMargin - (u + kIcon) / 2, kIcon, kIcon));

    const double textTop = h - kMargin - (u - block) / 2;
    const double textWidth = std::floor(w - 2 * kMargin + kHeaderIconArtInset - kIcon - kIconGap + 1);
    const double textX = kMargin - kHeaderIconArtInset + kIcon + kIconGap;

    auto* name = new BannerLineLabel(BannerLineLabel::Role::Name, container);
    name->setText(Brand::name());
    // trailingReserve shortens the name alone, to leave room for what shares its line; the title
    // below keeps the full width. The max() keeps a large reserve from giving a negative width.
    placeInViewSpace(name, QRectF(textX, textTop - nameLine(), std::max(textWidth - trailingReserve, 0.0), nameLine()));

    auto* titleField = new BannerBodyLabel(container);
    titleField->setTextStyle(BannerView::titleFont(), 1.0);
    titleField->setLineLimit(2, false);
    titleField->setText(title);
    const double titleH = titleLine() * lines;
    placeInViewSpace(titleField, QRectF(textX, textTop - nameLine() - titleH, textWidth, titleH));
    return {textTop, titleField};
}

ThumbnailCloseButton* ThumbnailController::settingsGear(QWidget* parent) {
    auto* gear = new ThumbnailCloseButton(QStringLiteral("gearshape.fill"), parent);
    gear->setToolTip(Brand::name() + QStringLiteral(" Settings"));
    gear->setAccessibleName(QStringLiteral("Settings"));
    return gear;
}

// The form without allButtons: Pin and Edit appear only when their actions are set.
ThumbnailContainerView* ThumbnailController::buildContent(Size size, const QImage& image, const QString& title,
                                                          bool saved) {
    return buildContent(size, image, title, saved, false);
}

ThumbnailContainerView* ThumbnailController::buildContent(Size size, const QImage& image, const QString& title,
                                                          bool saved, bool allButtons) {
    // Besides returning the container, this points the controller's view fields (closeButton_,
    // sizeLabel_, copyTextButton_ and others) at the new views. The content built last is
    // therefore the one that hovering and Copy Text act on. Size and title must belong together,
    // as the header is measured again from the title.
    const double w = size.width;
    auto* container = cardContainer(size);
    QPointer<ThumbnailController> self(this);
    // The container is freed later than the card closes and may outlive the controller, hence the
    // weak pointer in its callbacks.
    container->onHover = [self](bool inside) {
        if (self)
            self->hoverChanged(inside);
    };
    container->onSwipe = [self](double dx, SwipePhase phase) {
        if (self)
            self->swiped(dx, phase);
    };

    auto* sizeLabel = new ThumbnailFadingLabel(QStringLiteral("%1 \u00D7 %2").arg(image.width()).arg(image.height()),
                                           sizeLabelFont(), 0.6, Qt::AlignRight, container);
    // Rounded up so that a fraction of a point does not clip the last digit; the header then
    // reserves this width and 8 points of gap.
    const double lw = std::ceil(sizeLabel->naturalWidth());

    const Header header = addHeaderViews(container, size, title, lw + 8);
    headerTitleField_ = header.title;
    const QRectF sizeFrame(w - kMargin - lw, header.textTop - nameLine(), lw, nameLine());
    placeInViewSpace(sizeLabel, sizeFrame);
    sizeLabel_ = sizeLabel;

    auto* preview = new ThumbnailImageView(container);
    preview->setImage(image);
    const Rect pf = previewFrame(size, headerHeight(title), image.width(), image.height());
    placeInViewSpace(preview, pf.toQt());
    preview->setToolTip(QStringLiteral("Drag into any app"));
    preview->onDragStart = [self](ThumbnailImageView* view, QMouseEvent* event) {
        if (self)
            self->beginDrag(view, event);
    };
    previewImage_ = preview;

    auto* close = new ThumbnailCloseButton(QStringLiteral("xmark.circle.fill"), container);
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    // Close lies over the right end of the size label. That works because setHoverLook() shows one
    // and hides the other, which is why close and the gear start at alpha 0.
    close->setFrame(QRectF(w - kMargin - 18, sizeFrame.y(), 18, sizeFrame.height()));
    close->setAlpha(0);
    connect(close, &QAbstractButton::clicked, this, &ThumbnailController::closeAction);
    closeButton_ = close;

    auto* gear = settingsGear(container);
    // 20 points to the left of close and 18 wide, so 2 points stay free between them.
    gear->setFrame(QRectF(close->frame().x() - 20, close->frame().y(), 18, close->frame().height()));
    gear->setAlpha(0);
    gear->setVisible(bool(env_.openSettings));  // no settings window to open yet
    connect(gear, &QAbstractButton::clicked, this, &ThumbnailController::settingsAction);
    settingsButton_ = gear;

    // Save (Show when saved), Pin, Copy Text, Edit; a flow this build lacks
    // shows no button, and the others share the row.
    struct Button {
        QString title, symbol;
        void (ThumbnailController::*action)();
        bool shown;
    };
    // The saved flag is also true while a save is still being written, so the button can say Show
    // before there is a file; saveAction() handles that case by waiting for it.
    const Button buttons[] = {
        {saved ? QStringLiteral("Show") : QStringLiteral("Save"),
         saved ? QStringLiteral("folder") : QStringLiteral("square.and.arrow.down"), &ThumbnailController::saveAction,
         true},
        {QStringLiteral("Pin"), QStringLiteral("pin"), &ThumbnailController::pinAction, allButtons || bool(actions_.pin)},
        {QStringLiteral("Copy Text"), QStringLiteral("text.viewfinder"), &ThumbnailController::copyTextAction, true},
        {QStringLiteral("Edit"), QStringLiteral("pencil"), &ThumbnailController::editAction,
         allButtons || bool(actions_.edit)},
    };
    const int shown = int(std::count_if(std::begin(buttons), std::end(buttons), [](const Button& b) { return b.shown; }));
    // Save and Copy Text are shown in every case, so the count is at least 2 and this never
    // divides by zero. An inner width of 240 gives four buttons 60 points each, or two buttons
    // 120.
    const double bw = (w - 2 * kMargin) / shown;
    int i = 0;
    for (const Button& spec : buttons) {
        if (!spec.shown)
            continue;
        auto* b = new ThumbnailActionButton(spec.title, spec.symbol, container);
        // The index moves on only for buttons that are shown, so a skipped one leaves no hole in
        // the row.
        placeInViewSpace(b, QRectF(kMargin + i++ * bw, kButtonY, bw, kButtonHeight));
        connect(b, &QAbstractButton::clicked, this, spec.action);
        // The action tells which button this is; the title cannot, since it is Save or Show.
        if (spec.action == &ThumbnailController::saveAction && saved)
            b->setToolTip(QStringLiteral("Show in Files"));
        if (spec.action == &ThumbnailController::copyTextAction)
            copyTextButton_ = b;
    }
    return container;
}

// Compares with the title as it stands now: the save button answers to Save or Show, and Copy Text
// changes its title while it reads. Gives null when no card is up or no title matches.
ThumbnailActionButton* ThumbnailController::actionButton(const QString& title) const {
    for (ThumbnailActionButton* b : actionButtons())
        if (b->title() == title)
            return b;
    return nullptr;
}

std::vector<ThumbnailActionButton*> ThumbnailController::actionButtons() const {
    std::vector<ThumbnailActionButton*> out;
    if (!panel_ || !panel_->contentView())
        return out;
    for (QObject* child : panel_->contentView()->children())
        if (auto* b = qobject_cast<ThumbnailActionButton*>(child))
            out.push_back(b);
    return out;
}

// ---------------------------------------------------------------- showing

void ThumbnailController::show(const CapturedShot& shot, bool reopened) {
    // Closes the earlier card first, which also reports it to the stack and makes it the last
    // closed one. The shot passed in must not be this object's own shot_ or lastClosed_, because
    // dismiss() writes both; showLastClosed() passes a copy.
    dismiss();
    shot_ = shot;
    // A save still under way already counts as saved in the title and on the button. If it fails,
    // attach() takes the claim back.
    const bool saved = shot.savedPath.has_value() || shot.savePending;
    const QString title = reopened ? GrabWords::reopened(shot.method) : GrabWords::copied(shot.method, saved);
    const Size size = cardSize(title, shot.image.width(), shot.image.height());
    const ThumbnailPlacement where = placement();
    const Rect frame = cornerFrame(size, shot.target.visibleFrame, where);
    // Where the card belongs when nothing moves it. Swipes spring back to it, and place() compares
    // against it, so it holds the end of the slide and not its start.
    restingFrame_ = frame;

    auto* panel = new ThumbnailPanel();
    panel->setAccessibleName(title);
    panel->resize(int(std::lround(size.width)), int(std::lround(size.height)));
    panel->setContentView(buildContent(size, shot.image, title, saved, preview_));
    // Transparent and at the start of its slide before it is ordered front, so it does not flash
    // at full strength first.
    panel->setWindowOpacity(0);
    // It slides 14 points towards the middle of the screen as it fades in.
    panel->setGeometry(GlobalSpace::toQt(frame.offsetBy(0, isTop(where) ? kSlide : -kSlide)));
    panel->orderFront();
    panel->animate(GlobalSpace::toQt(frame), 1.0, ms(kArriveMs), QEasingCurve::OutQuad);
    panel_ = panel;
    endSwipe();

    // A preview card stops here: it announces nothing, holds no Escape key and does not fade by
    // itself.
    if (preview_)
        return;
    Banner::postAnnouncement(panel, QStringLiteral("%1. %2. %3 by %4.")
                                        .arg(Brand::name(), GrabWords::copied(shot.method, saved))
                                        .arg(shot.image.width())
                                        .arg(shot.image.height()));
    // Only a card standing alone holds Escape, and dismiss() releases it again.
    if (!stack_) {
        QPointer<ThumbnailController> self(this);
        escapeHold_.hold(escapeHomePIDs(), [self] {
            if (self)
                self->escapePressed();
        });
    }
    startFadeTimer();
}

// The processes passed to the Escape hold: the one the grab was made over and the one active now.
// The same process in both places gives one entry, and with neither known the set is empty.
std::set<int32_t> ThumbnailController::escapeHomePIDs() const {
    std::set<int32_t> pids;
    if (env_.grabbedOverPID)
        if (const auto pid = env_.grabbedOverPID())
            pids.insert(*pid);
    if (env_.input.activePid)
        if (const auto pid = env_.input.activePid())
            pids.insert(*pid);
    return pids;
}

// ---------------------------------------------------------------- fading and hovering

void ThumbnailController::dropFadeTimer() { CardFade::dropTimer(fadeTimer_); }

void ThumbnailController::startFadeTimer() {
    // Dropped before the setting is read, so that a time of 0 also stops a timer started earlier.
    dropFadeTimer();
    const double seconds = AppSettings::thumbnailSeconds(defaults());
    if (!(seconds > 0))
        return;  // 0: the card stays until it is closed
    // The setting is in seconds: 5 with a timeScale of 1 becomes 5000 ms. Each call starts the
    // full wait anew.
    fadeTimer_ = CardFade::startTimer(this, std::llround(seconds * 1000 * env_.timeScale), [this] {
        if (panel_)
            fadeOut();
    });
}

void ThumbnailController::fadeOut() {
    if (!panel_)
        return;
    // While this is set, hoverChanged() can call the fade off, and place() moves the card at once,
    // since a new animation would replace the fade.
    fading_ = true;
    QPointer<ThumbnailController> self(this);
    QPointer<ThumbnailPanel> panel = panel_;
    panel_->animate(std::nullopt, 0.0, ms(kFadeMs), QEasingCurve::Linear, [self, panel] {
        // Another card may have been shown by this object while the old panel faded; only the
        // panel that began the fade may end it.
        if (!self || !panel || self->panel_ != panel)
            return;
        self->fading_ = false;
        // Closes only a card that really went dark; one made visible again before the end stays.
        if (panel->windowOpacity() < 0.05)
            self->dismiss();
    });
}

void ThumbnailController::setHoverLook(bool hovering, bool animated) {
    CardFade::setAlphas(this,
                        {{closeButton_, hovering ? 1.0 : 0.0},
                         {settingsButton_, hovering ? 1.0 : 0.0},
                         {sizeLabel_, hovering ? 0.0 : 1.0}},
                        animated, ms(kHoverMs));
}

void ThumbnailController::hoverChanged(bool hovering) {
    // The quick-edit content does not take part in hover looks or in fading.
    if (!panel_ || quickCanvas_)
        return;
    setHoverLook(hovering, true);
    if (hovering) {
        dropFadeTimer();
        // A card caught while fading comes back: the fade is stopped first, so the test below
        // finds no animation and sets full opacity.
        if (fading_) {
            panel_->stopAnimation();
            fading_ = false;
        }
        // An arrival or a snap back still running brings the opacity to 1 by itself and is left to
        // finish.
        if (!panel_->isAnimating())
            panel_->setWindowOpacity(1);
    } else if (!isSwiping() && !dragging_ && !(copyTextButton_ && !copyTextButton_->isEnabled())) {
        startFadeTimer();  // a swipe, a drag or a reading keeps the card
    }
}

// ---------------------------------------------------------------- swiping

void ThumbnailController::endSwipe() {
    // With no home stored, the next swipe event starts a fresh swipe, whatever its phase.
    swipeOffset_ = 0;
    swipeHome_.reset();
}

void ThumbnailController::swiped(double dx, SwipePhase phase) {
    if (!panel_ || quickCanvas_ || !AppSettings::thumbnailSwipeToClose(defaults()))
        return;
    const ThumbnailPlacement where = placement();
    // A movement that comes without a Began starts a swipe too. If the first event is already an
    // Ended, the offset is 0 and the card just settles back.
    if (phase == SwipePhase::Began || !swipeHome_) {
        // The resting frame is preferred to the panel's present place, which may be halfway
        // through a slide.
        swipeHome_ = restingFrame_ ? *restingFrame_ : GlobalSpace::fromQt(panel_->geometry());
        swipeOffset_ = 0;
        dropFadeTimer();
        panel_->stopAnimation();
        fading_ = false;
    }
    const Rect home = *swipeHome_;
    if (phase == SwipePhase::Ended || phase == SwipePhase::Cancelled) {
        // Judged by the full distance swiped, not by the damped one on screen, and the direction
        // must suit the side. A cancelled swipe is judged the same way as an ended one.
        const bool closes = std::abs(swipeOffset_) >= kSwipeCloseDistance && towardsClosingSide(where, swipeOffset_);
        if (closes) {
            // The flight ends one card width and 40 points from home: a card 300 wide swiped to
            // the left stops 340 points to the left of it.
            const double away = (swipeOffset_ > 0 ? 1 : -1) * (home.width() + 40);
            QPointer<ThumbnailController> self(this);
            QPointer<ThumbnailPanel> panel = panel_;
            panel_->animate(GlobalSpace::toQt(home.offsetBy(away, 0)), 0.0, ms(kFlyOutMs), QEasingCurve::InQuad,
                            [self, panel] {
                                if (self && panel && self->panel_ == panel)
                                    self->dismiss();
                            });
        } else {
            panel_->animate(GlobalSpace::toQt(home), 1.0, ms(kSnapBackMs), QEasingCurve::OutQuad);
            startFadeTimer();
        }
        endSwipe();
        return;
    }
    swipeOffset_ += dx;
    // A card at the right edge swiped 200 points to the left moves only 50, which shows that it
    // will not close that way.
    const double shown = awayFromClosingSides(where, swipeOffset_) ? swipeOffset_ * 0.25 : swipeOffset_;
    panel_->stopAnimation();
    panel_->setGeometry(GlobalSpace::toQt(home.offsetBy(roundHalfAway(shown), 0)));
    // Fades with distance but stays at 0.35 or more. For a card 300 wide, 105 points give 1 - 105
    // / 420 = 0.75, and the floor is reached at 273 points.
    panel_->setWindowOpacity(std::max(1 - std::abs(shown) / (1.4 * home.width()), 0.35));
}

// ---------------------------------------------------------------- placing and closing

void ThumbnailController::place(const Rect& frame, bool animated) {
    if (!panel_ || quickCanvas_)
        return;  // quick edit stays where it opened
    // Compared before the new frame is stored, or it would always be the same.
    const bool same = restingFrame_ && *restingFrame_ == frame;
    restingFrame_ = frame;
    if (swipeHome_) {
        swipeHome_ = frame;  // the swipe springs back to the new place
        return;
    }
    // Nothing to do, and an arrival still sliding to this frame is not cut short.
    if (same)
        return;
    // A fade under way keeps running: the move then happens at once.
    if (animated && !fading_)
        panel_->animate(GlobalSpace::toQt(frame), std::nullopt, ms(kPlaceMs), QEasingCurve::OutQuad);
    else
        panel_->setGeometry(GlobalSpace::toQt(frame));
}

void ThumbnailController::dismiss() {
    if (dragging_)
        drag::cancel();  // the drag ends with the card; beginDrag() finds it closed
    // Both are taken before the fields are cleared, for the report at the end. A preview card
    // reports its closing without a shot.
    const bool wasShown = panel_ != nullptr;
    const std::optional<CapturedShot> reported = preview_ ? std::nullopt : shot_;
    dropFadeTimer();
    escapeHold_.release();
    if (ThumbnailPanel* panel = panel_) {
        // Cleared before the panel is touched, so anything called from here on finds no card.
        panel_ = nullptr;
        panel->stopAnimation();
        panel->orderOut();
        panel->deleteLater();  // takes its views; a click on one may be running now
    }
    // Kept for showLastClosed(), and so that attach() can still add the results of a save that
    // ends after the card closed. Closing with no shot leaves the earlier one in place.
    if (!preview_ && shot_)
        lastClosed_ = shot_;
    shot_.reset();
    // These point into the content that goes with the panel.
    copyTextButton_ = nullptr;
    closeButton_ = nullptr;
    settingsButton_ = nullptr;
    sizeLabel_ = nullptr;
    headerTitleField_ = nullptr;
    previewImage_ = nullptr;
    endSwipe();
    fading_ = false;
    restingFrame_.reset();
    dropQuickCanvas();
    quickSource_.reset();
    quickMarks_ = CardMarks();
    quickToolButtons_.clear();
    quickUndoButton_ = nullptr;
    showsEdit_ = false;
    // Comes last, when this card is already empty, so the stack can use it again at once. A call
    // with no panel up, such as the one at the start of show(), reports nothing.
    if (wasShown && stack_)
        stack_->cardClosed(this, reported);
}

void ThumbnailController::closeAction() {
    dismiss();
}

void ThumbnailController::settingsAction() {
    if (env_.openSettings)
        env_.openSettings();
    // In a stack, opening the settings closes the whole column, not just this card.
    if (stack_)
        stack_->dismiss();
    else
        dismiss();
}

// A card still on screen is brought forward with its full time again; otherwise the last closed
// shot is shown anew. False means there is nothing to bring back.
bool ThumbnailController::showLastClosed() {
    if (panel_ && panel_->isVisible()) {
        panel_->orderFront();
        startFadeTimer();
        return true;
    }
    if (!lastClosed_)
        return false;
    show(asReopened(*lastClosed_), true);
    return true;
}

CapturedShot ThumbnailController::asReopened(CapturedShot shot) {
    // Left set, show() would call the shot saved and saveAction() would wait for a file instead of
    // saving.
    shot.savePending = false;  // its save, if any, has long ended
    return shot;
}

// Takes the results of a shot's save, matched by its id; an id that matches nothing held here
// changes nothing. Whether the card must withdraw its claim is decided first, because
// takeResults() clears the savePending it depends on.
void ThumbnailController::attach(uint64_t shotID, std::optional<int64_t> historyID, std::optional<QString> savedPath,
                                 std::optional<QString> appName, bool saveFailed) {
    // The card said "saved" ahead of the save; once it failed, it must not.
    const bool unsay = saveFailed && !savedPath && shot_ && shot_->id == shotID && shot_->savePending &&
                       !shot_->savedPath && !showsEdit_ && !quickCanvas_;
    // The request survives dismiss(), since saveAction() closes the card right after making it. It
    // is dropped even when the save failed, and then no file is shown.
    if (revealWhenSaved_ == shotID) {
        revealWhenSaved_.reset();
        if (savedPath)
            revealFile(*savedPath);
    }
    if (!shot_ && lastClosed_ && lastClosed_->id == shotID)
        takeResults(*lastClosed_, historyID, savedPath, appName);
    if (shot_ && shot_->id == shotID)  // an edited picture is not the saved file
        takeResults(*shot_, historyID, showsEdit_ ? std::nullopt : savedPath, appName);
    // This shot takes the saved path even while showsEdit_ keeps it from shot_.
    if (quickSource_ && quickSource_->id == shotID)
        takeResults(*quickSource_, historyID, savedPath, appName);
    // After the merge, so that the new title and button are built from a shot no longer marked as
    // saved.
    if (unsay)
        rebuildContent();
}

// Replaces the content inside the same panel, so the card neither closes nor slides in again.
void ThumbnailController::rebuildContent() {
    if (!panel_ || !shot_)
        return;
    const bool saved = shot_->savedPath.has_value() || shot_->savePending;
    const QString title = GrabWords::copied(shot_->method, saved);
    const Size size = cardSize(title, shot_->image.width(), shot_->image.height());
    // The old content and its hover state are read before it is replaced: new views start in the
    // look without hover, and a pointer already resting there may send no event.
    QWidget* old = panel_->contentView();
    const bool hovering = old && old->underMouse();
    // Another height (the title may take another line): the panel takes its
    // new size before the content fills it, keeps its corner, and the
    // column closes up.
    const bool resized = !restingFrame_ || restingFrame_->size != size;
    if (resized) {
        // Puts the card in its corner for now; in a stack, the layout() call at the end moves it
        // to its place in the column.
        restingFrame_ = cornerFrame(size, shot_->target.visibleFrame, placement());
        panel_->stopAnimation();
        panel_->setGeometry(GlobalSpace::toQt(*restingFrame_));
    }
    panel_->setAccessibleName(title);
    panel_->setContentView(buildContent(size, shot_->image, title, saved, preview_));
    if (old) {
        old->hide();
        old->deleteLater();  // its views may be handling the event that got us here
    }
    setHoverLook(hovering, false);
    if (resized && stack_)
        stack_->layout(true);
}

// ---------------------------------------------------------------- previews and checks

ThumbnailContainerView* ThumbnailController::previewView(const QImage& image, bool hovering, CaptureMethod method,
                                                         bool saved) {
    // Builds content outside a panel, with all four buttons whatever actions are set. The
    // controller's view fields then point into the returned view, so this suits a controller with
    // no card of its own on screen.
    const QString title = GrabWords::copied(method, saved);
    ThumbnailContainerView* view =
        buildContent(cardSize(title, image.width(), image.height()), image, title, saved, true);
    setHoverLook(hovering, false);
    return view;
}

std::map<QString, Rect> ThumbnailController::buttonsForCheck() const {
    std::map<QString, Rect> out;
    // Keyed by the title shown now; two buttons with one title would leave a single entry. The
    // frames are turned from Qt's screen coordinates into the cards' global space.
    for (ThumbnailActionButton* b : actionButtons())
        out[b->title()] = GlobalSpace::fromQt(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()));
    return out;
}

// Makes a shot from a drawn picture, as if it had been grabbed on the given screen. Gives nothing
// without a screen, its details, a picture or its PNG.
std::optional<CapturedShot> ThumbnailController::sampleShot(QScreen* screen) {
    if (!screen)
        return std::nullopt;
    const auto info = screens::info(screen);
    if (!info)
        return std::nullopt;
    QImage picture(960, 600, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return std::nullopt;
    {
        // The block ends the painter before the picture is encoded and copied below.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // A gradient at -35 degrees (y up) across the picture.
        const double a = -35.0 * M_PI / 180.0;
        // Qt's y runs down, hence the minus before the sine. d comes to about (393, 275), so the
        // gradient runs from (87, 25) near the top left to (873, 575) near the bottom right.
        const QPointF c(480, 300), d(std::cos(a) * 480, -std::sin(a) * 480);
        QLinearGradient g(c - d, c + d);
        g.setColorAt(0, QColor::fromRgbF(0.42f, 0.62f, 0.95f));
        g.setColorAt(1, QColor::fromRgbF(0.62f, 0.45f, 0.92f));
        p.fillRect(picture.rect(), g);
        p.drawImage(QRectF(480 - 110, 300 - 110, 220, 220), AppMark::iconImage());
    }
    const auto png = ImageWriter::pngData(picture);
    if (!png)
        return std::nullopt;
    CapturedShot shot;
    shot.id = CapturedShot::nextID();
    shot.image = picture;
    // With its bytes ready, dragging the sample out needs no encoding.
    shot.png = PngData::ready(*png);
    shot.date = QDateTime::currentDateTime();
    shot.target.displayID = info->displayID.value_or(0);
    shot.target.globalRect = info->frame;
    shot.target.localRect = Rect(0, 0, info->frame.width(), info->frame.height());
    // The pixel size is the drawn picture's, while the rectangles around it are the whole
    // screen's; the card is placed by visibleFrame.
    shot.target.pixelWidth = picture.width();
    shot.target.pixelHeight = picture.height();
    shot.target.scale = info->scale;
    shot.target.screenFrame = info->frame;
    shot.target.visibleFrame = info->visibleFrame;
    shot.method = CaptureMethod::Area;
    return shot;
}

} // namespace tw
