/*
 * Keeps widgets in step with their look and their size. A widget's own look is a dynamic property,
 * and effectiveLook climbs the parents until it finds one. Followers and corner masks are child
 * objects of their widget: they are found again among its children, die with it and watch it
 * through an event filter. A follower hears of process changes, of looks set on its widget or on
 * an ancestor in the same window, and of a new parent, then repaints only if the effective look
 * really moved.
 */
#include "platform/appearance_widgets.h"

#include <QBitmap>
#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace tw {

namespace {
constexpr const char* kLookProperty = "tarnwickLook";
} // namespace

void Appearance::setLook(QWidget* widget, std::optional<Look> look) {
    if (!widget) return;
    // An invalid QVariant removes the property. That keeps "inherit" apart from a fixed light
    // look, which is stored as the number 0.
    widget->setProperty(kLookProperty, look ? QVariant(int(*look)) : QVariant());
    Q_EMIT instance().widgetLookChanged(widget);
}

std::optional<Look> Appearance::look(const QWidget* widget) {
    if (!widget) return std::nullopt;
    const QVariant v = widget->property(kLookProperty);
    if (!v.isValid()) return std::nullopt;
    return v.toInt() == int(Look::Dark) ? Look::Dark : Look::Light;
}

Look Appearance::effectiveLook(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto own = look(w)) return *own;
    return processLook();
}

// ---- followers

AppearanceFollower::AppearanceFollower(QWidget* painted)
    : QObject(painted), last_(Appearance::effectiveLook(painted)) {
    setObjectName(QStringLiteral("appearance-follower"));
    painted->installEventFilter(this);
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { lookMayHaveChanged(); });
    connect(&Appearance::instance(), &Appearance::widgetLookChanged, this, [this](QWidget* changed) {
        QWidget* v = view();
        if (v && changed && (changed == v || changed->isAncestorOf(v))) lookMayHaveChanged();
    });
}

QWidget* AppearanceFollower::view() const {
    return qobject_cast<QWidget*>(parent());
}

void AppearanceFollower::repaint() {
    QWidget* v = view();
    if (!v || !paint_) return;
    // Recorded before the routine runs, so a look signal raised from inside it compares with the
    // look being painted and does not start the same paint again.
    last_ = Appearance::effectiveLook(v);
    Appearance::performAsCurrentDrawingLook(last_, [&] { paint_(v); });
    ++paintCount_;
    v->update();
}

void AppearanceFollower::lookMayHaveChanged() {
    QWidget* v = view();
    if (!v) return;
    // A widget fixed to light, or under a parent that is, stays as it is when the process turns
    // dark.
    if (Appearance::effectiveLook(v) != last_) repaint();
}

bool AppearanceFollower::eventFilter(QObject* watched, QEvent* event) {
    // A new parent may carry another look.
    if (watched == parent() && event->type() == QEvent::ParentChange) lookMayHaveChanged();
    return false;
}

AppearanceFollower* appearanceFollower(const QWidget* view) {
    if (!view) return nullptr;
    for (QObject* child : view->children())
        if (auto* f = qobject_cast<AppearanceFollower*>(child)) return f;
    return nullptr;
}

AppearanceFollower* paintsWithAppearance(QWidget* view, AppearanceFollower::Paint paint) {
    if (!view) return nullptr;
    AppearanceFollower* f = appearanceFollower(view);
    if (!f) f = new AppearanceFollower(view);
    // The routine must be in place before repaint(), which does nothing without one.
    f->setPaint(std::move(paint));
    f->repaint();
    return f;
}

namespace {
class CornerMask : public QObject {
    Q_OBJECT
public:
    CornerMask(QWidget* view, double radius) : QObject(view), image_(cornerMaskImage(radius)), radius_(radius) {
        setObjectName(QStringLiteral("corner-mask"));
        view->installEventFilter(this);
        // The widget may already have its final size, in which case no resize would come to cut
        // the first mask.
        apply(view);
    }
    void setRadius(QWidget* view, double radius) {
        radius_ = radius;
        image_ = cornerMaskImage(radius);
        apply(view);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize) apply(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void apply(QWidget* view) {
        // Nothing to cut yet; the resize that gives the widget an area applies the mask.
        if (view->size().isEmpty()) return;
        const QImage m = stretchedMask(image_, radius_, view->size());
        // A widget mask has one bit per pixel, so the smooth edge of the image ends up as pixels
        // either inside or outside.
        view->setMask(QBitmap::fromImage(m.createAlphaMask()));
    }
    QImage image_;
    double radius_;
};
} // namespace

void maskCorners(QWidget* view, double radius) {
    if (!view) return;
    // Direct children only, or the mask of a nested widget would be taken for this one's.
    if (auto* m = view->findChild<CornerMask*>(QString(), Qt::FindDirectChildrenOnly)) {
        m->setRadius(view, radius);
        return;
    }
    // Owned by the widget through the QObject parent.
    new CornerMask(view, radius);
}

} // namespace tw

#include "appearance_widgets.moc"
