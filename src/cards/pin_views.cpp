/*
 * Shows one pin and handles what the user does with it. The panel is the window and holds zoom and
 * opacity; in it a root view keeps a strip along the left and top for the close button, and the
 * content view fills the rest with a picture or a text view. Mouse, wheel, gesture and menu input
 * reaches the content view, which passes changes to the panel, and the panel tells the content to
 * repaint. Where the window cannot be translucent, a mask cuts its outline and a veil over the
 * content stands in for fading. Huge pictures are scaled on a pool thread and handed back to the
 * GUI thread.
 */
#include "cards/pin_views.h"

#include "cards/banner_views.h"
#include "cards/global_space.h"
#include "cards/pin_manager.h"
#include "core/clipboard.h"
#include "media/raster.h"
#include "platform/appearance.h"
#include "platform/appearance_widgets.h"
#include "system/async.h"
#include "system/motion.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <utility>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tw {

namespace {

QPainterPath roundedPath(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// The ground of a pin in the view's look: the window colour under pictures,
// the frosted panel colour under text (opaque when nothing composites).
QColor groundColor(const PinContentView* view, bool translucentWindow) {
    const Look look = Appearance::effectiveLook(view);
    if (view->opaqueGround())
        return Appearance::color(ColorRole::WindowBackground, look);
    QColor c = Appearance::color(ColorRole::PanelBackground, look);
    if (!translucentWindow)
        c.setAlphaF(1);
    return c;
}

// Lies over the content: the hairline border and, when the window cannot be
// see-through, the ground laid over the content as far as the pin is faded.
class PinFrameOverlay : public QWidget {
public:
    explicit PinFrameOverlay(PinContentView* content) : QWidget(content), content_(content) {
        // The overlay covers the whole content, so without this it would take the presses meant
        // for the picture or text below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double r = PinContentView::kCornerRadius;
        PinPanel* panel = content_->pinPanel();
        const bool translucent = panel && panel->isTranslucent();
        if (panel && !translucent && panel->alphaValue() < 1) {
            // At an opacity of 0.3 the ground is laid over the content at 0.7, which looks like
            // fading towards the ground although the window itself stays opaque.
            const double veil = 1 - std::clamp(panel->alphaValue(), 0.0, 1.0);
            QColor ground = groundColor(content_, false);
            ground.setAlphaF(float(veil));
            p.fillPath(roundedPath(QRectF(rect()), r), ground);
        }
        p.setPen(QPen(Appearance::color(ColorRole::Separator, Appearance::effectiveLook(this)), 0.5));
        p.setBrush(Qt::NoBrush);
        // Inset by half the pen's width, with the radius reduced to match, so the stroke is not
        // clipped at the view's edge.
        p.drawPath(roundedPath(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), r - 0.25));
    }

private:
    PinContentView* content_;
};

} // namespace

// ---------------------------------------------------------------- look

QFont PinLook::textFont() {
    return systemFont(13, QFont::Normal);
}

// Rounded to the nearest whole number: 0.847 reads as 85%.
QString PinLook::percent(double fraction) {
    return QString::number(std::lround(fraction * 100)) + QLatin1Char('%');
}

// ---------------------------------------------------------------- panel

PinPanel::PinPanel(Size naturalSize, PinTiming timing)
    : FloatingPanel(PanelStyle{PanelKind::Utility, true, 0, true}),
      natural_(naturalSize),
      timing_(std::move(timing)),
      createdAt_(std::chrono::steady_clock::now()) {
    // The callback captures this panel, which is why the destructor takes it back.
    withdrawal_ = OwnPanels::addWithdrawal([this] { return withdrawControls(); }, this);
}

PinPanel::~PinPanel() {
    OwnPanels::removeWithdrawal(withdrawal_);
}

