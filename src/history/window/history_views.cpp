/*
 * Builds and paints three small widgets for the history window. The empty view keeps a symbol name
 * beside its two text labels and renders the symbol again whenever its content is replaced or its
 * appearance hook runs. The segment row sends mouse presses and arrow keys through one path that
 * checks the index, updates the selection and then emits a signal, while the public setter changes
 * the selection silently. The status label does its own drawing so that its text is cut to the
 * width at hand.
 */
#include "history/window/history_views.h"

#include "history/window/history_style.h"
#include "platform/symbols.h"
#include "platform/appearance_widgets.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tw {

namespace {
// QPalette::setColor() without a group writes the active, inactive and disabled colours alike, so
// the text does not change when the window loses activation.
void setTextColor(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}
} // namespace

// ---- empty view

HistoryEmptyView::HistoryEmptyView(QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), title_(new QLabel(this)), detail_(new QLabel(this)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    icon_->setFixedSize(kSymbolSide, kSymbolSide);
    title_->setFont(historyFont(15, QFont::DemiBold));
    title_->setAlignment(Qt::AlignHCenter);
    title_->setTextFormat(Qt::PlainText);  // a query is shown as typed, never as markup
    detail_->setFont(historyFont(12.5));
    detail_->setWordWrap(true);
    detail_->setAlignment(Qt::AlignHCenter);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setTextInteractionFlags(Qt::NoTextInteraction);
    box->addWidget(icon_, 0, Qt::AlignHCenter);
    box->addWidget(title_, 0, Qt::AlignHCenter);
    box->addWidget(detail_, 0, Qt::AlignHCenter);
    paintsWithAppearance(this, [](QWidget* w) {
        auto* self = static_cast<HistoryEmptyView*>(w);
        setTextColor(self->title_, Appearance::color(ColorRole::Label));
        setTextColor(self->detail_, Appearance::color(ColorRole::SecondaryLabel));
        self->paintSymbol();
    });
}

// Fills in the content only. Whether the view is visible stays with the caller, since this
// overload does not call QWidget::show().
void HistoryEmptyView::show(const QString& symbol, const QString& title, const QString& detail) {
    symbol_ = symbol;
    title_->setText(title);
    detail_->setText(detail);
    // A label that wraps asks for little width; this one takes what its
    // text needs, up to its wrapping width.
    const int needed = QFontMetrics(detail_->font()).horizontalAdvance(detail) + 2;
    // Text measuring 150 pixels gets a width of 152 and stays on one line; text measuring 700 gets
    // 320 and wraps.
    detail_->setFixedWidth(std::min(needed, kDetailWidth));
    paintSymbol();
}

void HistoryEmptyView::paintSymbol() {
    // Without a symbol name the old pixmap has to go, or it would stay above the new title.
    if (symbol_.isEmpty()) {
        icon_->clear();
        return;
    }
    const QColor color = Appearance::color(ColorRole::SecondaryLabel, Appearance::effectiveLook(this));
    // Light strokes: the empty state's symbol is large.
    const QString shown = Symbols::exists(symbol_) ? symbol_ : QStringLiteral("rectangle.dashed");
    icon_->setPixmap(Symbols::pixmap(shown, kSymbolSide, color, devicePixelRatioF(), 0.5625));
}

// ---- segments

HistorySegments::HistorySegments(const QStringList& labels, QWidget* parent) : QWidget(parent), labels_(labels) {
    setFocusPolicy(Qt::TabFocus);
    setFont(historyFont(12));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    paintsWithAppearance(this, [](QWidget*) {});
}

QSize HistorySegments::sizeHint() const { return QSize(352, 24); }

void HistorySegments::setSelected(int index) {
    if (index < 0 || index >= count() || index == selected_) return;
    selected_ = index;
    update();
}

QRect HistorySegments::segmentRect(int index) const {
    const int n = std::max(1, count());
    // Both edges come from the running product, so neighbours meet without a gap and the last one
    // ends at the full width: 352 pixels over three segments give edges 0, 117, 234 and 352.
    const int x0 = width() * index / n, x1 = width() * (index + 1) / n;
    return QRect(x0, 0, x1 - x0, height());
}

void HistorySegments::choose(int index) {
    if (index < 0 || index >= count()) return;
    setSelected(index);
    // Also sent when the segment was already selected, and only after selected() returns the new
    // index.
    Q_EMIT chosen(index);
}

void HistorySegments::mousePressEvent(QMouseEvent* event) {
    for (int i = 0; i < count(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint())) {
            choose(i);
            return;
        }
    }
}

void HistorySegments::keyPressEvent(QKeyEvent* event) {
    // At either end the step falls out of range, choose() ignores it, and the key still counts as
    // handled.
    if (event->key() == Qt::Key_Left) choose(selected_ - 1);
    else if (event->key() == Qt::Key_Right) choose(selected_ + 1);
    else QWidget::keyPressEvent(event);
}

void HistorySegments::paintEvent(QPaintEvent*) {
    const Look look = Appearance::effectiveLook(this);
    const bool dark = look == Look::Dark;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath track;
    track.addRoundedRect(all, 6, 6);
    p.fillPath(track, Appearance::ink(dark ? 0.1 : 0.06, look));
    for (int i = 0; i < count(); ++i) {
        const QRectF seg = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
        if (i == selected_) {
            QPainterPath knob;
            knob.addRoundedRect(seg, 5, 5);
            p.fillPath(knob.translated(0, 0.5), Appearance::ink(0.12, look));  // a hairline of shadow
            p.fillPath(knob, dark ? QColor(99, 99, 102) : QColor(255, 255, 255));
        } else if (i + 1 != selected_ && i + 1 < count()) {
            // A separator stands only between two unselected neighbours: with five segments and
            // the third selected, lines follow the first and the fourth.
            p.setPen(QPen(Appearance::color(ColorRole::Separator, look), 1));
            const double x = segmentRect(i).right() + 0.5;
            p.drawLine(QPointF(x, 6), QPointF(x, height() - 6));
        }
        p.setPen(Appearance::color(ColorRole::Label, look));
        p.setFont(i == selected_ ? historyFont(12, QFont::Medium) : font());
        p.drawText(segmentRect(i), Qt::AlignCenter, labels_[i]);
    }
    if (hasFocus()) {
        QColor ring = Appearance::color(ColorRole::ControlAccent, look);
        ring.setAlphaF(0.6f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(all.adjusted(1, 1, -1, -1), 6, 6);
    }
}

// ---- status line

HistoryStatusLabel::HistoryStatusLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(historyFont(11));
    // Ignored keeps a long message from asking the layout for room; the label takes the width left
    // over by the widgets beside it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    paintsWithAppearance(this, [](QWidget* w) { setTextColor(w, Appearance::color(ColorRole::SecondaryLabel)); });
}

QSize HistoryStatusLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void HistoryStatusLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect r = contentsRect();
    // text() keeps the full message; only the drawing is shortened, anew at each paint, so a
    // resize needs no other work.
    p.drawText(r, int(Qt::AlignLeft | Qt::AlignVCenter),
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, r.width()));
}

} // namespace tw
