/*
 * Turns a picture or a text into a floating pin: the content's size is worked out first, then a
 * panel of that size gets a place on the screen, a content view inside a root view, and last a
 * slot in the list, where it fades in. What the code needs to know of the desktop comes through
 * the functions in the environment, which the constructor completes. A pin normally leaves through
 * its panel's close callback, which takes it off the list and deletes it later. The limit on open
 * pins and the destructor remove panels without that callback.
 */
#include "cards/pin_manager.h"

#include "platform/screens.h"

#include <QPointer>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

double overlapArea(const Rect& a, const Rect& b) {
    const Rect i = a.intersection(b);
    return i.isNull() ? 0 : i.width() * i.height();
}

double distance(const Point& a, const Point& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The first screen in the system's list counts as the main one; without screens the result is
// empty and the callers fall back on values of their own.
std::optional<SystemScreen> mainScreen() {
    const std::vector<SystemScreen> list = screens::list();
    return list.empty() ? std::nullopt : std::optional<SystemScreen>(list.front());
}

} // namespace

// Held by a plain pointer, so no static destructor deletes widgets after the application object
// has gone.
PinManager& PinManager::shared() {
    static PinManager* manager = new PinManager();  // lives as long as the process
    return *manager;
}

// Readers the caller left empty get one that asks the system's screens. The other methods call
// them without a check, and calling an empty std::function would throw.
PinManager::PinManager(PinEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {
    if (!env_.mainVisibleFrame)
        env_.mainVisibleFrame = []() -> std::optional<Rect> {
            const std::optional<SystemScreen> main = mainScreen();
            return main ? std::optional<Rect>(main->visibleFrame) : std::nullopt;
        };
    if (!env_.visibleFrames)
        env_.visibleFrames = [] {
            std::vector<Rect> out;
            for (const SystemScreen& s : screens::list())
                out.push_back(s.visibleFrame);
            return out;
        };
    if (!env_.mainScale)
        env_.mainScale = []() -> std::optional<double> {
            const std::optional<SystemScreen> main = mainScreen();
            return main ? std::optional<double>(main->scale) : std::nullopt;
        };
}

PinManager::~PinManager() {
    // The list is emptied before the panels go, so nothing that runs during their deletion finds a
    // half-deleted pin in it.
    const std::vector<PinPanel*> open = std::move(pins_);
    for (PinPanel* p : open)
        delete p;
}

// ---------------------------------------------------------------- sizes

Size PinManager::contentSize(QSize pixels, double scale) {
    // A scale that is not above 0 counts as 1, which keeps the divisions below defined.
    const double s = scale > 0 ? scale : 1;
    const double w = pixels.width() / s, h = pixels.height() / s;
    const double longest = std::max(w, h);
    // A grab of 1920 by 1200 pixels at scale 2 is 960 by 600 points; its factor is 480 / 960 =
    // 0.5, giving 480 by 300. A strip of 4800 by 100 at scale 1 would become 480 by 10 and is
    // raised to 480 by 40, so the size can lose the picture's proportions; the content view then
    // centres the picture in it.
    if (longest > kLongestSide) {
        const double f = kLongestSide / longest;
        return {std::max(w * f, kShortestSide), std::max(h * f, kShortestSide)};
    }
    return {std::max(w, kShortestSide), std::max(h, kShortestSide)};
}

Size PinManager::textPinSize(const QString& text) {
    // Laid out as the pin's text view lays it out: the pin font, no margin.
    QTextDocument doc;
    doc.setDefaultFont(PinLook::textFont());
    doc.setDocumentMargin(0);
    doc.setPlainText(text);
    doc.setTextWidth(-1);
    const double unwrapped = doc.size().width();
    doc.setTextWidth(kTextWrapWidth);
    const double wrappedWidth = doc.idealWidth();
    const double wrappedHeight = doc.size().height();
    const double insetsX = 2 * PinTextView::kInsetX, insetsY = 2 * PinTextView::kInsetY;
    return {std::clamp(std::ceil(std::max(unwrapped, wrappedWidth)) + insetsX + 6, kTextMinWidth, kTextMaxWidth),
            std::clamp(std::ceil(wrappedHeight) + insetsY, kTextMinHeight, kTextMaxHeight)};
}

double PinManager::clampZoom(Size natural, double zoom) {
    const double shortest = std::min(natural.width, natural.height);
    // The lowest zoom for 480 by 300 is a quarter, as 40 / 300 is less; for 100 by 80 it is 40 /
    // 80 = 0.5. The cap at 1 lets a pin already under 40 points keep its natural size, and a side
    // below 1 never gets as far as the division.
    const double lowest = shortest >= 1 ? std::min(std::max(kShortestSide / shortest, 0.25), 1.0) : 1.0;
    return std::clamp(zoom, lowest, PinPanel::kMaxZoom);
}

Size PinManager::zoomedSize(Size natural, double zoom) {
    const double z = clampZoom(natural, zoom);
    return {std::round(natural.width * z), std::round(natural.height * z)};
}

// ---------------------------------------------------------------- places

Point PinManager::nextOrigin() {
    // Counting starts at 1, so the first pin is already one step in and the sixth has none. On the
    // fallback frame of 1280 by 800 the first origin is 1280 - 420 - 24 = 836 and 800 - 260 - 24 =
    // 516.
    const int n = ++cascade_;
    const Rect vf = env_.mainVisibleFrame().value_or(Rect(0, 0, 1280, 800));
    const double step = (n % kCascadePositions) * kCascadeStep;
    return {vf.maxX() - kCascadeLeft - step, vf.maxY() - kCascadeDown - step};
}

Point PinManager::onScreen(const Rect& frame, const std::vector<Rect>& visible) {
    if (visible.empty())
        return frame.origin;
    const Rect f = frame.standardized();
    size_t best = 0;
    double bestArea = overlapArea(f, visible[0]);
    double bestDistance = distance(f.center(), visible[0].center());
    for (size_t i = 1; i < visible.size(); ++i) {
        const double area = overlapArea(f, visible[i]);
        const double d = distance(f.center(), visible[i].center());
        // Equal overlaps are settled by the nearer centre. This matters most for a frame that lies
        // off the screens altogether: its overlaps are all 0, and it goes to the closest one.
        if (area > bestArea || (area == bestArea && d < bestDistance)) {
            best = i;
            bestArea = area;
            bestDistance = d;
        }
    }
    const Rect& b = visible[best];
    const double w = f.width(), h = f.height();
    // Kept inside; a frame wider than the screen keeps its left edge on the
    // screen's, one taller keeps its top edge on the screen's.
    const double x = std::min(std::max(f.minX(), b.minX()), std::max(b.minX(), b.maxX() - w));
    // With a screen from 0 to 800 and a frame 1000 high, both bounds come to -200, which puts the
    // top edge at 800 and lets the bottom hang over.
    const double y = std::max(std::min(f.minY(), b.maxY() - h), std::min(b.minY(), b.maxY() - h));
    return {x, y};
}

std::vector<Rect> PinManager::visibleFrames() const {
    return env_.visibleFrames();
}

// ---------------------------------------------------------------- pins

PinPanel* PinManager::makePanel(Size contentSize) {
    // The margin is added once in each direction, because the strip for the close button runs
    // along the left and top only.
    const Size size(contentSize.width + PinPanel::kMargin, contentSize.height + PinPanel::kMargin);
    // The cascade place is the panel's bottom-left corner: a tall pin would
    // reach over the top of the screen (and the panel there), a wide one
    // past its right edge. It is kept on the screen, as a pin over an area is.
    const Rect cascaded(nextOrigin(), size);
    auto* panel = new PinPanel(contentSize, env_.timing);
    panel->setFrame(Rect(onScreen(cascaded, visibleFrames()), size));
    // The callback may outlive the manager or be run again for a panel on its way out, so it holds
    // both weakly. The panel is deleted later because a close often starts in one of its own event
    // handlers.
    QPointer<PinManager> self(this);
    QPointer<PinPanel> weak(panel);
    panel->onClose = [self, weak] {
        if (self && weak)
            std::erase(self->pins_, weak.data());
        if (weak) {
            weak->orderOut();
            weak->deleteLater();
        }
    };
    return panel;
}

PinPanel* PinManager::finish(PinPanel* panel, PinContentView* content) {
    // The content must have its picture or text, and with it its accessible name, before this
    // runs, as the panel takes over the name and is shown at the end.
    panel->setContentView(new PinRootView(content));
    panel->setAccessibleName(content->accessibleName());
    add(panel);
    return panel;
}

PinPanel* PinManager::pin(const QImage& picture, double scale, std::optional<Rect> at) {
    const Size size = contentSize(picture.size(), scale);
    PinPanel* panel = makePanel(size);  // the cascade moves on even over a rectangle
    if (at) {
        // The content's top-left corner on the rectangle's.
        const Rect proposed(at->minX() - PinPanel::kMargin, at->maxY() - size.height, size.width + PinPanel::kMargin,
                            size.height + PinPanel::kMargin);
        panel->setFrame(Rect(onScreen(proposed, visibleFrames()), proposed.size));
    }
    auto* content = new PinContentView;
    content->setPicture(picture);
    content->addGestureAndHover();
    panel->setWindowTitle(QStringLiteral("Pinned grab"));
    return finish(panel, content);
}

PinPanel* PinManager::pin(const QString& text) {
    const Size size = textPinSize(text);
    PinPanel* panel = makePanel(size);
    auto* content = new PinContentView;
    content->setText(text);
    content->setAccessibleName(QStringLiteral("Pinned text"));
    panel->setWindowTitle(QStringLiteral("Pinned text"));
    return finish(panel, content);
}

// Without a screen to ask, two pixels per point are assumed.
PinPanel* PinManager::pinAtMainScale(const QImage& picture) { return pin(picture, env_.mainScale().value_or(2)); }

void PinManager::add(PinPanel* panel) {
    // Room is made before the new panel enters: with ten open, one goes and the list is back at
    // ten. Age is read from the creation time, since a panel may be added later than one made
    // after it.
    while (int(pins_.size()) >= kMostPins) {
        // The first created goes; its close callback is not run.
        const auto oldest = std::min_element(pins_.begin(), pins_.end(), [](const PinPanel* a, const PinPanel* b) {
            return a->createdAt() < b->createdAt();
        });
        PinPanel* gone = *oldest;
        std::erase(pins_, gone);
        gone->orderOut();
        gone->deleteLater();
    }
    pins_.push_back(panel);
    // Made transparent before it is shown, so the pin does not flash up at full strength ahead of
    // the fade.
    panel->setAlphaValue(0);
    panel->orderFront();
    panel->fadeIn(panel->ms(kFadeInMs));
}

void PinManager::closeAll() {
    const std::vector<PinPanel*> open = pins_;  // each close leaves the list
    for (PinPanel* p : open)
        p->requestClose();
}

} // namespace tw
