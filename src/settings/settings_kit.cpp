/*
 * Assembles settings pages from nested widgets: row() joins a title, an optional hint and a
 * control into one padded line, card() stacks such lines with hairlines between them, and page()
 * stacks cards and labels in a column that reads each view's gap from a property stamped on it.
 * Sizes are fixed or worked out from the content upwards and cached by the layouts, so setRow(),
 * which hides a row later, has to tidy the hairlines and invalidate every level up to the window.
 * Labels, cards and placeholder fields hand paintsWithAppearance a callback that looks their
 * colours up for the current look, so a change of role only needs that callback run again.
 */
#include "settings/settings_kit.h"

#include "platform/appearance_widgets.h"
#include "settings/settings_controls.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace tw {

namespace {

// Name of the dynamic property that page() writes and spacingAfter() reads.
constexpr const char* kSpacingAfter = "settingsSpacingAfter";

QColor rgba(int r, int g, int b, double a = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(float(a));
    return c;
}

// The page column: views top to bottom at their own sizes, left-aligned,
// each followed by its own spacing; hidden views take no room and leave no
// spacing. No space follows the last shown view.
class PageColumnLayout : public QLayout {
public:
    explicit PageColumnLayout(QWidget* parent) : QLayout(parent) {
        setContentsMargins(SettingsKit::kPageMarginX, SettingsKit::kPageMarginY, SettingsKit::kPageMarginX,
                           SettingsKit::kPageMarginY);
        // Keeps the layout from imposing size limits on the container.
        setSizeConstraint(QLayout::SetNoConstraint);
    }
    // A layout owns its items, and the base class does not delete them for a subclass. Only the
    // items go; the widgets belong to the container.
    ~PageColumnLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return int(items_.size()); }
    // Null past the end is part of the QLayout contract: callers walk the items until they get it.
    QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[size_t(i)] : nullptr; }
    QLayoutItem* takeAt(int i) override {
        if (i < 0 || i >= count()) return nullptr;
        QLayoutItem* item = items_[size_t(i)];
        items_.erase(items_.begin() + i);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    // A view's gap is held in `pending` and added only when another shown view follows. A header
    // 15 high with a gap of 6 and a card 80 high give 15 + 6 + 80 = 101, plus margins of 16 and 16
    // makes 133; the card's own gap of 18 is dropped.
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        int w = 0, h = 0, pending = 0;
        bool first = true;
        for (QLayoutItem* item : items_) {
            // A hidden widget's item counts as empty, so neither its height nor its gap is used.
            if (item->isEmpty()) continue;
            const QSize s = item->sizeHint();
            if (!first) h += pending;
            first = false;
            h += s.height();
            w = std::max(w, s.width());
            pending = item->widget() ? SettingsKit::spacingAfter(item->widget()) : SettingsKit::kAfterView;
        }
        return {w + m.left() + m.right(), h + m.top() + m.bottom()};
    }
    QSize minimumSize() const override { return sizeHint(); }
    // The same walk as sizeHint, and the two must stay in step, or the views would not fit the
    // height that was asked for. Extra width or height in the rectangle stays unused, as views
    // keep their own size.
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        const QMargins m = contentsMargins();
        int y = r.top() + m.top(), pending = 0;
        bool first = true;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty()) continue;
            if (!first) y += pending;
            first = false;
            const QSize s = item->sizeHint();
            item->setGeometry(QRect(r.left() + m.left(), y, s.width(), s.height()));
            y += s.height();
            pending = item->widget() ? SettingsKit::spacingAfter(item->widget()) : SettingsKit::kAfterView;
        }
    }

private:
    std::vector<QLayoutItem*> items_;
};

// Sizes are cached at every level; a changed row asks again all the way up.
void invalidateUp(QWidget* from) {
    for (QWidget* w = from; w; w = w->parentWidget()) {
        if (w->layout()) w->layout()->invalidate();
        w->updateGeometry();
        if (w->isWindow()) break;
    }
}

// A hairline shows only between two shown rows: above a shown row and
// below some shown row.
void tidyHairlines(QLayout* column) {
    bool shownAbove = false;
    for (int i = 0; i < column->count(); ++i) {
        QWidget* w = column->itemAt(i)->widget();
        if (!w) continue;
        if (auto* line = qobject_cast<Hairline*>(w)) {
            QLayoutItem* next = column->itemAt(i + 1);
            const bool rowHidden = !next || !next->widget() || next->widget()->isHidden();
            line->setHidden(rowHidden || !shownAbove);
            continue;
        }
        // isHidden() tells whether the widget itself was hidden, so this also works before the
        // window is shown, when isVisible() is false for every row.
        shownAbove = shownAbove || !w->isHidden();
    }
}

} // namespace

