/*
 * Shows recognised text in a floating panel beside the grabbed area and tears it down on Escape,
 * on the close button or on a press that the monitor reports. The popover fills in the panel's
 * callbacks, has it build its content, places it, then starts two monitors; close() undoes all of
 * this and runs first in each show(). The order matters: the buttons are chosen from the callbacks
 * while the content is built, and the panel's size, needed for placement, is known only
 * afterwards. Clicks and keys in the panel go out through the callbacks, which guard the popover
 * and the pin manager with weak pointers.
 */
#include "text/ui/result_panel.h"

#include "capture/capture_bar_look.h"
#include "cards/banner_views.h"
#include "cards/global_space.h"
#include "cards/pin_manager.h"
#include "platform/appearance.h"
#include "platform/appearance_widgets.h"
#include "platform/screens.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// The wrapped height of a text in the body font at the measuring width.
double wrappedHeight(const QString& text) {
    // Laid out with the font and zero margin that setText() gives the view, so the measured height
    // fits what is shown.
    QTextDocument doc;
    doc.setDefaultFont(ResultPanel::bodyFont());
    doc.setDocumentMargin(0);
    doc.setPlainText(text);
    doc.setTextWidth(ResultPanel::kTextWidth);
    return doc.size().height();
}

// Without the copy, a close button click would destroy its own callback halfway: onClose leads to
// ResultPopover::close(), which sets onClose to null while it is still running. An empty callback
// does nothing.
void run(const std::function<void()>& fn) {
    if (fn) {
        auto copy = fn;  // the callback may close the panel that holds it
        copy();
    }
}

} // namespace

// ---------------------------------------------------------------- panel

ResultPanel::ResultPanel() : FloatingPanel(PanelStyle{PanelKind::Utility, true, kCornerRadius}) {
    setWindowTitle(QStringLiteral("Copied Text"));
    resize(390, 240);  // until setText() sizes it
}

QFont ResultPanel::bodyFont() {
    return systemFont(13, QFont::Normal);
}

int ResultPanel::textAreaHeight(const QString& text) {
    // A wrapped height of 100.3 gives 101 + 4 = 105, and so a panel 193 high; one of 216.5 gives
    // 221 and is cut to 220.
    const double line = QFontMetricsF(bodyFont()).height();
    return std::min(std::max(int(std::ceil(line)), int(std::ceil(wrappedHeight(text))) + 4), kMaxTextHeight);
}

bool ResultPanel::needsScroller(const QString& text) {
    // Agrees with the rounded height above: 215.5 fills the area at exactly 220 and needs no
    // scroller, while 216.5 comes to 220.5 and does.
    return wrappedHeight(text) + 4 > kMaxTextHeight;
}

void ResultPanel::setText(const QString& text) {
    const int area = textAreaHeight(text);
    const QSize size(kWidth, area + kChrome);
    resize(size);
    // Hidden at once but deleted later, so a widget of the old content that is still handling an
    // event stays alive until control returns to the event loop.
    if (QWidget* old = contentView()) {
        old->hide();
        old->deleteLater();
    }
    CaptureBarContainer* container = CaptureBarLook::container(size);

    // Header: the mark, "Copied Text", room, the close button.
    auto* header = new QWidget(container);
    header->setGeometry(12, 10, kWidth - 12 - 10, 20);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(CaptureBarLook::mark(), 0, Qt::AlignVCenter);
    auto* title = new QLabel(QStringLiteral("Copied Text"));
    title->setFont(systemFont(13, QFont::DemiBold));
    headerRow->addWidget(title, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    auto* close = new BannerCloseMark(header);
    close->setFixedSize(16, 16);
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, this, &ResultPanel::doClose);
    headerRow->addWidget(close, 0, Qt::AlignVCenter);
    closeButton_ = close;

    // The text, selectable, scrolling only when it is taller than the area.
    auto* view = new QTextEdit(container);
    view->setGeometry(14, 40, kScrollWidth, area);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(needsScroller(text) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    view->document()->setDocumentMargin(0);
    view->setFont(bodyFont());
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
    // The base is transparent so that the container's background shows through; the text colour
    // follows the look in effect for this widget.
    paintsWithAppearance(view, [](QWidget* w) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, Appearance::color(ColorRole::Label, Appearance::effectiveLook(w)));
        w->setPalette(p);
    });
    view->setPlainText(text);
    textView_ = view;

    // The actions, at the left of the bottom row.
    struct Action {
        QString title;
        void (ResultPanel::*slot)();
        bool offered;
    };
    // What is offered is settled here: a callback set after this point gets no button until the
    // next setText(). Pin Image goes by its own flag and not by its callback, and Pin Text is
    // offered even without a callback, in which case run() ignores the click.
    const Action actions[] = {
        {QStringLiteral("Pin Image"), &ResultPanel::doPinImage, canPinImage_},
        {QStringLiteral("Pin Text"), &ResultPanel::doPinText, true},
        {QStringLiteral("Edit"), &ResultPanel::doEdit, bool(onEdit)},
        {QStringLiteral("Copy JSON"), &ResultPanel::doCopyJSON, bool(onCopyJSON)},
    };
    auto* row = new QWidget(container);
    row->setGeometry(12, size.height() - 12 - CaptureBarPrimaryButton::kHeight, kWidth - 12 - 10,
                     CaptureBarPrimaryButton::kHeight);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    actionTitles_.clear();
    for (const Action& a : actions) {
        if (!a.offered)
            continue;
        // Copied out because the lambda outlives both the loop variable and the local array.
        auto slot = a.slot;
        buttons->addWidget(CaptureBarLook::button(a.title, [this, slot] { (this->*slot)(); }), 0, Qt::AlignVCenter);
        actionTitles_ << a.title;
    }
    buttons->addStretch(1);

    setContentView(container);
    container->show();
}

