/*
 * Wraps Qt's basic widgets so that each control passes user input to one stored function, which
 * may be empty and is then skipped. The slider keeps its value as whole steps inside QSlider and
 * converts to and from real numbers at its own methods, while two flags shared by the release and
 * the change signal decide which report is the finished one. The segment row keeps one selected
 * index that drives both its buttons' checked states and the lines it paints between them. Setting
 * a value, a check or a selection from code does not call the handler.
 */
#include "editor/window/closure_controls.h"

#include "platform/appearance_widgets.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cmath>

namespace tw {

namespace EditorInk {

QColor ink(double alpha, Look look) { return Appearance::ink(alpha, look); }

QColor quiet(Look look) { return ink(kQuietAlpha, look); }

QColor quiet(const QWidget* widget) { return quiet(Appearance::effectiveLook(widget)); }

// The look is read from the widget inside the callback, not captured beforehand, so each run of
// the callback picks the colour for the look of that moment.
void paintQuiet(QWidget* label) {
    paintsWithAppearance(label, [](QWidget* w) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::WindowText, quiet(w));
        pal.setColor(QPalette::Text, quiet(w));
        w->setPalette(pal);
    });
}

QLabel* label(const QString& text, int pixelSize, QFont::Weight weight) {
    auto* l = new QLabel(text);
    // QLabel's default format guesses, and would render a text that looks like markup as rich
    // text.
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    l->setFont(f);
    return l;
}

QLabel* quietLabel(const QString& text, int pixelSize, QFont::Weight weight) {
    QLabel* l = label(text, pixelSize, weight);
    paintQuiet(l);
    return l;
}

} // namespace EditorInk

void styleSmallControl(QWidget* control, int pixelSize) {
    QFont f = control->font();
    f.setPixelSize(pixelSize);
    control->setFont(f);
    control->setFocusPolicy(Qt::NoFocus);
}

// --- ClosureSlider ---

ClosureSlider::ClosureSlider(double value, double min, double max, Handler action, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), handler_(std::move(action)), min_(min), max_(std::max(min, max)) {
    setFocusPolicy(Qt::NoFocus);
    // Steps count from min_, not from zero: a range of 0.5 to 2 becomes 0 to 150, and the value
    // 1.25 is step 75. Since max_ was raised to at least min_, a reversed range collapses to a
    // single value instead of breaking std::clamp in setValue().
    setRange(0, int(std::lround((max_ - min_) * kSteps)));
    setTracking(true);  // continuous: every move reports
    setValue(value);
    connect(this, &QSlider::valueChanged, this, &ClosureSlider::moved);
}

double ClosureSlider::value() const { return min_ + QSlider::value() / kSteps; }

// Infinite and NaN values fall to the minimum, since std::clamp would let a NaN through. The
// blocker mutes valueChanged, so moved() does not run and the handler hears nothing. Values are
// rounded to the nearest step: with a minimum of 0, 0.333 reads back as 0.33.
void ClosureSlider::setValue(double v) {
    const double clamped = std::isfinite(v) ? std::clamp(v, min_, max_) : min_;
    const QSignalBlocker quiet(this);
    QSlider::setValue(int(std::lround((clamped - min_) * kSteps)));
}

// Runs for each valueChanged. The report counts as finished only while mouseReleaseEvent() is
// inside the base handler; noting that here stops the release from sending a second finished
// value.
void ClosureSlider::moved(int) {
    if (releasing_) sentOnRelease_ = true;
    if (handler_) handler_(value(), releasing_);
}

// The handle's leading edge can travel the groove's length less the handle's. With a groove from 0
// to 99 and a handle 20 wide, the span is 80; a click at 50 puts the edge at 40, which is half way
// along the range.
int ClosureSlider::positionAt(const QPoint& point) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const bool across = orientation() == Qt::Horizontal;
    const int length = across ? handle.width() : handle.height();
    const int start = across ? groove.x() : groove.y();
    const int span = (across ? groove.right() : groove.bottom()) - length + 1 - start;
    const int at = (across ? point.x() : point.y()) - length / 2 - start;
    // The base class's limits are wanted here, in steps; the unqualified names would give this
    // class's real-valued ones.
    return QStyle::sliderValueFromPosition(QSlider::minimum(), QSlider::maximum(), at, std::max(span, 1),
                                           opt.upsideDown);
}

void ClosureSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QStyle::SubControl hit =
            style()->hitTestComplexControl(QStyle::CC_Slider, &opt, event->position().toPoint(), this);
        // Off the handle: the handle comes under the pointer first (an
        // unfinished value), so the press that follows grabs it and a drag
        // goes on from there.
        if (hit != QStyle::SC_SliderHandle) setSliderPosition(positionAt(event->position().toPoint()));
    }
    QSlider::mousePressEvent(event);
}