QRegion PinPanel::withdrawControls() {
    if (!isVisible())
        return {};
    // Visibility has to be read before each control is withdrawn, since withdrawing hides it. The
    // withdrawal itself runs either way, to stop a running animation as well.
    bool shown = false;
    if (auto* root = qobject_cast<PinRootView*>(contentView())) {
        shown = root->closeButton() && root->closeButton()->isVisible();
        root->withdrawClose();
    }
    if (PinContentView* content = pinContent()) {
        shown = shown || (content->readout() && content->readout()->isVisible());
        content->dropReadout();
    }
    // With the close button hidden, a masked window must also lose the button's disc from its
    // outline.
    updateShape();
    // Painted now, not at the next turn of the event loop: the grab follows.
    repaint();
    if (!shown)
        return {};
    // The answer is the whole panel's rectangle in device pixels: at a ratio of 1.5, a panel at x
    // = 100 that is 200 wide gives 150 and 300. When no control was showing, the region is empty.
    const qreal ratio = devicePixelRatioF();
    return QRect(QPoint(qRound(x() * ratio), qRound(y() * ratio)), size() * ratio);
}

// Without a callback nothing happens: the panel does not close itself but leaves that to its
// owner.
void PinPanel::requestClose() {
    if (onClose) {
        auto run = onClose;  // closing may drop the panel's callbacks
        run();
    }
}

Rect PinPanel::frame() const {
    return GlobalSpace::fromQt(geometry());
}

// The conversion rounds to whole units, so frame() can differ by a fraction from what was set.
void PinPanel::setFrame(const Rect& frame) {
    setGeometry(GlobalSpace::toQt(frame));
}

// Resizes around the centre of the content. The size comes from the natural size and not from the
// present one, so repeated zooming does not pile up rounding errors. For natural 200 by 100
// centred at (500, 400), a zoom of 1.5 gives 300 by 150, with the content's left edge at 350 and
// its bottom at 325.
void PinPanel::setZoom(double z) {
    if (natural_.width <= 0)
        return;
    const double clamped = PinManager::clampZoom(natural_, z);
    const Size size = PinManager::zoomedSize(natural_, clamped);
    // The centre of the content: the frame less the strip along the left and top.
    const Rect f = frame();
    const double cx = f.minX() + kMargin + (f.width() - kMargin) / 2;
    // In y-up space the margin lies above the content, so the bottom edge needs no correction,
    // unlike the left one.
    const double cy = f.minY() + (f.height() - kMargin) / 2;
    zoom_ = clamped;
    setFrame(Rect(std::round(cx - size.width / 2 - kMargin), std::round(cy - size.height / 2), size.width + kMargin,
                  size.height + kMargin));
}

void PinPanel::setAlphaValue(double alpha) {
    // Stored before the content is told, because the overlay reads it back when it paints its
    // veil. The value is not limited here, since the fade-in has to start at 0; setOpacity sets
    // the lower bound for the user.
    alpha_ = alpha;
    if (isTranslucent())
        setWindowOpacity(alpha);
    if (PinContentView* content = pinContent())
        content->alphaChanged();
}

