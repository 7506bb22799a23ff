/*
 * Builds the panel's rows from a held copy of the backdrop and turns each control's move into an
 * edit of that copy. A handler calls write, which edits the copy and may remake the rows, then
 * report, which hands the whole record to onChange. While report runs, syncing_ is set, so an
 * owner that answers with setBackdrop has its record stored without a rebuild. Old rows are
 * deleted later, not at once, because a rebuild can start inside the handler of a control it
 * removes.
 */
#include "editor/window/backdrop_inspector.h"

#include "editor/window/closure_controls.h"
#include "editor/window/color_well.h"
#include "media/picture_file.h"
#include "platform/appearance.h"
#include "platform/appearance_widgets.h"
#include "system/geometry.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace tw {

namespace {

QColor qColor(const AnnotationRGBA& c) {
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a));
}

QString capitalised(QString s) {
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

QLabel* rowTitle(const QString& title) {
    QLabel* l = EditorInk::quietLabel(title, 11, QFont::DemiBold);
    // At least 82 points; a longer title ("Outer Corners") keeps all its letters.
    l->setMinimumWidth(std::max(82, l->sizeHint().width()));
    return l;
}

QHBoxLayout* hrow(QWidget* holder, int spacing = 8) {
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

// Packs a colour as 0xRRGGBB, the form customFrom and customTo are written in; alpha is dropped.
// Each channel is scaled, rounded and clamped to a byte so that it cannot spill into its
// neighbour: red 1, green 0.5, blue 0 gives 255, 128, 0, so 0xFF8000.
uint32_t packed(const QColor& colour) {
    const QColor c = colour.toRgb();
    auto byte = [](double v) { return uint32_t(std::clamp<double>(roundHalfAway(v * 255), 0, 255)); };
    return (byte(c.redF()) << 16) | (byte(c.greenF()) << 8) | byte(c.blueF());
}

} // namespace

// --- BackdropChip ---

BackdropChip::BackdropChip(BackdropStyle style, bool selected, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), style_(style), selected_(selected), handler_(std::move(action)) {
    setFixedSize(54, 34);
    // A click on a chip leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    const QString name = capitalised(rawValue(style));
    setToolTip(name);
    setAccessibleName(name);
    setObjectName(QStringLiteral("chip.") + rawValue(style));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The handler may rebuild the panel and so drop this very chip; the chip outlives the call
        // because rebuild removes it with deleteLater.
        if (handler_) handler_();
    });
}

void BackdropChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Appearance::effectiveLook(this);
    const auto [from, to] = colors(style_);
    // A diagonal gradient of the ground's two stops.
    QLinearGradient g(QPointF(0, height()), QPointF(width(), 0));
    g.setColorAt(0, qColor(from));
    g.setColorAt(1, qColor(to));
    const double border = selected_ ? 2 : 0.5;
    // The pen is centred on the path, so the path is inset by half the rim: a 2-point rim leaves a
    // 52 x 32 path in the 54 x 34 chip, and the rim's outer edge meets the widget's edge
    // unclipped.
    const QRectF r = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath path;
    path.addRoundedRect(r, 7, 7);
    p.fillPath(path, g);
    p.setPen(QPen(selected_ ? Appearance::color(ColorRole::ControlAccent, look)
                            : Appearance::color(ColorRole::Separator, look),
                  border));
    p.drawPath(path);
}

// --- BackdropInspector ---

