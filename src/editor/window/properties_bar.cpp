/*
 * Builds the row of controls that fits the selected mark, or the current tool when no mark is
 * selected, and turns each use of a control into edits. `show` compares a key of the subject with
 * the last one and either refreshes the colour and crop buttons or rebuilds the row through the
 * `add` builders. Nothing here changes a mark or the remembered style directly: the actions send
 * the delegate a pair of functions, one for the style and one for the mark, and colours and crop
 * commands go to it by calls of their own.
 */
#include "editor/window/properties_bar.h"

#include "editor/compositor/mark_drawing.h"
#include "editor/window/closure_controls.h"
#include "editor/window/color_well.h"
#include "editor/window/editor_properties_delegate.h"
#include "editor/window/palette_icon_button.h"
#include "platform/appearance.h"
#include "platform/appearance_widgets.h"
#include "system/geometry.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tw {

// The order here is the order of the swatches on the bar. `showColor` looks a colour up in this
// list to tell whether the any-colour mark has to hold it.
const std::array<AnnotationRGBA, 7> EditorPropertiesBar::palette = {{
    {0.93, 0.21, 0.21, 1},
    {1.0, 0.58, 0.0, 1},
    {1.0, 0.84, 0.05, 1},
    {0.24, 0.72, 0.36, 1},
    {0.2, 0.44, 0.98, 1},
    {0.07, 0.07, 0.07, 1},
    {1.0, 1.0, 1.0, 1},
}};

namespace {

// QColor keeps less precision than the doubles it is given, so a colour sent through here and back
// through `rgba` may differ slightly from the one that went in.
QColor qColor(const AnnotationRGBA& c) {
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a));
}

AnnotationRGBA rgba(const QColor& c) {
    // The well may hand over a colour in another model such as HSV; it is turned to RGB before its
    // parts are read.
    const QColor s = c.toRgb();
    return {s.redF(), s.greenF(), s.blueF(), s.alphaF()};
}

// A round palette swatch with its ring: 2 points of accent when current,
// else a faint hairline.
class Swatch : public QAbstractButton {
public:
    Swatch(const AnnotationRGBA& c, QWidget* parent) : QAbstractButton(parent), colour_(qColor(c)) {
        setFixedSize(18, 18);
        // A click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        setToolTip(QStringLiteral("Color"));
        setAccessibleName(QStringLiteral("Color"));
    }
    void setCurrent(bool on) {
        current_ = on;
        update();
    }
    bool isCurrent() const { return current_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Look look = Appearance::effectiveLook(this);
        const double w = current_ ? 2 : 1;
        QColor rim = current_ ? Appearance::color(ColorRole::ControlAccent, look)
                              : Appearance::color(ColorRole::Label, look);
        if (!current_) rim.setAlphaF(0.35f);
        const QRectF r = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(r);
        p.setPen(QPen(rim, w));
        p.setBrush(Qt::NoBrush);
        // The ring is drawn half its width inside the edge so that none of it is cut off: at width
        // 2 the ellipse runs from 1 to 17 and its stroke covers 0 to 18.
        p.drawEllipse(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    }

private:
    QColor colour_;
    bool current_ = false;
};

} // namespace

// The row starts empty; the first call of `show` fills it.
EditorPropertiesBar::EditorPropertiesBar(std::shared_ptr<EditorMemory> memory, QWidget* parent)
    : QWidget(parent), memory_(std::move(memory)), stack_(new QWidget(this)) {
    setObjectName(QStringLiteral("propertiesBar"));
    // The check boxes and buttons take the look's own palette.
    paintsWithAppearance(this, [](QWidget* w) { w->setPalette(Appearance::palette(Appearance::effectiveLook(w))); });
    auto* outer = new QHBoxLayout(this);
    // Centred, never closer than 16 points to either side.
    outer->setContentsMargins(16, 0, 16, 1);
    outer->addStretch(1);
    outer->addWidget(stack_, 0, Qt::AlignVCenter);
    outer->addStretch(1);
    stack_->setObjectName(QStringLiteral("propertiesStack"));
    stackRow_ = new QHBoxLayout(stack_);
    stackRow_->setContentsMargins(0, 0, 0, 0);
    stackRow_->setSpacing(8);
    stackRow_->setAlignment(Qt::AlignVCenter);
}