void PinPanel::fadeIn(int ms) {
    // With no time to fade in or with reduced motion the pin is at full opacity at once; it must
    // not be left at the 0 the manager gave it.
    if (ms <= 0 || reducesMotion()) {
        setAlphaValue(1);
        return;
    }
    setAlphaValue(0);
    auto* a = new QPropertyAnimation(this, "alphaValue", this);
    a->setDuration(ms);
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// Accepts a content view set directly as well as one inside a root view. The result is null before
// a content view is set, so callers check it.
PinContentView* PinPanel::pinContent() const {
    QWidget* view = contentView();
    if (auto* root = qobject_cast<PinRootView*>(view))
        return root->content();
    return qobject_cast<PinContentView*>(view);
}

bool PinPanel::performKeyEquivalent(QKeyEvent* event) {
    // Ctrl alone or with Shift; any other modifier (the keypad's too) is another key.
    if ((event->modifiers() & ~Qt::ShiftModifier) != Qt::ControlModifier)
        return false;
    PinContentView* content = pinContent();
    const int key = event->key();
    // Qt's codes for printable ASCII keys equal the characters, which the switch relies on.
    // Function and arrow keys have far larger codes and are turned away before they are made into
    // a QChar.
    if (!content || key < 0x20 || key >= 0x7f)
        return false;
    switch (QChar(key).toLower().unicode()) {
    case 'c': content->copy(); break;
    case 'w': requestClose(); break;
    case '0': setZoom(1); break;
    case '=':
    // Both characters count, as on many keyboards plus is Shift with the equals key. Zooming in
    // multiplies and zooming out divides by the same step, so one of each returns to the old zoom
    // unless a limit was hit.
    case '+': setZoom(zoom_ * kZoomStep); break;
    case '-': setZoom(zoom_ / kZoomStep); break;
    default: return false;
    }
    return true;
}

void PinPanel::keyPressEvent(QKeyEvent* e) {
    // Shortcuts come first, then Escape; other keys go on to the base class.
    if (performKeyEquivalent(e)) {
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        requestClose();
        e->accept();
        return;
    }
    FloatingPanel::keyPressEvent(e);
}

void PinPanel::resizeEvent(QResizeEvent* e) {
    FloatingPanel::resizeEvent(e);
    updateShape();
}

int PinPanel::ms(int base) const {
    // A base of 120 with a time scale of 0.5 gives 60 milliseconds; a scale of 0 gives 0, which
    // fadeIn takes as no animation.
    return int(std::lround(base * timing_.timeScale));
}

bool PinPanel::reducesMotion() const {
    return timing_.reduceMotion ? timing_.reduceMotion() : Motion::reduce();
}

// Cuts an opaque window to the rounded content plus the close button's disc. It has to run again
// whenever the size changes or the button appears or goes; a translucent window needs no mask.
void PinPanel::updateShape() {
    if (isTranslucent())
        return;
    const int m = int(kMargin);
    QRegion shape = roundedRegion(QSize(width() - m, height() - m), PinContentView::kCornerRadius).translated(m, m);
    // Asks whether the button is hidden rather than whether it is visible, as a child of a window
    // not yet shown is never visible.
    if (auto* root = qobject_cast<PinRootView*>(contentView()))
        if (PinCloseButton* b = root->closeButton(); b && !b->isHidden())
            shape += QRegion(b->geometry(), QRegion::Ellipse);
    setMask(shape);
}

// ---------------------------------------------------------------- text view

PinTextView::PinTextView(const QString& text, PinContentView* content) : QTextEdit(content), content_(content) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The panel keeps the keys: Ctrl+C copies the whole text, Escape closes.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Margin, insets and font must stay the same as in PinManager::textPinSize. If they differ,
    // the lines break elsewhere than measured and the end of the text can be cut off, since this
    // view does not scroll.
    document()->setDocumentMargin(0);
    setViewportMargins(kInsetX, kInsetY, kInsetX, kInsetY);
    setFont(PinLook::textFont());
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setPlainText(text);
    // Mouse and wheel events over the text arrive at the viewport and not at the text edit, so
    // they are caught there.
    viewport()->installEventFilter(this);
    // A selection dragged past the edge must not scroll the text either.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        // Setting the bar back emits the signal once more, now with 0, and the chain ends there.
        if (v != 0)
            verticalScrollBar()->setValue(0);
    });
    paintsWithAppearance(this, [](QWidget* w) { static_cast<PinTextView*>(w)->applyLook(); });
}

void PinTextView::applyLook() {
    QPalette p = palette();
    const Look look = Appearance::effectiveLook(this);
    // Base and window colours are transparent so that the ground painted by the content view shows
    // through.
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Window, Qt::transparent);
    p.setColor(QPalette::Text, Appearance::color(ColorRole::Label, look));
    setPalette(p);
}