BackdropInspector::BackdropInspector(const Backdrop& backdrop, QWidget* parent)
    : QWidget(parent), backdrop_(backdrop), stack_(new QWidget(this)) {
    setObjectName(QStringLiteral("backdropInspector"));
    setAutoFillBackground(true);
    paintsWithAppearance(this, [](QWidget* w) {
        const Look look = Appearance::effectiveLook(w);
        QPalette pal = Appearance::palette(look);
        // The automatic background fill paints with the palette's Window role, so this sets the
        // panel's own ground.
        pal.setColor(QPalette::Window, Appearance::color(ColorRole::WindowBackground, look));
        w->setPalette(pal);
    });
    auto* outer = new QVBoxLayout(this);
    // 16 points inside on every side, pinned to the top; the left edge
    // keeps a hairline to the canvas.
    outer->setContentsMargins(17, 16, 16, 16);
    outer->addWidget(stack_);
    outer->addStretch(1);
    rows_ = new QVBoxLayout(stack_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(10);
    rows_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    rebuild();
}

// The record is taken even during a report; just the rebuild is skipped then, so the owner's echo
// does not replace a slider that is being dragged.
void BackdropInspector::setBackdrop(const Backdrop& backdrop) {
    backdrop_ = backdrop;
    if (!syncing_) rebuild();
}

// Edits the held copy without telling the owner, so a caller can make several edits and then
// report once.
void BackdropInspector::write(const std::function<void(Backdrop&)>& edit, bool rebuildAfter) {
    edit(backdrop_);
    if (rebuildAfter && !syncing_) rebuild();
}

void BackdropInspector::report() {
    syncing_ = true;
    if (onChange) onChange(backdrop_);
    syncing_ = false;
}

void BackdropInspector::rebuild() {
    // The rows are made anew from the backdrop as it now stands.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden at once, so that the old row does not show among the new ones while its
            // deletion waits for the event loop.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the item to the caller; deleting it leaves its widget alone.
        delete item;
    }
    // The handlers hold a guarded pointer, which turns null when the panel is destroyed, and test
    // it first.
    QPointer<BackdropInspector> self(this);
    // On or off.
    auto* on = new ClosureCheckbox(QStringLiteral("Background"), backdrop_.enabled, [self](bool v) {
        if (!self) return;
        self->write([v](Backdrop& b) { b.enabled = v; }, true);
        self->report();
    });
    on->setObjectName(QStringLiteral("Background"));
    styleSmallControl(on, 13);
    {
        QFont f = on->font();
        f.setWeight(QFont::DemiBold);
        on->setFont(f);
    }
    // The rows are made without a parent; adding them to the layout of stack_ gives them one, and
    // with it an owner.
    rows_->addWidget(on);

    // The kind of ground.
    const BackdropStyle style = backdrop_.style;
    // Where the Gradient segment leads: the preset in use, or graphite when the ground is of
    // another kind. Going from Custom to Gradient thus gives graphite, while a click on Gradient
    // with a preset in place keeps that preset.
    const BackdropStyle gradient = isPreset(style) ? style : BackdropStyle::graphite;
    // Stays 0, the Gradient segment, unless one of the three tests below matches.
    int kind = 0;
    if (style == BackdropStyle::custom) kind = 1;
    if (style == BackdropStyle::wallpaper) kind = 2;
    if (style == BackdropStyle::image) kind = 3;
    auto* kinds = new ClosureSegments(
        {QStringLiteral("Gradient"), QStringLiteral("Custom"), QStringLiteral("Wallpaper"), QStringLiteral("Image")},
        kind, [self, gradient](int index) {
            if (!self) return;
            switch (index) {
            case 0: self->pick(gradient); break;
            case 1: self->pick(BackdropStyle::custom); break;
            case 2: self->pick(BackdropStyle::wallpaper); break;
            case 3:
                // Without a picture yet, ask for one first.
                if (self->backdrop_.imagePath.value_or(QString()).isEmpty()) {
                    self->chooseImage();
                    // The ground stays as it was until a picture is confirmed.
                    self->rebuild();
                } else {
                    self->pick(BackdropStyle::image);
                }
                break;
            default: break;
            }
        });
    kinds->setObjectName(QStringLiteral("groundKind"));
    for (int i = 0; i < kinds->count(); ++i) styleSmallControl(kinds->segment(i));
    kinds->setEqualWidths(240);
    rows_->addWidget(kinds);

    // Two rows of four chips.
    for (int r = 0; r < 2; ++r) {
        auto* holder = new QWidget;
        QHBoxLayout* row = hrow(holder);
        for (int i = 0; i < 4; ++i) {
            // The presets fill the chips row by row, so the third chip of the second row is index
            // 1 * 4 + 2 = 6. The table must hold at least eight entries.
            const BackdropStyle s = kBackdropPresets[size_t(r * 4 + i)];
            row->addWidget(new BackdropChip(s, s == style, [self, s] {
                if (self) self->pick(s);
            }));
        }
        row->addStretch(1);
        rows_->addWidget(holder);
    }
    // The custom colours, or the button that picks the picture.
    if (style == BackdropStyle::custom) addCustomColors();
    if (style == BackdropStyle::image) {
        auto* choose = new ClosureButton(QStringLiteral("Choose Image\u2026"), [self] {
            if (self) self->chooseImage();
        });
        choose->setObjectName(QStringLiteral("chooseImage"));
        styleSmallControl(choose);
        rows_->addWidget(choose, 0, Qt::AlignLeft);
    }
    // The sliders.
    addSliderRow(QStringLiteral("Padding"), backdrop_.padding * 100, 30, [](Backdrop& b, double v) { b.padding = v / 100; });
    addSliderRow(QStringLiteral("Corners"), backdrop_.cornerRadius, 120, [](Backdrop& b, double v) { b.cornerRadius = v; });
    addSliderRow(QStringLiteral("Outer Corners"), backdrop_.outerRadius, 120,
                 [](Backdrop& b, double v) { b.outerRadius = v; });
    // One slider stands for two fields. A shadow that is off shows 0 whatever its stored amount;
    // dragging to 0 switches it off and stores 0, and dragging to 40 stores 0.4 and switches it
    // on.
    addSliderRow(QStringLiteral("Shadow"), backdrop_.shadow ? backdrop_.shadowAmount * 100 : 0, 100,
                 [](Backdrop& b, double v) {
                     b.shadowAmount = v / 100;
                     b.shadow = v > 0;
                 });
    addSliderRow(QStringLiteral("Grain"), backdrop_.noise * 100, 60, [](Backdrop& b, double v) { b.noise = v / 100; });
    // Blur has a row just for the two picture grounds; pick rebuilds the rows, so the row comes
    // and goes with the ground.
    if (style == BackdropStyle::wallpaper || style == BackdropStyle::image)
        addSliderRow(QStringLiteral("Blur"), backdrop_.groundBlur, 80, [](Backdrop& b, double v) { b.groundBlur = v; });
    addRatioRow();
}