void ClosureSlider::mouseReleaseEvent(QMouseEvent* event) {
    const bool left = event->button() == Qt::LeftButton;
    // Raised before the base handler runs, so that a change it emits goes out as finished, and
    // lowered straight after, so that later keyboard moves stay unfinished.
    releasing_ = left;
    sentOnRelease_ = false;
    QSlider::mouseReleaseEvent(event);
    releasing_ = false;
    // The release closes the run with one finished value, moved or not.
    if (left && !sentOnRelease_ && handler_) handler_(value(), true);
}

// --- ClosureCheckbox, ClosureButton ---

ClosureCheckbox::ClosureCheckbox(const QString& title, bool on, std::function<void(bool)> action, QWidget* parent)
    : QCheckBox(title, parent), handler_(std::move(action)) {
    setChecked(on);
    // Only the user's clicks report, not a state set by the builder.
    connect(this, &QAbstractButton::clicked, this, [this](bool checked) {
        if (handler_) handler_(checked);
    });
}

ClosureButton::ClosureButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QPushButton(title, parent), handler_(std::move(action)) {
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (handler_) handler_();
    });
}

// --- ClosureSegments ---

namespace {

// One segment: its title, a selected fill, a hairline between segments
// drawn by the row.
class SegmentButton : public QAbstractButton {
public:
    explicit SegmentButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setCheckable(true);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(title);
    }
    // Eight pixels of room on either side of the title, and never lower than 20: a title 30 wide
    // in a font 16 high asks for 46 by 22.
    QSize sizeHint() const override {
        return QSize(fontMetrics().horizontalAdvance(text()) + 16, std::max(20, fontMetrics().height() + 6));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Look look = Appearance::effectiveLook(this);
        if (isChecked()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
            p.fillPath(path, look == Look::Dark ? QColor(255, 255, 255, 60) : QColor(255, 255, 255));
            QColor rim = Appearance::color(ColorRole::Separator, look);
            p.setPen(QPen(rim, 0.5));
            p.drawPath(path);
        }
        p.setPen(Appearance::ink(isEnabled() ? 0.85 : 0.3, look));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

ClosureSegments::ClosureSegments(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setFocusPolicy(Qt::NoFocus);
}

ClosureSegments::ClosureSegments(const QStringList& titles, int selected, Handler action, QWidget* parent)
    : ClosureSegments(parent) {
    for (const QString& t : titles) addSegment(t);
    setSelectedSegment(selected);
    handler_ = std::move(action);
}

// The captured index stays right because segments are only ever appended. The layout must exist
// already, which is why the constructor taking titles delegates to the plain one.
void ClosureSegments::addSegment(const QString& title) {
    auto* b = new SegmentButton(title, this);
    const int index = int(segments_.size());
    b->setObjectName(QStringLiteral("segment%1").arg(index));
    connect(b, &QAbstractButton::clicked, this, [this, index] { tap(index); });
    segments_.push_back(b);
    layout()->addWidget(b);
}

// An index out of range clears the selection. A clicked button has already toggled itself, so the
// loop sets every state again: clicking the selected segment unchecks it for a moment and this
// checks it once more. The repaint moves the hairlines.
void ClosureSegments::setSelectedSegment(int index) {
    selected_ = index >= 0 && index < count() ? index : -1;
    for (int i = 0; i < count(); ++i) segments_[size_t(i)]->setChecked(i == selected_);
    update();
}

QAbstractButton* ClosureSegments::segment(int index) const {
    return index >= 0 && index < count() ? segments_[size_t(index)] : nullptr;
}

QString ClosureSegments::label(int index) const {
    const QAbstractButton* b = segment(index);
    return b ? b->text() : QString();
}

// The width is shared in whole pixels and the row shrinks to the sum: 200 over three segments
// gives 66 each and a row of 198. The early return also avoids dividing by zero.
void ClosureSegments::setEqualWidths(int totalWidth) {
    if (segments_.empty()) return;
    const int each = totalWidth / count();
    for (QAbstractButton* b : segments_) b->setFixedWidth(each);
    setFixedWidth(each * count());
}

void ClosureSegments::tap(int index) {
    if (index < 0 || index >= count()) return;
    setSelectedSegment(index);
    // Called last, so the handler already sees the new selection. It is also called when the
    // segment was selected before.
    if (handler_) handler_(index);
}

void ClosureSegments::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Appearance::effectiveLook(this);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.fillPath(path, Appearance::ink(look == Look::Dark ? 0.1 : 0.06, look));
    const QColor line = Appearance::color(ColorRole::Separator, look);
    p.setPen(QPen(line, 1));
    // Hairlines between segments neither of which is selected.
    for (int i = 1; i < count(); ++i) {
        if (i == selected_ || i - 1 == selected_) continue;
        const double x = segments_[size_t(i)]->geometry().left() + 0.5;
        p.drawLine(QPointF(x, 5), QPointF(x, height() - 5));
    }
}

} // namespace tw