// Gives the text the same gestures as a picture. Returning true keeps the event from the text
// edit: the wheel changes the opacity instead of scrolling, and a double click closes the pin
// instead of selecting a word.
bool PinTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != viewport() || !content_)
        return QTextEdit::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        content_->wheel(static_cast<QWheelEvent*>(event));
        return true;
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            content_->closePin();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) {
            content_->closePin();
            return true;
        }
        // A click gives the pin the keys, as a click on its picture does.
        if (!window()->isActiveWindow())
            window()->activateWindow();
        // The press goes on to the text edit, where it begins a selection.
        break;
    case QEvent::ContextMenu:
        content_->popUpMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    default:
        break;
    }
    return QTextEdit::eventFilter(watched, event);
}

// ---------------------------------------------------------------- readout

PinReadout::PinReadout(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setObjectName(QString::fromLatin1(PinLook::kReadoutID));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The pill takes the label's width plus 20, but at least kMinWidth: a label of 31.4 counts as
    // 32 and asks for 52.
    const double label = std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(text));
    resize(std::max(int(label) + 20, kMinWidth), kHeight);
}

QFont PinReadout::labelFont() {
    return systemFont(13, QFont::DemiBold);
}

void PinReadout::setAlpha(double alpha) {
    alpha_ = alpha;
    update();
}

void PinReadout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(alpha_);
    // A radius of half the height makes the ends full half circles.
    p.fillPath(roundedPath(QRectF(rect()), kHeight / 2.0), QColor(0, 0, 0, 153));
    p.setFont(labelFont());
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text_);
}

// ---------------------------------------------------------------- menu

QMenu* PinMenuTarget::buildMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    PinContentView* v = view;
    PinPanel* panel = v ? v->pinPanel() : nullptr;

    const bool picture = v && !v->pinnedImage().isNull();
    QAction* copy = menu->addAction(picture ? QStringLiteral("Copy Image") : QStringLiteral("Copy Text"));
    // The shortcuts in this menu name keys that the panel answers itself in performKeyEquivalent,
    // so a change to one needs a change to the other.
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(copy, &QAction::triggered, this, &PinMenuTarget::copyAction);
    menu->addSeparator();

    QMenu* opacity = menu->addMenu(QStringLiteral("Opacity"));
    const double alpha = panel ? panel->alphaValue() : (v && v->window() ? v->window()->windowOpacity() : 1.0);
    for (double level : PinLook::kOpacityLevels) {
        QAction* item = opacity->addAction(PinLook::percent(level));
        item->setData(level);
        item->setCheckable(true);
        // The opacity can lie between the levels after a wheel turn, so the nearest is ticked
        // within a tolerance: 0.5 is ticked at 0.52 but not at 0.54.
        item->setChecked(std::abs(alpha - level) < 0.03);
        connect(item, &QAction::triggered, this, [this, item] { opacityAction(item); });
    }

    // The tolerance passes over the tiny remainder that zooming in and out again can leave.
    if (panel && std::abs(panel->zoom() - 1) > 0.001) {
        QAction* actual = menu->addAction(QStringLiteral("Actual Size"));
        actual->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
        connect(actual, &QAction::triggered, this, &PinMenuTarget::actualSizeAction);
    }
    menu->addSeparator();

    QAction* close = menu->addAction(QStringLiteral("Close"));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(close, &QAction::triggered, this, &PinMenuTarget::closePinAction);
    return menu;
}

void PinMenuTarget::copyAction() {
    if (view)
        view->copy();
}

void PinMenuTarget::opacityAction(QAction* item) {
    // The level travels in the action's data; an action without a number there changes nothing.
    bool ok = false;
    const double level = item ? item->data().toDouble(&ok) : 0;
    if (view && ok)
        view->setOpacity(level);
}

void PinMenuTarget::actualSizeAction() {
    if (PinPanel* panel = view ? view->pinPanel() : nullptr)
        panel->setZoom(1);
}

void PinMenuTarget::closePinAction() {
    if (view)
        view->closePin();
}

// ---------------------------------------------------------------- content

PinContentView::PinContentView(QWidget* parent) : QWidget(parent) {
    // Made first and kept for the view's whole life, as applyFrameLook, alphaChanged and
    // resizeEvent use it without a check.
    frameOverlay_ = new PinFrameOverlay(this);
    connect(&Appearance::instance(), &Appearance::changed, this, [this] {
        update();
        frameOverlay_->update();
    });
}