// Adds a title, a slider from 0 to max and a number. The value is in slider units, and apply turns
// those units back into the field's own, so both conversions must agree.
void BackdropInspector::addSliderRow(const QString& title, double value, double max,
                                     std::function<void(Backdrop&, double)> apply) {
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("row.") + title);
    QHBoxLayout* row = hrow(holder);
    row->addWidget(rowTitle(title));
    auto* shown = new QLabel;
    QPointer<BackdropInspector> self(this);
    QPointer<QLabel> label(shown);
    auto* slider = new ClosureSlider(value, 0, max, [self, label, apply](double v, bool) {
        if (!self) return;
        // Only the field changes: the slider under the pointer stays.
        self->write([&](Backdrop& b) { apply(b, v); }, false);
        // The number is rounded for show alone: at 12.4 the label reads 12, while apply was given
        // 12.4.
        if (label) label->setText(QString::asprintf("%.0f", v));
        self->report();
    });
    slider->setObjectName(title);
    slider->setAccessibleName(title);
    slider->setFixedWidth(118);
    row->addWidget(slider);
    QFont f = shown->font();
    f.setPixelSize(11);
    f.setStyleHint(QFont::Monospace);
    shown->setFont(f);
    shown->setObjectName(QStringLiteral("value.") + title);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shown->setFixedWidth(26);
    // Read back from the slider, so the number matches what the slider holds, not the value passed
    // in.
    shown->setText(QString::asprintf("%.0f", slider->value()));
    EditorInk::paintQuiet(shown);
    row->addWidget(shown);
    row->addStretch(1);
    rows_->addWidget(holder);
}

void BackdropInspector::addRatioRow() {
    auto* holder = new QWidget;
    QHBoxLayout* row = hrow(holder);
    row->addWidget(rowTitle(QStringLiteral("Ratio")));
    auto* pop = new QComboBox;
    pop->setObjectName(QStringLiteral("ratio"));
    pop->setAccessibleName(QStringLiteral("Ratio"));
    styleSmallControl(pop);
    // These must stay in the order of kAllBackdropRatios and be as many, since the loop below and
    // ratioPicked use one index for both.
    static const char* const titles[] = {"Auto", "1:1", "4:3", "16:9", "3:2", "4:5", "9:16"};
    int current = 0;
    for (size_t i = 0; i < kAllBackdropRatios.size(); ++i) {
        pop->addItem(QString::fromLatin1(titles[i]));
        if (kAllBackdropRatios[i] == backdrop_.ratio) current = int(i);
    }
    pop->setCurrentIndex(current);
    QPointer<BackdropInspector> self(this);
    // activated comes from a user's choice, not from setCurrentIndex, so filling the box reports
    // no change.
    connect(pop, &QComboBox::activated, this, [self](int index) {
        if (self) self->ratioPicked(index);
    });
    row->addWidget(pop);
    row->addStretch(1);
    rows_->addWidget(holder);
}