// The result is a copy, so `show` can take views out of the layout while it walks the list. Items
// that hold no widget are left out.
std::vector<QWidget*> EditorPropertiesBar::arrangedViews() const {
    std::vector<QWidget*> out;
    for (int i = 0; i < stackRow_->count(); ++i)
        if (QWidget* w = stackRow_->itemAt(i)->widget()) out.push_back(w);
    return out;
}

// The layout gives the view to `stack_` as its parent, which is why the builders can create their
// widgets without one.
void EditorPropertiesBar::addView(QWidget* view) { stackRow_->addWidget(view, 0, Qt::AlignVCenter); }

// Safe to call after every change, since an unchanged subject keeps its controls. It hides
// `QWidget::show()` for callers of this class.
void EditorPropertiesBar::show(AnnotationTool tool, const std::optional<Annotation>& mark, bool region,
                               const AnnotationRGBA& color, bool canFit, bool canReset) {
    // A selected mark speaks for itself; else the tool and its colour.
    const AnnotationTool t = mark ? mark->tool : tool;
    const AnnotationRGBA c = mark ? mark->strokeColor : color;
    // The subject: the mark, the tool, a region and a highlighter snapped to text.
    const bool snapped = mark && mark->tool == AnnotationTool::highlighter && mark->regions.has_value();
    // The mark's id is part of the key, so going from one arrow to another rebuilds the row. Its
    // width and other values are not, so an edit made by dragging a slider does not replace that
    // slider in the middle of the drag.
    const QString key = (mark ? mark->id.toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("none")) +
                        QLatin1Char('|') + rawValue(t) + QLatin1Char('|') +
                        (region ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char('|') +
                        (snapped ? QStringLiteral("true") : QStringLiteral("false"));
    // The same subject: only the colour and the crop buttons follow.
    if (key == shownKey_) {
        showColor(c);
        if (fitButton_) fitButton_->setEnabled(canFit);
        if (resetButton_) resetButton_->setEnabled(canReset);
        return;
    }
    // A new subject: the row is built again.
    shownKey_ = key;
    // The action of one of these controls may lead back here, so they are deleted later and not
    // while their own handler may still run. They are hidden at once because the deletion waits
    // for the event loop.
    for (QWidget* v : arrangedViews()) {
        stackRow_->removeWidget(v);
        v->hide();
        v->deleteLater();
    }
    // Whatever refers to the old row is dropped with it. The null tests in `showColor` and around
    // the crop buttons then tell what the new row really has.
    swatches_.clear();
    well_ = nullptr;
    wellMark_ = nullptr;
    fitButton_ = nullptr;
    resetButton_ = nullptr;
    // Taken for the mark's own tool when a mark is selected, even if another tool is current.
    const ToolStyle style = memory_->style(t);
    // The colours, for the tools that draw in one.
    switch (t) {
    case AnnotationTool::pen:
    case AnnotationTool::arrow:
    case AnnotationTool::rect:
    case AnnotationTool::ellipse:
    case AnnotationTool::highlighter:
    case AnnotationTool::text:
    case AnnotationTool::step:
    case AnnotationTool::line:
    case AnnotationTool::measure: addColors(c); break;
    default: break;
    }
    addToolControls(t, mark, style);
    // The two buttons exist only after the select or crop controls were built, so their state is
    // set last.
    if (fitButton_) fitButton_->setEnabled(canFit);
    if (resetButton_) resetButton_->setEnabled(canReset);
    // Lays the row out now, without waiting for the event loop.
    stackRow_->activate();
}

// The way out for every edit but colours and crop commands. `finished` is false while a slider is
// still being dragged. One of the two edits may be empty: Snap to Text sends none for the mark and
// Opacity none for the style. Without a delegate the edit is dropped.
void EditorPropertiesBar::changed(bool finished, StyleEdit style, MarkEdit mark) {
    if (delegate_) delegate_->propertiesChanged(finished, style, mark);
}

void EditorPropertiesBar::addToolControls(AnnotationTool t, const std::optional<Annotation>& mark,
                                          const ToolStyle& style) {
    // The actions outlive this call, so each holds the bar by a QPointer, which turns null when
    // the bar is destroyed, and tests it before use.
    QPointer<EditorPropertiesBar> self(this);
    const auto width = mark ? mark->strokeWidth : style.width;
    // Builds a check box for one flag, named by a member of the style and its optional counterpart
    // in the mark. On stores true in the mark; off empties the optional and does not store false.
    // Both member pointers are copied into the action, since the locals here are gone by the time
    // it runs.
    auto toggle = [&](const QString& title, bool on, bool ToolStyle::*field, std::optional<bool> Annotation::*markField) {
        addToggle(title, on, [self, field, markField](bool v) {
            if (!self) return;
            self->changed(
                true, [field, v](ToolStyle& s) { s.*field = v; },
                [markField, v](Annotation& a) {
                    if (v)
                        a.*markField = true;
                    else
                        (a.*markField).reset();
                });
        });
    };
    auto styleOr = [&](std::optional<bool> Annotation::*markField, bool ToolStyle::*field) {
        return mark && (*mark.*markField).has_value() ? *(*mark.*markField) : style.*field;
    };
    // For the tools that cover or remove an area. The edit goes out first, as unfinished, so that
    // the delegate already has the new value when `propertiesTextOnlyChanged` follows.
    auto textOnlyToggle = [&] {
        addToggle(QStringLiteral("Text Only"), styleOr(&Annotation::textOnly, &ToolStyle::textOnly), [self](bool v) {
            if (!self) return;
            self->changed(
                false, [v](ToolStyle& s) { s.textOnly = v; },
                [v](Annotation& a) {
                    if (v)
                        a.textOnly = true;
                    else
                        a.textOnly.reset();
                });
            // Tested again because handling the edit just sent may have destroyed the bar.
            if (self && self->delegate_) self->delegate_->propertiesTextOnlyChanged();
        });
    };
    switch (t) {
    case AnnotationTool::select:
    case AnnotationTool::crop: addCropControls(); break;
    case AnnotationTool::pen: {
        addSize(width);
        // A mark without a value counts as off here, whatever the tool's style says.
        toggle(QStringLiteral("Varied Width"), mark ? mark->variableWidth.value_or(false) : style.variableWidth,
               &ToolStyle::variableWidth, &Annotation::variableWidth);
        const double smooth = mark && mark->smoothing ? double(*mark->smoothing) : double(style.smoothing);
        addSlider(QStringLiteral("Smooth"), smooth, 0, 5, [self](double v, bool finished) {
            if (!self) return;
            // The slider runs smoothly but the value is a whole number: 2.4 is kept as 2, and 0.4
            // becomes 0, which empties the mark's value.
            const int64_t n = int64_t(roundHalfAway(v));
            self->changed(
                finished, [n](ToolStyle& s) { s.smoothing = n; },
                [n](Annotation& a) {
                    if (n > 0)
                        a.smoothing = n;
                    else
                        a.smoothing.reset();
                });
        });
        break;
    }
    case AnnotationTool::arrow: {
        addSize(width);
        const ArrowStyle current = mark && mark->arrowStyle ? *mark->arrowStyle : style.arrowStyle;
        // Stays at the first segment if the current style is not in the list.
        int selected = 0;
        QStringList titles;
        for (size_t i = 0; i < kAllArrowStyles.size(); ++i) {
            QString raw = rawValue(kAllArrowStyles[i]);
            // Needs a name that is not empty, as it writes to the first character.
            raw[0] = raw[0].toUpper();
            titles << raw;
            if (kAllArrowStyles[i] == current) selected = int(i);
        }
        // The titles were added in the order of `kAllArrowStyles`, so the index of a segment is
        // also the index of its style.
        addSegments(QStringLiteral("arrowStyle"), titles, selected, [self](int index) {
            if (!self || index < 0 || index >= int(kAllArrowStyles.size())) return;
            const ArrowStyle chosen = kAllArrowStyles[size_t(index)];
            self->changed(
                true, [chosen](ToolStyle& s) { s.arrowStyle = chosen; },
                [chosen](Annotation& a) { a.arrowStyle = chosen; });
        });
        addHandDrawn(mark, style);
        break;
    }
    case AnnotationTool::rect:
        addSize(width);
        addFill(mark, style);
        // At 0 the mark's radius is emptied, while the style keeps the plain number 0.
        addSlider(QStringLiteral("Corners"), mark && mark->cornerRadius ? *mark->cornerRadius : style.cornerRadius, 0, 60,
                  [self](double v, bool finished) {
                      if (!self) return;
                      self->changed(
                          finished, [v](ToolStyle& s) { s.cornerRadius = v; },
                          [v](Annotation& a) {
                              if (v > 0)
                                  a.cornerRadius = v;
                              else
                                  a.cornerRadius.reset();
                          });
                  });
        addHandDrawn(mark, style);
        break;
    case AnnotationTool::ellipse:
        addSize(width);
        addFill(mark, style);
        addHandDrawn(mark, style);
        break;
    case AnnotationTool::line:
        addSize(width);
        addHandDrawn(mark, style);
        break;
    case AnnotationTool::highlighter:
        addSize(width);
        toggle(QStringLiteral("Flat Ends"), styleOr(&Annotation::flatCap, &ToolStyle::flatCap), &ToolStyle::flatCap,
               &Annotation::flatCap);
        // For a mark the box shows whether it has regions. Switching it edits only the style; the
        // mark is left to the delegate, told by the call that follows. Once the mark gains or
        // loses its regions the key in `show` changes and the row is rebuilt.
        addToggle(QStringLiteral("Snap to Text"), mark ? mark->regions.has_value() : style.snapToText, [self](bool v) {
            if (!self) return;
            self->changed(false, [v](ToolStyle& s) { s.snapToText = v; }, MarkEdit());
            if (self && self->delegate_) self->delegate_->propertiesTextOnlyChanged();
        });
        break;
    case AnnotationTool::text: {
        // A mark's font size is twice the number shown: 24 on the slider is stored as 48 in the
        // mark and as 24 in the style.
        addSlider(QStringLiteral("Size"), mark ? mark->fontSize / 2 : style.fontPoints, 8, 96,
                  [self](double v, bool finished) {
                      if (!self) return;
                      self->changed(
                          finished, [v](ToolStyle& s) { s.fontPoints = v; }, [v](Annotation& a) { a.fontSize = 2 * v; });
                  });
        addTextLooks(mark, style);
        // Text is hand-drawn only in the hand-drawn face: without it the
        // switch would change nothing.
        if (EditorCompositor::handDrawnFaceAvailable()) addHandDrawn(mark, style);
        break;
    }
    case AnnotationTool::step:
    case AnnotationTool::measure: addSize(width); break;
    case AnnotationTool::blur:
    case AnnotationTool::mosaic:
        // Strength is kept in the same width that Size sets for other tools, only with a range of
        // 4 to 60.
        addSlider(QStringLiteral("Strength"), width, 4, 60, [self](double v, bool finished) {
            if (!self) return;
            self->changed(
                finished, [v](ToolStyle& s) { s.width = v; }, [v](Annotation& a) { a.strokeWidth = v; });
        });
        textOnlyToggle();
        break;
    case AnnotationTool::erase: textOnlyToggle(); break;
    case AnnotationTool::spotlight:
        // Shown in percent and stored as a fraction: 60 on the slider is 0.6 in both the style and
        // the mark.
        addSlider(QStringLiteral("Dim"), 100 * (mark && mark->dim ? *mark->dim : style.dim), 10, 95,
                  [self](double v, bool finished) {
                      if (!self) return;
                      self->changed(
                          finished, [v](ToolStyle& s) { s.dim = v / 100; }, [v](Annotation& a) { a.dim = v / 100; });
                  });
        break;
    case AnnotationTool::magnifier:
        // Unlike Dim and Opacity, the zoom is stored as shown, so 2.5 on the slider is 2.5 in the
        // mark.
        addSlider(QStringLiteral("Zoom"), mark && mark->zoom ? *mark->zoom : style.zoom, 1.5, 6,
                  [self](double v, bool finished) {
                      if (!self) return;
                      self->changed(
                          finished, [v](ToolStyle& s) { s.zoom = v; }, [v](Annotation& a) { a.zoom = v; });
                  });
        break;
    case AnnotationTool::overlay:
        // Opacity belongs to the mark alone. With no mark the slider starts at 100, and the style
        // edit is empty because there is nothing to remember for the tool.
        addSlider(QStringLiteral("Opacity"), mark ? 100 * mark->opacity : 100, 5, 100, [self](double v, bool finished) {
            if (!self) return;
            self->changed(finished, StyleEdit(), [v](Annotation& a) { a.opacity = v / 100; });
        });
        break;
    }
}

// --- Builders ---

void EditorPropertiesBar::addSlider(const QString& title, double value, double min, double max,
                                    std::function<void(double, bool)> action) {
    // The title serves as the label, the object name and the accessible name, so changing it also
    // changes the name the slider is found by. The action gets the value and whether the change is
    // finished.
    addView(EditorInk::quietLabel(title));
    auto* slider = new ClosureSlider(value, min, max, std::move(action));
    slider->setObjectName(title);
    slider->setAccessibleName(title);
    slider->setFixedWidth(110);
    addView(slider);
}

void EditorPropertiesBar::addSize(double value) {
    QPointer<EditorPropertiesBar> self(this);
    addSlider(QStringLiteral("Size"), value, 1, 40, [self](double v, bool finished) {
        if (!self) return;
        self->changed(
            finished, [v](ToolStyle& s) { s.width = v; }, [v](Annotation& a) { a.strokeWidth = v; });
    });
}

void EditorPropertiesBar::addFill(const std::optional<Annotation>& mark, const ToolStyle& style) {
    // A mark has both a fill flag and an opacity. Filled without an opacity shows 100, not filled
    // shows 0 whatever the opacity, and filled at 0.4 shows 40. The style has only the opacity.
    const double shown = mark ? 100 * (mark->fill ? mark->fillOpacity.value_or(1) : 0) : 100 * style.fillOpacity;
    QPointer<EditorPropertiesBar> self(this);
    addSlider(QStringLiteral("Fill"), shown, 0, 100, [self](double v, bool finished) {
        if (!self) return;
        self->changed(
            finished, [v](ToolStyle& s) { s.fillOpacity = v / 100; },
            [v](Annotation& a) {
                // Flag and opacity change together: 25 gives a filled mark at 0.25, and 0 gives an
                // unfilled one with no opacity left behind.
                a.fill = v > 0;
                if (v > 0)
                    a.fillOpacity = v / 100;
                else
                    a.fillOpacity.reset();
            });
    });
}

void EditorPropertiesBar::addToggle(const QString& title, bool on, std::function<void(bool)> action) {
    auto* box = new ClosureCheckbox(title, on, std::move(action));
    box->setObjectName(title);
    styleSmallControl(box);
    addView(box);
}

void EditorPropertiesBar::addHandDrawn(const std::optional<Annotation>& mark, const ToolStyle& style) {
    QPointer<EditorPropertiesBar> self(this);
    const bool on = mark && mark->handDrawn ? *mark->handDrawn : style.handDrawn;
    addToggle(QStringLiteral("Hand Drawn"), on, [self](bool v) {
        if (!self) return;
        // A click is complete in itself, so the edit is sent as finished.
        self->changed(
            true, [v](ToolStyle& s) { s.handDrawn = v; },
            [v](Annotation& a) {
                if (v)
                    a.handDrawn = true;
                else
                    a.handDrawn.reset();
            });
    });
}

void EditorPropertiesBar::addSegments(const QString& name, const QStringList& titles, int selected,
                                      std::function<void(int)> action) {
    auto* seg = new ClosureSegments(titles, selected, std::move(action));
    seg->setObjectName(name);
    // The segments are separate buttons, so each one is styled by itself.
    for (int i = 0; i < seg->count(); ++i) styleSmallControl(seg->segment(i));
    addView(seg);
}

// Shows the looks of a text as two rows of segments that act as one choice: picking in one row
// clears the other.
void EditorPropertiesBar::addTextLooks(const std::optional<Annotation>& mark, const ToolStyle& style) {
    const TextLook current = mark && mark->textLook ? *mark->textLook : style.textLook;
    const auto& rows = textLookRows();
    // The titles must follow the order of `textLookRows()`, because the index of a segment picks
    // the look from that table. There are titles for two rows, so the loop below stops at two.
    static const QStringList titles[] = {
        {QStringLiteral("Plain"), QStringLiteral("Outline"), QStringLiteral("Shadow"), QStringLiteral("Marker")},
        {QStringLiteral("Label"), QStringLiteral("Pill"), QStringLiteral("Callout")},
    };
    static const char* const names[] = {"Text look", "Text on a shape"};
    // Both actions share this list. The first row's action is made before the second row exists,
    // but it reads the list only when clicked, and by then both are in it. The pointers turn null
    // if a row is deleted.
    auto shared = std::make_shared<std::vector<QPointer<ClosureSegments>>>();
    QPointer<EditorPropertiesBar> self(this);
    for (size_t r = 0; r < rows.size() && r < 2; ++r) {
        // -1 selects nothing, which is what the row without the current look shows.
        int selected = -1;
        for (size_t i = 0; i < rows[r].size(); ++i)
            if (rows[r][i] == current) selected = int(i);
        const std::vector<TextLook> row = rows[r];
        auto* seg = new ClosureSegments(titles[r], selected, [self, shared, row, r](int index) {
            if (!self || index < 0 || index >= int(row.size())) return;
            // The other row loses its selection.
            for (size_t k = 0; k < shared->size(); ++k)
                if (k != r && (*shared)[k]) (*shared)[k]->setSelectedSegment(-1);
            const TextLook look = row[size_t(index)];
            self->changed(
                true, [look](ToolStyle& s) { s.textLook = look; },
                [look](Annotation& a) {
                    // Plain is stored as no look at all, so a mark set back to it is the same as
                    // one that never had a look.
                    if (look == TextLook::plain)
                        a.textLook.reset();
                    else
                        a.textLook = look;
                    // A callout gets the tip of its tail below-left of the text.
                    if (look == TextLook::callout && a.points.empty() && a.rect) {
                        // With a box whose least x and y are 100 and 200 and a font size of 20,
                        // the tip goes to 100 - 40 = 60 and 200 - 32 = 168. A mark that already
                        // has a point keeps it, so a tip placed earlier is not moved.
                        const Rect box = a.rect->standardized();
                        a.points.push_back(Point(box.minX() - 2 * a.fontSize, box.minY() - 1.6 * a.fontSize));
                    }
                });
        });
        seg->setObjectName(r == 0 ? QStringLiteral("textLook") : QStringLiteral("textShape"));
        seg->setAccessibleName(QString::fromLatin1(names[r]));
        for (int i = 0; i < seg->count(); ++i) styleSmallControl(seg->segment(i));
        shared->push_back(seg);
        addView(seg);
    }
}

ClosureButton* EditorPropertiesBar::addPlainButton(const QString& title, const QString& tip,
                                                   std::function<void()> action) {
    auto* b = new ClosureButton(title, std::move(action));
    styleSmallControl(b);
    b->setToolTip(tip);
    addView(b);
    return b;
}

void EditorPropertiesBar::addCropControls() {
    addView(EditorInk::quietLabel(QStringLiteral("Ratio")));
    struct Choice {
        const char* title;
        std::optional<double> ratio;
    };
    // Static, so that the action below can still read the table after this call has returned. The
    // 5 in the loop and in the action is the number of its rows and must change with it.
    static const Choice choices[] = {
        {"Free", std::nullopt}, {"1:1", 1.0}, {"4:3", 4.0 / 3}, {"16:9", 16.0 / 9}, {"9:16", 0.5625}};
    const std::optional<double> remembered = memory_->cropRatio();
    int selected = 0;
    QStringList titles;
    for (int i = 0; i < 5; ++i) {
        titles << QString::fromLatin1(choices[i].title);
        // Ratios are compared exactly, with no tolerance, so a remembered 4:3 must be the same
        // double as 4.0 / 3. A ratio that matches no row leaves the selection on Free.
        if (selected == 0 && choices[i].ratio == remembered) selected = i;
    }
    QPointer<EditorPropertiesBar> self(this);
    addSegments(QStringLiteral("cropRatio"), titles, selected, [self](int index) {
        if (!self || !self->delegate_ || index < 0 || index >= 5) return;
        self->delegate_->propertiesCropRatio(choices[index].ratio);
    });
    addView(new PaletteDivider);
    // Beeps when the delegate reports that it could not fit the crop, and also when there is no
    // delegate.
    fitButton_ = addPlainButton(QStringLiteral("Fit to Marks"), QStringLiteral("Crop to Your Marks with Even Padding"),
                                [self] {
                                    if (!self || !self->delegate_ || !self->delegate_->propertiesFitCropToMarks())
                                        QApplication::beep();
                                });
    fitButton_->setObjectName(QStringLiteral("fitToMarks"));
    resetButton_ = addPlainButton(QStringLiteral("Reset Crop"), QStringLiteral("Back to the Whole Picture"), [self] {
        if (self && self->delegate_) self->delegate_->propertiesResetCrop();
    });
    resetButton_->setObjectName(QStringLiteral("resetCrop"));
    // Not kept in a member, so `show` does not enable or disable this button as it does the other
    // two.
    addPlainButton(QStringLiteral("Select All"), QStringLiteral("Select the Whole Picture (Ctrl+A)"), [self] {
        if (self && self->delegate_) self->delegate_->propertiesSelectWholePicture();
    })->setObjectName(QStringLiteral("selectAll"));
}

// Adds the seven swatches, then the any-colour well with its mark, then a divider.
void EditorPropertiesBar::addColors(const AnnotationRGBA& current) {
    QPointer<EditorPropertiesBar> self(this);
    // The palette's swatches.
    for (size_t i = 0; i < palette.size(); ++i) {
        auto* b = new Swatch(palette[i], nullptr);
        b->setObjectName(QStringLiteral("swatch%1").arg(i));
        connect(b, &QAbstractButton::clicked, this, [self, b] {
            if (self) self->colorTapped(b);
        });
        // `showColor` casts these buttons to Swatch without a check, so nothing else may be put in
        // this list.
        swatches_.emplace_back(palette[i], b);
        addView(b);
    }
    // The well takes the clicks; the mark over it is what shows.
    auto* box = new QWidget;
    box->setFixedSize(18, 18);
    well_ = new EditorColorWell(box);
    well_->setObjectName(QStringLiteral("anyColor"));
    well_->setGeometry(0, 0, 18, 18);
    well_->setInvisible(true);
    well_->setColor(qColor(current));
    well_->setToolTip(QStringLiteral("Any Color"));
    well_->setAccessibleName(QStringLiteral("Any Color"));
    well_->setHandler([self](const QColor& c, bool finished) {
        if (self) self->wellChanged(c, finished);
    });
    // Made after the well in the same box and with the same rectangle, so it is stacked above it.
    wellMark_ = new AnyColorMark(box);
    wellMark_->setGeometry(0, 0, 18, 18);
    addView(box);
    // Comes after the swatches, the well and the mark are all in place, since it sets the state of
    // each.
    showColor(current);
    addView(new PaletteDivider);
}

// Rings the matching swatch and brings the well and its mark in line. For a tool without colours
// there is nothing to update, and the colour is only remembered for `changeEvent`.
void EditorPropertiesBar::showColor(const AnnotationRGBA& c) {
    shownColor_ = c;
    for (const auto& [colour, button] : swatches_) static_cast<Swatch*>(button)->setCurrent(colour == c);
    if (well_) well_->setColor(qColor(c));
    if (wellMark_) {
        bool inPalette = false;
        for (const AnnotationRGBA& p : palette) inPalette = inPalette || p == c;
        // The mark holds a colour only when no swatch can show it; for a palette colour the ring
        // on the swatch says enough.
        wellMark_->setHeld(inPalette ? std::nullopt : std::optional<QColor>(qColor(c)));
    }
}

// Sends the colour stored beside the button and not one read back from its QColor, so the numbers
// are those of the palette. The ring does not move here but when `show` comes back with the new
// colour.
void EditorPropertiesBar::colorTapped(QAbstractButton* button) {
    for (const auto& [colour, b] : swatches_) {
        if (b != button) continue;
        if (delegate_) delegate_->propertiesPickedColor(colour, true);
        return;
    }
}

void EditorPropertiesBar::wellChanged(const QColor& colour, bool finished) {
    // Passed on while the user is still choosing too, with `finished` false until the choice is
    // made.
    if (delegate_) delegate_->propertiesPickedColor(rgba(colour), finished);
}

// Gives the place of the any-colour mark in window coordinates with the colours it and the well
// hold, or none when the row has no well or something hides it.
std::optional<EditorPropertiesBar::WellCheck> EditorPropertiesBar::wellForCheck() const {
    if (!well_ || !wellMark_ || !wellMark_->isVisibleTo(window()) || wellMark_->isHidden()) return std::nullopt;
    // Walks up through the parents, since one hidden on the way hides the mark too. The window
    // itself is excepted, so the answer does not depend on whether it has been shown yet.
    for (const QWidget* w = wellMark_; w; w = w->parentWidget())
        if (w->isHidden() && w != window()) return std::nullopt;
    WellCheck out;
    out.rect = QRect(wellMark_->mapTo(window(), QPoint(0, 0)), wellMark_->size());
    out.held = wellMark_->held();
    out.color = well_->color().toRgb();
    return out;
}

void EditorPropertiesBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The bottom margin of 1 in the outer layout keeps this row free of controls, so the line is
    // not covered.
    p.fillRect(QRectF(0, height() - 1, width(), 1),
               Appearance::color(ColorRole::Separator, Appearance::effectiveLook(this)));
}

void EditorPropertiesBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The swatch rings take the new look's colours.
    if (event->type() == QEvent::PaletteChange && shownColor_) showColor(*shownColor_);
}

} // namespace tw