PinContentView::~PinContentView() {
    // A huge pin's picture is given back on a pool thread.
    raster::releaseAway(std::move(image_));
    raster::releaseAway(std::move(reduced_));
}

void PinContentView::setPicture(const QImage& picture) {
    image_ = picture;
    // What was derived from the old picture goes. The requested size is cleared too, or scaleLater
    // would take a request for the new picture at the same size as already under way.
    reduced_ = QImage();
    scaled_ = QImage();
    scaling_ = QSize();
    applyFrameLook(true);
    setAccessibleName(QStringLiteral("Pinned grab"));
}

void PinContentView::scaleLater(QSize size) {
    // Repaints keep asking while the work runs; one request for a size is enough.
    if (scaling_ == size) return;
    scaling_ = size;
    // Drawn for the screen only: on the previews' pool.
    QPointer<PinContentView> self(this);
    // The job holds its own QImage copies, which share the pixels, so the view may change or go
    // meanwhile. The weak pointer is looked at only back on the GUI thread.
    startPreview([self, picture = image_, reduced = reduced_, size] {
        // Shrunk on this thread alone: Qt's scaling of a huge picture would
        // queue the pin's first paint behind its rows on Qt's pool.
        const int longer = std::max(picture.width(), picture.height());
        // The factor is rounded up: a side 2.1 times the limit is shrunk by 3, where 2 would leave
        // it above the limit. A reduced picture from an earlier job is used again, which spares
        // later sizes this step.
        const QImage from =
            reduced.isNull() ? raster::shrunkBy(picture, (longer + kDrawnFromAtMost - 1) / kDrawnFromAtMost) : reduced;
        QImage scaled = from.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        onMain([self, picture, from, size, scaled = std::move(scaled)] {
            // A result for a picture that has been replaced in the meantime is dropped.
            if (!self || self->image_.cacheKey() != picture.cacheKey()) return;
            // Kept even when the size is out of date, because it does not depend on the size and
            // the next job can start from it.
            self->reduced_ = from;
            if (self->scaling_ != size) return;  // the view has another size by now
            self->scaled_ = scaled;
            self->update();
        });
    });
}

void PinContentView::applyFrameLook(bool opaqueGround) {
    opaqueGround_ = opaqueGround;
    update();
    frameOverlay_->update();
}

void PinContentView::addGestureAndHover() {
    gestures_ = true;
    menuTarget()->view = this;
}

void PinContentView::setText(const QString& text) {
    text_ = text;
    applyFrameLook(false);
    // A second call replaces the text view. The new one gets its geometry by hand, as no resize
    // event need follow, and must be shown explicitly in case the parent is already visible.
    delete textView_;
    textView_ = new PinTextView(text, this);
    textView_->setGeometry(rect());
    textView_->show();
    // A new child lies on top of its siblings, so the border is raised over the text and then the
    // readout over the border.
    frameOverlay_->raise();
    if (readout_)
        readout_->raise();
    addGestureAndHover();
}

PinPanel* PinContentView::pinPanel() const {
    return qobject_cast<PinPanel*>(window());
}

int PinContentView::ms(int base) const {
    PinPanel* panel = pinPanel();
    return panel ? panel->ms(base) : base;
}

void PinContentView::alphaChanged() {
    frameOverlay_->update();
}

void PinContentView::setOpacity(double alpha) {
    PinPanel* panel = pinPanel();
    if (!panel)
        return;
    // The lower bound keeps a pin from being faded until nobody can find it. The readout below
    // shows the value that took effect, not the one asked for.
    panel->setAlphaValue(std::clamp(alpha, PinPanel::kMinAlpha, 1.0));
    showReadout(PinLook::percent(panel->alphaValue()));
}

void PinContentView::dropReadoutTimer() {
    delete readoutHide_;
    readoutHide_ = nullptr;
}