// Adds the colour wells and the choice of fill, for a custom ground. The wells write through
// wellMoved, which keeps the rows; the fill rebuilds them, because it decides how many wells there
// are.
void BackdropInspector::addCustomColors() {
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("customColors"));
    QHBoxLayout* row = hrow(holder);
    QPointer<BackdropInspector> self(this);
    auto well = [&](uint32_t value, int tag) {
        auto* w = new EditorColorWell;
        w->setObjectName(QStringLiteral("customWell%1").arg(tag));
        w->setFixedSize(34, 22);
        w->setColor(qColor(rgbColor(value)));
        w->setHandler([self, tag](const QColor& c, bool) {
            if (self) self->wellMoved(tag, c);
        });
        row->addWidget(w);
    };
    well(backdrop_.customFrom, 0);
    // A flat fill shows one well; customTo keeps its value in the record and comes back with
    // another fill.
    if (backdrop_.customFill != BackdropFill::flat) well(backdrop_.customTo, 1);
    int current = 0;
    QStringList titles;
    for (size_t i = 0; i < kAllBackdropFills.size(); ++i) {
        // Titles follow the order of kAllBackdropFills, so the handler can turn a segment's index
        // straight back into a fill.
        titles << capitalised(rawValue(kAllBackdropFills[i]));
        if (kAllBackdropFills[i] == backdrop_.customFill) current = int(i);
    }
    auto* fills = new ClosureSegments(titles, current, [self](int index) {
        if (!self || index < 0 || index >= int(kAllBackdropFills.size())) return;
        const BackdropFill fill = kAllBackdropFills[size_t(index)];
        self->write([fill](Backdrop& b) { b.customFill = fill; }, true);
        self->report();
        // The second well comes or goes.
        self->rebuild();
    });
    fills->setObjectName(QStringLiteral("customFill"));
    for (int i = 0; i < fills->count(); ++i) styleSmallControl(fills->segment(i));
    row->addWidget(fills);
    row->addStretch(1);
    rows_->addWidget(holder);
}

void BackdropInspector::pick(BackdropStyle style) {
    write([style](Backdrop& b) { b.style = style; }, true);
    // Both edits land before the single report, so the owner does not hear of a new ground with
    // the frame still off.
    write([](Backdrop& b) { b.enabled = true; }, true);
    report();
    // A record the owner pushed back during the report was stored without a rebuild; this one
    // shows it.
    rebuild();
}

QFileDialog* BackdropInspector::imageChooser() const { return chooser_.data(); }

void BackdropInspector::chooseImage() {
    QWidget* win = window();
    // The chooser is modal to a window around the panel; a panel that is itself the window opens
    // none.
    if (!win || win == this) return;
    // One chooser at a time: a second request brings the open one forward.
    if (chooser_) {
        chooser_->raise();
        return;
    }
    // Only the formats the reader of outside pictures takes.
    QStringList patterns;
    for (const QString& suffix : picture_file::readSuffixes()) patterns << QStringLiteral("*.") + suffix;
    chooser_ = new QFileDialog(win, QString(), QString(),
                               QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    chooser_->setObjectName(QStringLiteral("imageChooser"));
    chooser_->setFileMode(QFileDialog::ExistingFile);
    chooser_->setAcceptMode(QFileDialog::AcceptOpen);
    chooser_->setOption(QFileDialog::DontUseNativeDialog, true);
    // Closing deletes the dialog, which clears chooser_ and lets a later call make a new one.
    chooser_->setAttribute(Qt::WA_DeleteOnClose, true);
    chooser_->setWindowModality(Qt::WindowModal);
    QPointer<BackdropInspector> self(this);
    // Sent when a file is accepted; a cancelled dialog leaves the backdrop as it was.
    connect(chooser_, &QFileDialog::fileSelected, this, [self](const QString& path) {
        if (self && !path.isEmpty()) self->imageChosen(path);
    });
    // open returns at once, so the caller goes on while the dialog is still up; the choice arrives
    // later through imageChosen.
    chooser_->open();
}

// The path is written before pick, whose report then carries the picture and the image ground
// together.
void BackdropInspector::imageChosen(const QString& path) {
    write([&path](Backdrop& b) { b.imagePath = path; }, true);
    pick(BackdropStyle::image);
}

// An index outside the table, such as the -1 of an empty selection, changes nothing and reports
// nothing.
void BackdropInspector::ratioPicked(int index) {
    if (index < 0 || index >= int(kAllBackdropRatios.size())) return;
    const BackdropRatio ratio = kAllBackdropRatios[size_t(index)];
    write([ratio](Backdrop& b) { b.ratio = ratio; }, true);
    report();
}

void BackdropInspector::wellMoved(int tag, const QColor& colour) {
    const uint32_t value = packed(colour);
    // Only the field changes: the well and its open panel stay.
    write(
        [tag, value](Backdrop& b) {
            if (tag != 0)
                b.customTo = value;
            else
                b.customFrom = value;
        },
        false);
    report();
}

// Draws over the filled background. The line is 1 point wide, which is why the left margin is 17
// where the others are 16.
void BackdropInspector::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The line between the canvas and the panel.
    p.fillRect(QRectF(0, 0, 1, height()), Appearance::color(ColorRole::Separator, Appearance::effectiveLook(this)));
}

} // namespace tw