// ---- SettingsLabel

SettingsLabel::SettingsLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Without this QLabel guesses the format, and text that looks like markup would be rendered
    // instead of shown as typed.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // The role is read when the callback runs, not captured, so setRole only has to store the new
    // one and ask for a repaint.
    paintsWithAppearance(this, [](QWidget* w) {
        auto* self = static_cast<SettingsLabel*>(w);
        QPalette p;
        p.setColor(QPalette::WindowText, SettingsKit::textColor(self->role_, Appearance::current()));
        self->setPalette(p);
    });
}

void SettingsLabel::applyColor() {
    if (AppearanceFollower* f = appearanceFollower(this)) f->repaint();
}

void SettingsLabel::setRole(SettingsTextRole role) {
    if (role_ == role) return;
    role_ = role;
    applyColor();
}

// One-line and wrapping mode exclude each other: this setter and setWrapWidth each clear the
// other's width, and the size hints and painting tell the mode by wrapWidth_ > 0.
void SettingsLabel::setMaximumTextWidth(int width) {
    maxWidth_ = std::max(0, width);
    wrapWidth_ = 0;
    setWordWrap(false);
    setMaximumWidth(maxWidth_ > 0 ? maxWidth_ : QWIDGETSIZE_MAX);
    updateGeometry();
}

void SettingsLabel::setWrapWidth(int width) {
    // At least 1, because 0 stands for "does not wrap".
    wrapWidth_ = std::max(1, width);
    maxWidth_ = 0;
    setWordWrap(true);
    setFixedWidth(wrapWidth_);
    updateGeometry();
}

void SettingsLabel::setElideMode(Qt::TextElideMode mode) {
    elide_ = mode;
    update();
}

// A wrapping label with no text is 0 high, so an empty note takes no height in its row. A one-line
// label asks for its natural width up to the limit: 350 under a limit of 310 becomes 310.
QSize SettingsLabel::sizeHint() const {
    if (wrapWidth_ > 0) return {wrapWidth_, text().isEmpty() ? 0 : heightForWidth(wrapWidth_)};
    QSize s = QLabel::sizeHint();
    if (maxWidth_ > 0) s.setWidth(std::min(s.width(), maxWidth_));
    return s;
}

// A one-line label may shrink to the width of two ellipses, so a tight layout cuts the text
// instead of being forced wider.
QSize SettingsLabel::minimumSizeHint() const {
    if (wrapWidth_ > 0) return sizeHint();
    const QSize s = sizeHint();
    return {std::min(s.width(), fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) * 2), s.height()};
}

QString SettingsLabel::shownText() const {
    if (wrapWidth_ > 0 || textFormat() == Qt::RichText) return text();
    // Until the label is on screen its width may not be laid out yet, so the preferred width
    // stands in for it.
    const int room = std::max(0, (width() > 0 && isVisible() ? contentsRect().width() : sizeHint().width()));
    return fontMetrics().elidedText(text(), elide_, room);
}

void SettingsLabel::paintEvent(QPaintEvent* event) {
    // QLabel would clip an overlong line without an ellipsis, so only that case is drawn by hand;
    // wrapped, rich or fitting text is left to it.
    if (wrapWidth_ > 0 || textFormat() == Qt::RichText ||
        fontMetrics().horizontalAdvance(text()) <= contentsRect().width()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    const QRect r = contentsRect();
    const QString cut = fontMetrics().elidedText(text(), elide_, r.width());
    style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(), cut, foregroundRole());
}

// ---- SettingsCardView

SettingsCardView::SettingsCardView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground, false);
    paintsWithAppearance(this, [](QWidget* w) {
        auto* self = static_cast<SettingsCardView*>(w);
        self->ground_ = SettingsKit::cardGround(Appearance::current());
        self->border_ = Appearance::color(ColorRole::Separator);
    });
}

void SettingsCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path. Moving the path in by half the border, 0.25 for 0.5, keeps the
    // whole stroke inside the widget.
    const double half = SettingsKit::kCardBorder / 2;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), SettingsKit::kCardRadius,
                        SettingsKit::kCardRadius);
    p.fillPath(path, ground_);
    p.setPen(QPen(border_, SettingsKit::kCardBorder));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// ---- Hairline

