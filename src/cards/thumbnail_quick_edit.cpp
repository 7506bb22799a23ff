// Quick edit: the card's Edit turns the card into a small editor in place,
// on the editor's own canvas (handed down by the application): five tools,
// Undo, All Tools (the full editor with the unedited grab and the marks)
// and Done (the marks flattened onto the grab, onto the clipboard, and the
// card shows the edited picture). Escape goes back to the card and keeps
// the marks for the next opening, which edits the unedited grab again.
#include "cards/banner.h"
#include "cards/global_space.h"
#include "cards/thumbnail_controller.h"
#include "cards/thumbnail_stack.h"
#include "core/brand.h"
#include "core/grab_words.h"
#include "core/image_writer.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QKeySequence>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace tw {

namespace {

const QString kLastToolKey = QStringLiteral("editor.lastTool");

// Keys that no control took (a button has the focus, reached with Tab, or
// the canvas gives the key no meaning): Escape leaves quick edit as it does
// from the canvas, Return (either key) is Done, whatever modifiers are held.
class QuickKeyFilter : public QObject {
public:
    QuickKeyFilter(QObject* parent, std::function<void()> escape, std::function<void()> done)
        : QObject(parent), escape_(std::move(escape)), done_(std::move(done)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && escape_) {
                escape_();
                return true;
            }
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat() && done_) {
                done_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> escape_;
    std::function<void()> done_;
};

struct QuickTool {
    const char* name;
    const char* label;
    const char* symbol;
    const char* title;
};
constexpr QuickTool kQuickTools[] = {
    {"crop", "Crop", "crop", "Drag to crop"},
    {"arrow", "Arrow", "arrow.up.right", "Drag to draw an arrow"},
    {"rect", "Box", "rectangle", "Drag to draw a box"},
    {"highlighter", "Marker", "highlighter", "Drag to mark"},
    {"blur", "Blur", "drop", "Drag over what to blur"},
};

// The picture quick edit draws on: marks go under a burned-in stamp, which
// is drawn again on top.
QImage quickBase(const CapturedShot& source) { return source.unstamped ? *source.unstamped : source.image; }
std::optional<StampSpec> quickStamp(const CapturedShot& source) {
    return source.unstamped ? source.stamp : std::nullopt;
}

} // namespace

const std::vector<QString>& ThumbnailController::quickTools() {
    static const std::vector<QString> tools = [] {
        std::vector<QString> out;
        for (const QuickTool& t : kQuickTools) out.push_back(QString::fromLatin1(t.name));
        return out;
    }();
    return tools;
}

QString ThumbnailController::quickTitle(const QString& tool) {
    for (const QuickTool& t : kQuickTools)
        if (tool == QLatin1String(t.name)) return QString::fromLatin1(t.title);
    return QStringLiteral("Drag to draw an arrow");
}

QString ThumbnailController::quickOpeningTool(const Defaults& defaults) {
    const QString last = defaults.stringValue(kLastToolKey).value_or(QString());
    const auto& tools = quickTools();
    return std::find(tools.begin(), tools.end(), last) != tools.end() ? last : QStringLiteral("crop");
}

Rect ThumbnailController::quickFrame(QuickEditPlacement placement, ThumbnailPlacement corner, const Rect& vf,
                                     double header, int W, int H) {
    const bool center = placement == QuickEditPlacement::Center;
    const double maxH = center ? std::clamp(roundHalfAway(0.62 * vf.height()), 340.0, 620.0) : 340;
    const double maxW = center ? std::clamp(roundHalfAway(0.62 * vf.width()), 520.0, 960.0) : 520;
    double ch = std::max(std::min(vf.height() - (header + 8 + 46 + 6 + 60), maxH), 120.0);
    double cw = maxW;
    if (W >= 1 && H >= 1) {
        const double s = std::min(ch / H, cw / W);  // the picture may be enlarged
        cw = std::max(roundHalfAway(s * W), 1.0);
        ch = std::max(roundHalfAway(s * H), 48.0);
    }
    Size size(std::max(cw + 20, 460.0), ch + header + 8 + 46 + 6);
    if (!center) return Rect(origin(corner, size, vf, kScreenInset), size);
    size = Size(std::min(size.width, vf.width()), std::min(size.height, vf.height()));
    return Rect(roundHalfAway(vf.midX() - size.width / 2), roundHalfAway(vf.midY() - size.height / 2), size.width,
                size.height);
}