// Each change brings a new pill, since its width depends on the text, and restarts the waiting
// time. Deleting the old pill also ends its fade, which is its child.
void PinContentView::showReadout(const QString& text) {
    dropReadoutTimer();
    delete readout_;
    readout_ = new PinReadout(text, this);
    placeReadout();
    readout_->show();
    readout_->raise();

    readoutHide_ = new QTimer(this);
    readoutHide_->setSingleShot(true);
    QPointer<PinReadout> pill = readout_;
    connect(readoutHide_, &QTimer::timeout, this, [this, pill] {
        if (!pill)
            return;
        auto* fade = new QPropertyAnimation(pill, "alpha", pill);
        // At least 1 millisecond even with a time scale of 0, so the pill still goes through the
        // animation whose end removes it.
        fade->setDuration(std::max(ms(kReadoutFadeMs), 1));
        fade->setStartValue(pill->alpha());
        fade->setEndValue(0.0);
        // The pill is a child of this view: while it lives, so does the view.
        connect(fade, &QAbstractAnimation::finished, pill, [this, pill] {
            // The member is cleared only if it still points to this pill, not to one that has
            // replaced it.
            if (readout_ == pill)
                readout_ = nullptr;
            pill->deleteLater();
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    });
    readoutHide_->start(std::max(ms(kReadoutMs), 1));
}

// Takes the pill off at once, without a fade, because withdrawControls needs it gone before it
// repaints.
void PinContentView::dropReadout() {
    dropReadoutTimer();
    if (PinReadout* pill = std::exchange(readout_, nullptr)) {
        pill->hide();
        pill->deleteLater();
    }
}

void PinContentView::placeReadout() {
    if (!readout_)
        return;
    readout_->move(int(std::lround((width() - readout_->width()) / 2.0)),
                   int(std::lround((height() - PinReadout::kHeight) / 2.0)));
}

void PinContentView::closePin() {
    if (PinPanel* panel = pinPanel())
        panel->requestClose();
}

void PinContentView::copy() {
    // The picture is copied in its own pixels, whatever the zoom or opacity of the pin.
    if (!image_.isNull()) {
        Clipboard::writePNG(image_);  // encoded off the GUI thread
        return;
    }
    if (text_)
        Clipboard::write(*text_);
}

PinMenuTarget* PinContentView::menuTarget() {
    if (!menuTarget_)
        menuTarget_ = new PinMenuTarget(this);
    return menuTarget_;
}

QMenu* PinContentView::menuForEvent(QWidget* parent) {
    return menuTarget()->buildMenu(parent);
}

void PinContentView::popUpMenu(const QPoint& globalPos) {
    if (!gestures_)
        return;
    // The menu may close the pin; nothing here is touched after it ran.
    std::unique_ptr<QMenu> menu(menuForEvent());
    // This blocks in an event loop of its own until the menu closes; the unique_ptr then frees the
    // menu.
    menu->exec(globalPos);
}

bool PinContentView::event(QEvent* e) {
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        PinPanel* panel = pinPanel();
        if (g->gestureType() == Qt::ZoomNativeGesture && panel) {
            // The gesture reports the change since its last event: 0.05 makes the pin 1.05 times
            // as large. setZoom keeps the product within its limits.
            panel->setZoom(panel->zoom() * (1 + g->value()));
            return true;
        }
    }
    return QWidget::event(e);
}

// Paints the ground, then the picture from a copy kept at exactly the device pixels needed, so an
// ordinary repaint scales nothing. A picture of up to kDrawnFromAtMost is scaled here when the
// size changes; a larger one is left to scaleLater.
void PinContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    PinPanel* panel = pinPanel();
    const QPainterPath path = roundedPath(QRectF(rect()), kCornerRadius);
    p.fillPath(path, groundColor(this, panel && panel->isTranslucent()));
    if (image_.isNull())
        return;
    // The picture scaled proportionally into the view, centred.
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    if (fitted.isEmpty())
        return;
    const double dpr = devicePixelRatioF();
    // For a picture fitted to 240 by 150 points at a ratio of 1.5 this is 360 by 225. Very thin
    // pictures keep at least one pixel, as an empty size would give no image.
    const QSize want(std::max(1, int(std::lround(fitted.width() * dpr))),
                     std::max(1, int(std::lround(fitted.height() * dpr))));
    const bool huge = std::max(image_.width(), image_.height()) > kDrawnFromAtMost;
    if (scaled_.size() != want && !huge)
        scaled_ = image_.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    if (scaled_.size() != want) {
        scaleLater(want);
        // Meanwhile the last size stretched, else only the ground: even a
        // fast drawing of the whole picture reads hundreds of megabytes.
        if (scaled_.isNull()) return;
        // The clip keeps the picture's corners inside the rounded ground.
        p.setClipPath(path);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, scaled_);
        return;
    }
    p.setClipPath(path);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, scaled_);
}