Hairline::Hairline(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    // The callback sets nothing: paintEvent looks the colour up itself, for this widget's own
    // look.
    paintsWithAppearance(this, [](QWidget*) {});
}

// A scale of 2 gives 0.5 and a scale of 1 gives 1. Without a native window 2 is assumed, and a
// scale that is not positive counts as 1, which avoids dividing by zero.
double Hairline::thickness() const {
    const QWindow* handle = window() ? window()->windowHandle() : nullptr;
    const double scale = handle ? handle->devicePixelRatio() : 2.0;
    return 1.0 / (scale > 0 ? scale : 1.0);
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double inset = SettingsKit::kHairlineInset;
    p.fillRect(QRectF(inset, 0, width() - 2 * inset, thickness()),
               Appearance::color(ColorRole::Separator, Appearance::effectiveLook(this)));
}

// ---- SettingsKit

namespace SettingsKit {

QFont font(int points, QFont::Weight weight) {
    QFont f = QApplication::font();
    // Set as a pixel size, in Qt's logical pixels, so the text keeps its proportion to the fixed
    // measures whatever the screen's font resolution.
    f.setPixelSize(points);
    f.setWeight(weight);
    return f;
}

QColor windowGround(Look look) {
    return look == Look::Dark ? Appearance::color(ColorRole::WindowBackground, Look::Dark) : rgba(242, 242, 242);
}

QColor cardGround(Look look) {
    // The dark card is a thin white veil that lightens the ground beneath it; the light one is
    // opaque.
    return look == Look::Dark ? rgba(255, 255, 255, 0.07) : rgba(255, 255, 255);
}

QColor textColor(SettingsTextRole role, Look look) {
    switch (role) {
    case SettingsTextRole::Label: return Appearance::color(ColorRole::Label, look);
    case SettingsTextRole::Secondary: return Appearance::color(ColorRole::SecondaryLabel, look);
    case SettingsTextRole::Tertiary: return look == Look::Dark ? rgba(255, 255, 255, 0.25) : rgba(0, 0, 0, 0.26);
    case SettingsTextRole::Red: return Appearance::color(ColorRole::SystemRed, look);
    }
    return {};
}

QColor green(Look look) {
    return look == Look::Dark ? rgba(48, 209, 88) : rgba(52, 199, 89);
}
QColor orange(Look look) {
    return look == Look::Dark ? rgba(255, 159, 10) : rgba(255, 149, 0);
}

// A null view, or one that page() has not stamped, gets the ordinary gap of 18.
int spacingAfter(const QWidget* view) {
    const QVariant v = view ? view->property(kSpacingAfter) : QVariant();
    return v.isValid() ? v.toInt() : kAfterView;
}

SettingsLabel* header(const QString& text) {
    auto* l = new SettingsLabel(text);
    // page() recognises a header by this name; without it the header would be followed by a gap of
    // 18 instead of 6.
    l->setObjectName(QString(headerID));
    l->setFont(font(12, QFont::DemiBold));
    l->setRole(SettingsTextRole::Secondary);
    return l;
}

SettingsLabel* hintField(const QString& text, int width) {
    auto* l = new SettingsLabel(text);
    l->setFont(font(11));
    l->setRole(SettingsTextRole::Secondary);
    l->setWrapWidth(width);
    return l;
}

SettingsLabel* footnote(const QString& text) {
    return hintField(text, kContentWidth);
}

SettingsLabel* rowTitle(const QString& text, int controlWidth) {
    auto* l = new SettingsLabel(text);
    l->setObjectName(QString(rowTitleID));
    l->setFont(font(13));
    // The text column, the gap and the control fill a row exactly: 520 less two insets of 14 and
    // the gap of 12 leaves 480. A control 170 wide leaves the title 310.
    l->setMaximumTextWidth(kTextColumn - controlWidth);
    return l;
}

QWidget* padded(QWidget* view) {
    auto* box = new QWidget;
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(kRowInsetX, kRowInsetY, kRowInsetX, kRowInsetY);
    l->setSpacing(0);
    l->addWidget(view);
    box->setMinimumHeight(kRowMinHeight);
    return box;
}

Row row(const QString& title, const std::optional<QString>& hint, SettingsLabel* hintLabel, QWidget* control,
        int controlWidth) {
    const int textWidth = kTextColumn - controlWidth;
    Row r;
    r.title = rowTitle(title, controlWidth);

    auto* column = new QWidget;
    auto* cl = new QVBoxLayout(column);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(kHintGap);
    cl->addWidget(r.title, 0, Qt::AlignLeft);
    if (hintLabel) {
        // Replaces whatever width the ready label was made with, so its wrapping matches this
        // row's control.
        hintLabel->setWrapWidth(textWidth);
        r.hint = hintLabel;
    } else if (hint && !hint->isEmpty()) {
        r.hint = hintField(*hint, textWidth);
        r.hint->setObjectName(QString(rowHintID));
    }
    if (r.hint) cl->addWidget(r.hint, 0, Qt::AlignLeft);
    // Keeps the text at its own height, so it is centred against the control instead of being
    // stretched.
    column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    control->setFixedWidth(controlWidth);
    // Screen readers get the row's title unless the control already has a name of its own.
    if (control->accessibleName().isEmpty()) control->setAccessibleName(title);

    auto* line = new QWidget;
    auto* ll = new QHBoxLayout(line);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(kControlGap);
    ll->addWidget(column, 1, Qt::AlignVCenter);
    ll->addWidget(control, 0, Qt::AlignVCenter);

    r.view = padded(line);
    return r;
}

// The layout holds row, line, row and so on: row i is at index 2i with its line at 2i - 1. setRow
// and tidyHairlines look for the line directly before its row, so nothing may be put between them.
SettingsCardView* card(const QList<QWidget*>& rows) {
    auto* c = new SettingsCardView;
    auto* l = new QVBoxLayout(c);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto* h = new Hairline;
            h->setFixedWidth(kContentWidth);
            l->addWidget(h);
        }
        rows[i]->setFixedWidth(kContentWidth);
        l->addWidget(rows[i]);
    }
    c->setFixedWidth(kContentWidth);
    return c;
}