// Sorted by position in the window, so the left-to-right order does not rest on the order in which
// findChildren() returns them.
QList<QAbstractButton*> ResultPanel::actionButtons() const {
    QList<QAbstractButton*> out;
    if (QWidget* content = contentView())
        for (auto* b : content->findChildren<CaptureBarPrimaryButton*>())
            out << b;
    std::sort(out.begin(), out.end(), [](QAbstractButton* a, QAbstractButton* b) {
        return a->mapTo(a->window(), QPoint()).x() < b->mapTo(b->window(), QPoint()).x();
    });
    return out;
}

QAbstractButton* ResultPanel::closeButton() const {
    return closeButton_;
}

QTextEdit* ResultPanel::textView() const {
    return textView_;
}

void ResultPanel::doPinImage() { run(onPinImage); }
void ResultPanel::doPinText() { run(onPinText); }
void ResultPanel::doEdit() { run(onEdit); }
void ResultPanel::doCopyJSON() { run(onCopyJSON); }
void ResultPanel::doClose() { run(onClose); }

void ResultPanel::takeKeysWhenShown() {
    // About two seconds of asking, at a pace that costs nothing.
    constexpr int kTries = 80, kEveryMs = 25;
    // Made once and owned by the panel; a later call reuses it and starts the count afresh.
    if (!keysTimer_) {
        keysTimer_ = new QTimer(this);
        keysTimer_->setInterval(kEveryMs);
        connect(keysTimer_, &QTimer::timeout, this, [this] {
            // The count rises only on ticks where the panel is visible but not active. Tick 80, at
            // 2000 ms, is the last that may ask; tick 81 stops the timer.
            if (!isVisible() || isActiveWindow() || ++keysTries_ > kTries) {
                keysTimer_->stop();
                return;
            }
            // Ticks before the window is exposed ask for nothing, yet still use up tries.
            if (QWindow* w = windowHandle(); w && w->isExposed()) activateWindow();
        });
    }
    keysTries_ = 0;
    keysTimer_->start();
}

void ResultPanel::keyPressEvent(QKeyEvent* e) {
    // While a popover is open its application-wide filter takes Escape first, so this branch
    // serves a panel used without one.
    if (e->key() == Qt::Key_Escape) {
        run(onClose);
        e->accept();
        return;
    }
    FloatingPanel::keyPressEvent(e);
}

// ---------------------------------------------------------------- popover

ResultPopover& ResultPopover::shared() {
    static ResultPopover* popover = new ResultPopover();  // lives as long as the process
    return *popover;
}