void PinContentView::resizeEvent(QResizeEvent*) {
    // There is no layout, so the overlay, the text and the readout are fitted by hand here.
    frameOverlay_->setGeometry(rect());
    if (textView_)
        textView_->setGeometry(rect());
    placeReadout();
}

void PinContentView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton) {
        closePin();
        return;
    }
    if (e->button() == Qt::LeftButton) {
        // A click gives the pin the keys; dragging its background moves it.
        if (!window()->isActiveWindow())
            window()->activateWindow();
        dragFrom_ = e->globalPosition().toPoint();
        return;
    }
    QWidget::mousePressEvent(e);
}

void PinContentView::mouseMoveEvent(QMouseEvent* e) {
    if (!dragFrom_ || !(e->buttons() & Qt::LeftButton) || !pinPanel()) {
        QWidget::mouseMoveEvent(e);
        return;
    }
    const QPoint now = e->globalPosition().toPoint();
    // Moves by the distance since the last event: from 100 to 108 shifts the window by 8. Global
    // positions are used because local ones change as the window follows the pointer.
    window()->move(window()->pos() + (now - *dragFrom_));
    dragFrom_ = now;
}

void PinContentView::mouseReleaseEvent(QMouseEvent* e) {
    dragFrom_.reset();
    QWidget::mouseReleaseEvent(e);
}

void PinContentView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (gestures_ && e->button() == Qt::LeftButton) {
        closePin();
        return;
    }
    QWidget::mouseDoubleClickEvent(e);
}

void PinContentView::wheelEvent(QWheelEvent* e) {
    // Shares its code with the text view's event filter, so the wheel does the same over a text as
    // over a picture.
    wheel(e);
}

void PinContentView::wheel(QWheelEvent* e) {
    PinPanel* panel = pinPanel();
    if (!panel) {
        e->ignore();
        return;
    }
    // Trackpads give pixel deltas, a step per point; a wheel gives notches.
    const bool precise = !e->pixelDelta().isNull();
    const QPointF d = precise ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta());
    double v = d.y();
    if (std::abs(v) < 0.001)
        v = d.x();
    // Trackpad deltas count by their size, while a wheel event moves one fixed step in its
    // direction however large it is. A zero delta changes nothing and brings up no readout.
    if (v != 0)
        setOpacity(panel->alphaValue() + (precise ? v * kPreciseFactor : (v > 0 ? kWheelStep : -kWheelStep)));
    e->accept();
}

void PinContentView::contextMenuEvent(QContextMenuEvent* e) {
    if (!gestures_) {
        QWidget::contextMenuEvent(e);
        return;
    }
    popUpMenu(e->globalPos());
}

// ---------------------------------------------------------------- close button

PinCloseButton::PinCloseButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QString::fromLatin1(PinLook::kCloseID));
    setToolTip(QStringLiteral("Close"));
    setAccessibleName(QStringLiteral("Close"));
    // A click on the button must not take the keys from the panel, which handles the shortcuts.
    setFocusPolicy(Qt::NoFocus);
    resize(kSide, kSide);
}