Rect ThumbnailController::quickCanvasFrame(Size panel, double header, int W, int H) {
    const double aw = panel.width - 20, ah = panel.height - header - 6 - 46 - 8;
    const double s = W >= 1 && H >= 1 ? std::min(aw / W, ah / H) : 1;
    const double cw = std::min(roundHalfAway(s * W), aw);
    const double ch = std::min(std::max(roundHalfAway(s * H), 1.0), ah);
    return Rect(10 + (aw - cw) / 2, 60 + (ah - ch) / 2, cw, ch);
}

ThumbnailActionButton* ThumbnailController::quickToolButton(const QString& tool) const {
    const auto it = quickToolButtons_.find(tool);
    return it == quickToolButtons_.end() ? nullptr : it->second.data();
}

ThumbnailContainerView* ThumbnailController::buildQuickEditContent(Size size, double scale, const QString& title,
                                                                   const QString& tool) {
    if (!quickSource_ || !env_.makeQuickCanvas) return nullptr;
    const double w = size.width;
    const QImage base = quickBase(*quickSource_);
    const double header = headerHeight(title);
    const Rect canvasFrame = quickCanvasFrame(size, header, base.width(), base.height());
    QuickCanvasSetup setup;
    setup.base = base;
    setup.stamp = quickStamp(*quickSource_);
    setup.pointScale = std::max(scale, 1.0);
    setup.size = canvasFrame.size;
    setup.tool = tool;
    setup.marks = quickMarks_;
    std::unique_ptr<QuickCanvas> canvas = env_.makeQuickCanvas(setup);
    if (!canvas) return nullptr;

    auto* container = cardContainer(size);
    // The normal card's size label, close mark and Copy Text are not here.
    copyTextButton_ = nullptr;
    closeButton_ = nullptr;
    sizeLabel_ = nullptr;
    previewImage_ = nullptr;
    const Header head = addHeaderViews(container, size, title, 24);
    headerTitleField_ = head.title;
    ThumbnailCloseButton* gear = settingsGear(container);
    gear->setFrame(QRectF(w - kMargin - 18, head.textTop - nameLine(), 18, nameLine()));
    gear->setVisible(bool(env_.openSettings));
    connect(gear, &QAbstractButton::clicked, this, &ThumbnailController::settingsAction);
    settingsButton_ = gear;

    QWidget* view = canvas->view();
    view->setParent(container);
    placeInViewSpace(view, canvasFrame.toQt());
    view->show();
    QPointer<ThumbnailController> self(this);
    canvas->onEscape = [self] {
        if (self) self->quickEscape();
    };
    canvas->onMarksChanged = [self] {
        if (self) self->quickMarksChanged();
    };
    canvas->onRefused = [self](const QString& why) {
        if (self) self->quickRefused(why);
    };
    quickCanvas_ = std::move(canvas);

    // Five tools, Undo, All Tools, Done, sharing the row.
    quickToolButtons_.clear();
    const double bw = (w - 2 * kMargin) / 8;
    int i = 0;
    auto add = [&](const QString& label, const QString& symbol, const QString& tip) {
        auto* b = new ThumbnailActionButton(label, symbol, container);
        b->setToolTip(tip);
        // Tab goes from the canvas along the row (a card's own buttons never
        // take the keyboard; quick edit's panel does).
        b->setFocusPolicy(Qt::TabFocus);
        placeInViewSpace(b, QRectF(kMargin + i++ * bw, kButtonY, bw, kButtonHeight));
        return b;
    };
    for (const QuickTool& t : kQuickTools) {
        const QString name = QString::fromLatin1(t.name);
        ThumbnailActionButton* b = add(QString::fromLatin1(t.label), QString::fromLatin1(t.symbol), QString::fromLatin1(t.label));
        b->setOn(name == tool);
        connect(b, &QAbstractButton::clicked, this, [self, b] {
            if (self) self->quickToolAction(b);
        });
        quickToolButtons_[name] = b;
    }
    ThumbnailActionButton* undo = add(QStringLiteral("Undo"), QStringLiteral("arrow.uturn.backward"),
                                      QStringLiteral("Undo (Ctrl+Z)"));
    connect(undo, &QAbstractButton::clicked, this, &ThumbnailController::quickUndoAction);
    quickUndoButton_ = undo;
    refreshQuickUndo();
    ThumbnailActionButton* all =
        add(QStringLiteral("All Tools"), QStringLiteral("ellipsis.circle"), QStringLiteral("Open in the Editor"));
    connect(all, &QAbstractButton::clicked, this, &ThumbnailController::quickAllToolsAction);
    ThumbnailActionButton* done =
        add(QStringLiteral("Done"), QStringLiteral("checkmark.circle.fill"), QStringLiteral("Copy the Edit (Return)"));
    done->setPrimary(true);
    done->setShortcut(QKeySequence(Qt::Key_Return));
    connect(done, &QAbstractButton::clicked, this, &ThumbnailController::quickDoneAction);
    container->installEventFilter(new QuickKeyFilter(
        container,
        [self] {
            if (self) self->quickEscape();
        },
        [self] {
            if (self) self->quickDoneAction();
        }));
    return container;
}