// Parts of the environment left empty are filled with the system's here, so show() can call them
// without checking.
ResultPopover::ResultPopover(ResultEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {
    pins_ = env_.pins ? env_.pins : &PinManager::shared();
    if (!env_.screens)
        env_.screens = [] {
            std::vector<ResultScreen> out;
            for (const SystemScreen& s : screens::list())
                out.push_back({s.frame, s.visibleFrame});
            return out;
        };
    if (!env_.monitorPresses)
        env_.monitorPresses = [](std::function<void()> onPress) {
            return GlobalInput::shared().monitorPresses(std::move(onPress));
        };
}

ResultPopover::~ResultPopover() {
    // The panel has no parent widget, so nothing else would delete it along with the popover.
    close();
}

// Text "Hi" with codes "A" and "B" gives "Hi\nQR: A\nQR: B"; an empty text leaves the result
// starting with a line break.
QString ResultPopover::displayText(const QString& text, const QStringList& codes) {
    QString out = text;
    for (const QString& code : codes)
        out += QStringLiteral("\nQR: ") + code;
    return out;
}

// With a visible frame of 1280 x 800 at 0,0 and a 400 x 200 panel, an area whose lower-left corner
// is (100, 500) puts the panel at x 100, y 500 - 200 - 8 = 292. If the area spans y 100 to 300,
// below would be -108, under the limit of 8, so the panel goes above, at 308.
Point ResultPopover::origin(Size panel, const Rect& near, const std::vector<ResultScreen>& screens) {
    Rect v(0, 0, 1280, 800);
    if (!screens.empty()) {
        // The first screen stands in when none contains the corner; the fixed frame above serves
        // only an empty list.
        v = screens.front().visibleFrame;
        const Point corner(near.minX(), near.minY());
        for (const ResultScreen& s : screens)
            if (s.frame.contains(corner)) {
                v = s.visibleFrame;
                break;
            }
    }
    double x = std::max(near.minX(), v.minX() + kGap);
    // The right limit is applied last, so it wins if the panel is too wide for both: here x can be
    // at most 1280 - 400 - 8 = 872.
    x = std::min(x, v.maxX() - panel.width - kGap);
    double y = near.minY() - panel.height - kGap;
    if (y < v.minY() + kGap)  // no room below: above the area, under the top
        y = std::min(near.maxY() + kGap, v.maxY() - panel.height - kGap);
    return {x, y};
}

void ResultPopover::show(const ResultRequest& request) {
    close();
    auto* panel = new ResultPanel();
    // The callbacks below may run after the popover is gone, so they hold it weakly; pins is held
    // the same way.
    QPointer<ResultPopover> self(this);
    panel->onClose = [self] {
        if (self)
            self->close();
    };
    QPointer<PinManager> pins = pins_;
    if (!request.image.isNull()) {
        panel->onPinImage = [pins, image = request.image, scale = request.scale, near = request.near] {
            if (pins)
                pins->pin(image, scale, near);  // exactly over the grabbed area
        };
    }
    // Pins the text alone, while the panel also shows the codes appended to it.
    panel->onPinText = [pins, text = request.ocrText] {
        if (pins)
            pins->pin(text);
    };
    panel->onEdit = request.onEdit;
    panel->onCopyJSON = request.onCopyJSON;
    panel->setCanPinImage(!request.image.isNull());
    panel->setText(displayText(request.ocrText, request.codes));

    const Size size(panel->width(), panel->height());
    // Placement is worked out in y-up coordinates and turned into Qt's only at this last step.
    panel->setGeometry(GlobalSpace::toQt(Rect(origin(size, request.near, env_.screens()), size)));
    panel->orderFront();
    // The user just clicked our banner: the panel takes the keys, so
    // Escape reaches it.
    panel->takeKeysWhenShown();
    panel_ = panel;

    // The returned watch is kept because close() ends the monitoring by destroying it.
    pressWatch_ = env_.monitorPresses([self] {
        if (self)
            self->close();
    });
    // A filter on the application object sees events before their receivers do, whichever window
    // has the keys.
    qApp->installEventFilter(this);
    keyMonitor_ = true;
}

void ResultPopover::close() {
    pressWatch_.reset();
    if (keyMonitor_) {
        qApp->removeEventFilter(this);
        keyMonitor_ = false;
    }
    if (ResultPanel* p = panel_) {
        // Cleared before the panel is hidden, so a close() arriving meanwhile finds no panel to
        // tear down twice. Deletion is deferred because this may be running inside the panel's own
        // click handler.
        panel_ = nullptr;
        p->onClose = nullptr;
        p->orderOut();
        p->deleteLater();
    }
}

int ResultPopover::monitorCount() const {
    // Two while a result is open and none after close(); one if the environment returned no press
    // watch.
    return (pressWatch_ ? 1 : 0) + (keyMonitor_ ? 1 : 0);
}

bool ResultPopover::eventFilter(QObject* watched, QEvent* event) {
    // Escape anywhere in the program closes the panel and goes no further.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tw