void PinCloseButton::setAlpha(double alpha) {
    alpha_ = alpha;
    update();
}

void PinCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(alpha_);
    const QRectF disc = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    p.setPen(QPen(QColor(255, 255, 255, 77), 0.5));  // white at 30 %
    p.setBrush(QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.9f));
    p.drawEllipse(disc);
    // The cross of a bold 9-point mark.
    p.setPen(QPen(Qt::white, 1.7, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = disc.center();
    const double k = 3.2;
    p.drawLine(c + QPointF(-k, -k), c + QPointF(k, k));
    p.drawLine(c + QPointF(-k, k), c + QPointF(k, -k));
}

// ---------------------------------------------------------------- root

PinRootView::PinRootView(PinContentView* content, QWidget* parent) : QWidget(parent), content_(content) {
    content_->setParent(this);
    // Changing the parent hides a widget, so the content has to be shown again.
    content_->show();
}

void PinRootView::resizeEvent(QResizeEvent*) {
    const int m = int(PinPanel::kMargin);
    // The strip left free holds the part of the close button that juts out over the content's
    // corner. The lower bound of 0 covers a window smaller than the margin.
    content_->setGeometry(m, m, std::max(width() - m, 0), std::max(height() - m, 0));
}

PinCloseButton* PinRootView::makeCloseButton() {
    auto* b = new PinCloseButton(this);
    b->move(0, 0);  // its centre is the content's top-left corner
    connect(b, &QAbstractButton::clicked, content_, &PinContentView::closePin);
    closeButton_ = b;
    return b;
}

// Fades the button in or out as the pointer comes and goes, creating it on the first show. The
// wanted state is noted first, because the end of a fade consults it.
void PinRootView::showClose(bool show, bool animated) {
    hovering_ = show;
    PinCloseButton* b = closeButton_;
    if (show) {
        if (!b)
            b = makeCloseButton();
        b->show();
        b->raise();
    } else if (!b) {
        return;
    }
    if (closeAnim_)
        closeAnim_->stop();
    auto* panel = qobject_cast<PinPanel*>(window());
    const bool reduce = panel ? panel->reducesMotion() : Motion::reduce();
    if (animated && !reduce) {
        auto* a = new QPropertyAnimation(b, "alpha", b);
        a->setDuration(std::max(panel ? panel->ms(show ? kShowMs : kHideMs) : (show ? kShowMs : kHideMs), 1));
        // Starting from the present alpha avoids a jump when the pointer turns back halfway
        // through a fade.
        a->setStartValue(b->alpha());
        a->setEndValue(show ? 1.0 : 0.0);
        QPointer<PinCloseButton> guard(b);
        connect(a, &QAbstractAnimation::finished, this, [this, guard] {
            // Only after a fade-out is the button really hidden and its disc cut from the mask;
            // until then it still has to be seen.
            if (guard && !hovering_) {
                guard->hide();
                if (auto* p = qobject_cast<PinPanel*>(window()))
                    p->updateShape();
            }
        });
        closeAnim_ = a;
        a->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        b->setAlpha(show ? 1 : 0);
        b->setVisible(show);
    }
    // On showing, this adds the disc before the fade begins. On an animated hide the button is not
    // hidden yet, so the disc stays until the handler above runs.
    if (panel)
        panel->updateShape();
}

// Hides the button at once, unlike an animated showClose, and leaves the mask to the caller. The
// next time the pointer enters, the button comes back.
void PinRootView::withdrawClose() {
    hovering_ = false;
    if (closeAnim_)
        closeAnim_->stop();
    if (PinCloseButton* b = closeButton_) {
        b->setAlpha(0);
        b->hide();
    }
}

// Watched on the root view because moving between it and its children sends it no leave event, so
// the button stays while the pointer is over the content or the button itself.
void PinRootView::enterEvent(QEnterEvent*) {
    showClose(true, true);
}

void PinRootView::leaveEvent(QEvent*) {
    showClose(false, true);
}

} // namespace tw