QWidget* page(const QList<QWidget*>& views) {
    auto* container = new QWidget;
    container->setFont(font(13)); // the controls' text
    auto* column = new PageColumnLayout(container);
    for (QWidget* v : views) {
        // The gap is settled here, from the name the view has now; renaming the view later does
        // not change it.
        v->setProperty(kSpacingAfter, v->objectName() == QString(headerID) ? kAfterHeader : kAfterView);
        column->addWidget(v);
    }
    return container;
}

QWidget* leading(QWidget* view) {
    auto* box = new QWidget;
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(view);
    // Takes up the spare width, so the view is not stretched to 520.
    l->addStretch(1);
    box->setFixedWidth(kContentWidth);
    return box;
}

QComboBox* popup(const QStringList& items, const QString& name) {
    auto* p = new QComboBox;
    p->addItems(items);
    p->setObjectName(name);
    return p;
}

SettingsSwitch* toggle(const QString& name) {
    auto* s = new SettingsSwitch;
    s->setObjectName(name);
    return s;
}

void setRow(QWidget* view, bool hidden) {
    // A null view, one without a parent and one outside its parent's layout are all ignored.
    if (!view || !view->parentWidget()) return;
    QLayout* column = view->parentWidget()->layout();
    if (!column) return;
    const int index = column->indexOf(view);
    if (index < 0) return;
    view->setHidden(hidden);
    if (index >= 1)
        if (auto* line = qobject_cast<Hairline*>(column->itemAt(index - 1)->widget())) line->setHidden(hidden);
    // Hiding one row can affect another row's line: with the first of three rows hidden, the line
    // above the second must go too. This pass has the last word over the line set just above.
    tidyHairlines(column);
    invalidateUp(view->parentWidget());
}

void setGuidance(const QString& text, QLineEdit* field) {
    if (!field) return;
    field->setPlaceholderText(text);
    AppearanceFollower* f = appearanceFollower(field);
    // A field that already has its callback only gets it run again, so repeated calls with new
    // text do not register another one.
    if (f && f->hasPaint()) {
        f->repaint();
        return;
    }
    paintsWithAppearance(field, [](QWidget* w) {
        QPalette p;
        p.setColor(QPalette::PlaceholderText, textColor(SettingsTextRole::Secondary, Appearance::current()));
        w->setPalette(p);
    });
}

} // namespace SettingsKit
} // namespace tw