ThumbnailPanel* ThumbnailController::swapPanel(bool takesFocus) {
    // A card never takes the keyboard; quick edit must. Each gets a panel
    // made for it, in the place of the one before.
    ThumbnailPanel* old = panel_;
    auto* panel = new ThumbnailPanel(takesFocus);
    // Hover fades still running end while their views live.
    for (QParallelAnimationGroup* fade : findChildren<QParallelAnimationGroup*>(QString(), Qt::FindDirectChildrenOnly))
        fade->stop();
    if (old) {
        panel->setGeometry(old->geometry());
        old->stopAnimation();
        old->orderOut();
        old->deleteLater();  // its views may be handling the click that got us here
    }
    panel_ = panel;
    return panel;
}

void ThumbnailController::arrive(ThumbnailPanel* panel, const Rect& frame, QWidget* content, double rise) {
    panel->stopAnimation();
    panel->setGeometry(GlobalSpace::toQt(frame.offsetBy(0, -rise)));
    panel->setWindowOpacity(1);
    panel->setContentView(content);
    // The content fades in from a quarter; the panel rises into place.
    auto* fade = new QGraphicsOpacityEffect(content);
    fade->setOpacity(0.25);
    content->setGraphicsEffect(fade);
    auto* anim = new QPropertyAnimation(fade, "opacity", content);
    anim->setDuration(ms(kQuickArriveMs));
    anim->setEasingCurve(QEasingCurve::OutQuad);
    anim->setEndValue(1.0);
    QPointer<QWidget> weak(content);
    connect(anim, &QAbstractAnimation::finished, content, [weak] {
        if (weak) weak->setGraphicsEffect(nullptr);  // drawing through it costs every repaint
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    if (rise != 0) panel->animate(GlobalSpace::toQt(frame), std::nullopt, ms(kQuickArriveMs), QEasingCurve::OutQuad);
}

void ThumbnailController::enterQuickEdit() {
    if (!shot_ || quickCanvas_ || !env_.makeQuickCanvas || !panel_) return;
    if (stack_) stack_->cardWillQuickEdit(this);
    if (!quickSource_) quickSource_ = shot_;
    dropFadeTimer();
    escapeHold_.release();

    const QString tool = quickOpeningTool(defaults());
    const QString title = quickTitle(tool);
    const QImage base = quickBase(*quickSource_);
    const QuickEditPlacement where = AppSettings::quickEditPlacement(defaults());
    const Rect frame = quickFrame(where, placement(), shot_->target.visibleFrame, headerHeight(title), base.width(),
                                  base.height());
    ThumbnailContainerView* content = buildQuickEditContent(frame.size, shot_->target.scale, title, tool);
    if (!content) return;
    endSwipe();
    ThumbnailPanel* panel = swapPanel(true);
    panel->setAccessibleName(QStringLiteral("Quick edit"));
    arrive(panel, frame, content, where == QuickEditPlacement::Center ? kQuickRise : 0);
    panel->orderFront();
    panel->activateWindow();
    quickCanvas_->focus();
}

void ThumbnailController::dropQuickCanvas() {
    // Quick edit often ends from inside one of the canvas's own callbacks
    // (Escape, a click on Done): the canvas goes once that call is over.
    if (QuickCanvas* gone = quickCanvas_.release())
        QTimer::singleShot(0, QCoreApplication::instance(), [gone] { delete gone; });
}

void ThumbnailController::leaveQuickEdit() {
    dropQuickCanvas();
    quickToolButtons_.clear();
    quickUndoButton_ = nullptr;
    if (!panel_ || !shot_) return;
    const bool saved = shot_->savedPath.has_value() || shot_->savePending;
    const QString title = GrabWords::copied(shot_->method, saved);
    const Size size = cardSize(title, shot_->image.width(), shot_->image.height());
    const Rect frame = cornerFrame(size, shot_->target.visibleFrame, placement());
    restingFrame_ = frame;
    ThumbnailContainerView* content = buildContent(size, shot_->image, title, saved);
    // A panel that never takes the keyboard: the card gives it back.
    ThumbnailPanel* panel = swapPanel(false);
    panel->setAccessibleName(title);
    arrive(panel, frame, content, 0);
    panel->orderFront();
    startFadeTimer();
    if (stack_) stack_->layout(true);
}

void ThumbnailController::finishQuickEdit() {
    if (!quickCanvas_ || !quickSource_ || !shot_) return;
    quickCanvas_->commitText();
    quickCanvas_->cancelGesture();
    quickMarks_ = quickCanvas_->marks();
    if (quickMarks_.isEmpty()) {
        leaveQuickEdit();
        return;
    }
    // Flattened and encoded on a pool from the marks as they are now: the
    // card goes back at once, and shows the edit once it is made. Only the
    // latest Done asked reaches the clipboard and the card.
    const std::function<QImage()> flattening = quickCanvas_->flattening();
    leaveQuickEdit();
    const int asked = ++*editsAsked_;
    struct Edit {
        QImage picture;
        QByteArray png;
    };
    const QFuture<Edit> making = runOn(work::pool(work::Pool::userInitiated), [flattening] {
        Edit edit;
        edit.picture = flattening();
        if (!edit.picture.isNull()) edit.png = ImageWriter::pngData(edit.picture).value_or(QByteArray());
        return edit;
    });
    // The copy is made even when the card went meanwhile.
    QPointer<ThumbnailController> self(this);
    auto* watcher = new QFutureWatcher<Edit>(QCoreApplication::instance());
    connect(watcher, &QFutureWatcherBase::finished, watcher,
            [watcher, self, asked, latest = editsAsked_, write = actions_.writeClipboard] {
                watcher->deleteLater();
                const Edit edit = watcher->future().resultCount() > 0 ? watcher->result() : Edit();
                if (asked != *latest) return;
                if (edit.png.isEmpty()) {
                    // Nothing copied; the marks stay for the next try.
                    twLog.error("quick edit: flatten or png encode failed");
                    return;
                }
                if (write) write(edit.png);
                if (self) self->editMade(edit.picture, edit.png);
            });
    watcher->setFuture(making);
}

void ThumbnailController::editMade(const QImage& picture, const QByteArray& png) {
    if (!shot_) return;
    CapturedShot edited = *shot_;
    edited.image = picture;
    edited.png = PngData::ready(png);
    edited.unstamped.reset();
    edited.method = CaptureMethod::Edited;
    edited.savedPath.reset();
    edited.savePending = false;
    shot_ = edited;
    showsEdit_ = true;
    // The card shows the edit, unless quick edit was opened again meanwhile
    // (it shows it once left).
    if (!quickCanvas_) leaveQuickEdit();
    Banner::postAnnouncement(panel_, QStringLiteral("%1. %2. %3 by %4.")
                                         .arg(Brand::name(), GrabWords::copied(CaptureMethod::Edited, false))
                                         .arg(picture.width())
                                         .arg(picture.height()));
}

void ThumbnailController::quickAllToolsAction() {
    if (!quickCanvas_ || !quickSource_) return;
    quickCanvas_->commitText();
    quickCanvas_->cancelGesture();
    const CapturedShot source = *quickSource_;  // the unedited grab
    const CardMarks marks = quickCanvas_->marks();
    QPointer<ThumbnailController> self(this);
    if (auto edit = actions_.edit) edit(source, marks);
    if (!self) return;
    if (stack_)
        stack_->dismiss();
    else
        dismiss();
}

void ThumbnailController::refreshQuickUndo() {
    if (quickUndoButton_) quickUndoButton_->setEnabled(quickCanvas_ && quickCanvas_->canUndo());
}

void ThumbnailController::quickUndoAction() {
    if (quickCanvas_) {
        quickCanvas_->commitText();
        quickCanvas_->cancelGesture();
        quickCanvas_->finishStyleEdit();
        quickCanvas_->undo();
    }
    refreshQuickUndo();
}

void ThumbnailController::quickToolAction(ThumbnailActionButton* button) {
    for (const auto& [tool, b] : quickToolButtons_)
        if (b == button) return setQuickTool(tool, true);
}

void ThumbnailController::setQuickTool(const QString& tool, bool remember) {
    if (!quickCanvas_) return;
    quickCanvas_->setTool(tool);
    if (remember) defaults().set(kLastToolKey, PlistValue(tool));
    for (const auto& [name, b] : quickToolButtons_)
        if (b) b->setOn(name == tool);
    showQuickTitle(tool);
    quickCanvas_->focus();
}

void ThumbnailController::showQuickTitle(const QString& tool) {
    if (quickRefusalTimer_) quickRefusalTimer_->stop();
    if (!headerTitleField_) return;
    headerTitleField_->setTextStyle(BannerView::titleFont(), 1.0);
    headerTitleField_->setLineLimit(2, false);
    headerTitleField_->setText(quickTitle(tool));
}

void ThumbnailController::quickRefused(const QString& why) {
    if (!quickCanvas_ || !headerTitleField_) return;
    // One line in the header's room: the title's look when the words fit,
    // else the smaller body look.
    BannerBodyLabel* field = headerTitleField_;
    const bool fits = QFontMetricsF(BannerView::titleFont()).horizontalAdvance(why) <= field->width();
    field->setTextStyle(fits ? BannerView::titleFont() : BannerBodyLabel::bodyFont(), 1.0);
    field->setLineLimit(1, false);
    field->setText(why);
    Banner::postAnnouncement(panel_, why);
    if (!quickRefusalTimer_) {
        quickRefusalTimer_ = new QTimer(this);
        quickRefusalTimer_->setSingleShot(true);
        connect(quickRefusalTimer_, &QTimer::timeout, this, [this] {
            if (quickCanvas_) showQuickTitle(quickCanvas_->currentTool());
        });
    }
    quickRefusalTimer_->start(kQuickRefusalMs);  // a newer refusal gets its own full time
}

void ThumbnailController::quickMarksChanged() {
    if (!quickCanvas_) return;
    const bool stepping = quickCanvas_->undoRedoInProgress();
    // The undo stack takes a new step after its marks are in place, and an
    // undo or redo settles after this call: the button follows on the next
    // turn too.
    if (!stepping) refreshQuickUndo();
    QPointer<ThumbnailController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->refreshQuickUndo();
    });
    // After a crop, the next drag draws an arrow (not remembered).
    if (!stepping && quickCanvas_->currentTool() == QLatin1String("crop") && quickCanvas_->hasCrop())
        setQuickTool(QStringLiteral("arrow"), false);
}

void ThumbnailController::quickEscape() {
    if (!quickCanvas_) return;
    quickCanvas_->commitText();
    quickCanvas_->cancelGesture();
    quickMarks_ = quickCanvas_->marks();
    leaveQuickEdit();  // nothing goes to the clipboard
}

ThumbnailContainerView* ThumbnailController::quickEditPreviewView(const CapturedShot& shot, const CardMarks& marks,
                                                                  const QString& tool) {
    shot_ = shot;
    quickSource_ = shot;
    quickMarks_ = marks;
    const QString title = quickTitle(tool);
    const QImage base = quickBase(shot);
    const Rect frame = quickFrame(QuickEditPlacement::AtThumbnail, placement(), Rect(0, 0, 1440, 900),
                                  headerHeight(title), base.width(), base.height());
    return buildQuickEditContent(frame.size, shot.target.scale, title, tool);
}

} // namespace tw
