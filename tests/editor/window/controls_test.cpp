// The editor's controls on the offscreen platform, found by their object
// names: the closure controls, the properties bar (what each tool shows,
// what each control writes, when the strip is rebuilt), the backdrop
// inspector, the output-size popover and the shortcut sheet. Renders in
// light and dark go to $TW_TEST_TMP/editor-controls/ to look at.
#include "window_fixtures.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/backdrop_inspector.h"
#include "editor/window/palette_icon_button.h"
#include "editor/window/closure_controls.h"
#include "editor/window/color_well.h"
#include "editor/window/editor_keys.h"
#include "editor/window/editor_properties_delegate.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/output_size_popover.h"
#include "editor/window/properties_bar.h"
#include "editor/window/shortcut_sheet.h"
#include "system/defaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QUndoStack>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

QString renderPath(const QString& name) { return testFile(QStringLiteral("editor-controls"), name); }

// Objects handed to deleteLater() are not freed by processEvents() alone here, so their events are
// sent explicitly first. Three rounds are run because handling one batch can post another, as when
// a rebuild replaces controls. A control found before settle() may be gone after it, so tests look
// it up again unless they check that it stayed.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// A press, moves and release on a slider's groove, as a user drags it.
void dragSlider(QSlider* s, double fromShare, double toShare) {
    const int y = s->height() / 2;
    // A share from 0 to 1 is mapped to a point 4 pixels in from either end. On a slider 200 wide,
    // 0.1 gives x = 4 + 0.1 * 192 = 23.2.
    auto at = [&](double share) { return QPointF(4 + share * (s->width() - 8), y); };
    QMouseEvent press(QEvent::MouseButtonPress, at(fromShare), s->mapToGlobal(at(fromShare)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &press);
    // Four equal steps, the last one on the release point: from 0.1 to 0.8 the shares are 0.275,
    // 0.45, 0.625 and 0.8. The release then adds no movement of its own.
    for (int i = 1; i <= 4; ++i) {
        const double share = fromShare + (toShare - fromShare) * i / 4;
        // A move carries no button of its own but lists the left one as held; the release below
        // does the opposite. Qt widgets tell a drag from a hover by this.
        QMouseEvent move(QEvent::MouseMove, at(share), s->mapToGlobal(at(share)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(s, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, at(toShare), s->mapToGlobal(at(toShare)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(s, &release);
}

// Where a slider's track and handle are drawn, as its style lays them out.
QRect sliderPart(const QSlider* s, QStyle::SubControl part) {
    // QSlider::initStyleOption() is protected, so the option is filled by hand here. It must match
    // what the slider passes when it paints, or the rectangles would not be where the parts are
    // drawn.
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    if (s->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    // The handle's rectangle is worked out from sliderPosition and the range, so both must be set
    // before the style is asked.
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.singleStep = s->singleStep();
    opt.pageStep = s->pageStep();
    // A right-to-left layout flips a horizontal slider and an inverted appearance flips it back,
    // so the two cancel when both apply.
    opt.upsideDown = s->invertedAppearance() != (s->layoutDirection() == Qt::RightToLeft);
    opt.tickPosition = s->tickPosition();
    opt.tickInterval = s->tickInterval();
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, part, s);
}

// A press and a release at one point of a slider: a click.
void clickSlider(QSlider* s, QPoint at) {
    // No move is sent in between, so whatever value results comes from the press or the release
    // alone.
    QMouseEvent press(QEvent::MouseButtonPress, at, s->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(s, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, s->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(s, &release);
}

// --- Closure controls ---

TEST(ClosureControls, SliderReportsUnfinishedMovesAndOneFinishedRelease) {
    // Each report is kept as a pair of value and finished flag, in order, so the test can check
    // the sequence and not just the end state.
    std::vector<std::pair<double, bool>> got;
    ClosureSlider s(10, 0, 100, [&](double v, bool finished) { got.emplace_back(v, finished); });
    s.setFixedWidth(200);
    s.resize(200, 20);
    dragSlider(&s, 0.1, 0.8);
    ASSERT_GE(got.size(), 2u);
    // The loop stops one short of the end: each report before the last must be unfinished, and the
    // release supplies the single finished one. Code that records one undo step per drag relies on
    // this.
    for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_FALSE(got[i].second) << i;
    EXPECT_TRUE(got.back().second);
    EXPECT_GT(got.back().first, 60);
    // The keyboard (or an assistive tool) moves it unfinished.
    got.clear();
    s.triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page step has no release to follow it, so a single unfinished report is what a listener
    // gets.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].second);
    // Values are real numbers in the given range.
    ClosureSlider zoom(2.5, 1.5, 6, nullptr);
    // QSlider itself holds whole numbers, yet 2.5 comes back exactly, so the class converts
    // between its own units and real values. A null handler is accepted, and 99 is held to the
    // upper end, 6.
    EXPECT_DOUBLE_EQ(zoom.value(), 2.5);
    zoom.setValue(99);
    EXPECT_DOUBLE_EQ(zoom.value(), 6);
}

TEST(ClosureControls, AClickOnTheTrackJumpsToTheValueThereAndReportsItFinishedOnRelease) {
    std::vector<std::pair<double, bool>> got;
    ClosureSlider s(0, 0, 100, [&](double v, bool finished) { got.emplace_back(v, finished); });
    s.resize(200, 20);
    s.show();
    const QRect track = sliderPart(&s, QStyle::SC_SliderGroove);
    // The point is taken from the groove as the style draws it, not from the widget's width,
    // because the groove may be inset.
    clickSlider(&s, QPoint(track.left() + track.width() * 3 / 4, s.height() / 2));
    // The press has already moved the handle, so it reports the new value unfinished; the release
    // repeats the same value as finished.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].second);
    EXPECT_TRUE(got[1].second);
    EXPECT_EQ(got[0].first, got[1].first);
    EXPECT_NEAR(s.value(), 75, 10) << "not a page step from 0";
    // A click on the handle itself moves nothing; the release still closes the run.
    got.clear();
    clickSlider(&s, sliderPart(&s, QStyle::SC_SliderHandle).center());
    // The press finds the handle already under the pointer and changes no value, so the one report
    // comes from the release.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].second);
}

TEST(ClosureControls, SegmentsCheckboxAndButton) {
    std::vector<int> taps;
    ClosureSegments seg({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, -1,
                        [&](int i) { taps.push_back(i); });
    // -1 stands for no selection; the row must not fall back to its first segment.
    EXPECT_EQ(seg.selectedSegment(), -1);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(seg.segment(i)->isChecked());
    seg.segment(2)->click();
    EXPECT_EQ(taps, std::vector<int>{2});
    EXPECT_EQ(seg.selectedSegment(), 2);
    // Made without a handler: a tap does nothing more than select.
    ClosureSegments bare;
    // No labels were passed, so there is no segment 0 for this tap to select, and the selection
    // stays at -1.
    bare.tap(0);
    EXPECT_EQ(bare.selectedSegment(), -1);

    std::vector<bool> states;
    ClosureCheckbox box(QStringLiteral("Hand Drawn"), true, [&](bool on) { states.push_back(on); });
    EXPECT_TRUE(box.isChecked());
    EXPECT_TRUE(states.empty()) << "the state the builder sets is not a change";
    box.click();
    // One click gives one report, and it carries the new state, not the old one.
    EXPECT_EQ(states, std::vector<bool>{false});
    int clicks = 0;
    ClosureButton b(QStringLiteral("Go"), [&] { ++clicks; });
    b.click();
    EXPECT_EQ(clicks, 1);
}

TEST(ClosureControls, QuietInkFollowsTheLook) {
    QLabel label;
    // Called once, before a look is set. The label must then recolour itself at each change of
    // look, without a second call.
    EditorInk::paintQuiet(&label);
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setLook(&label, look);
        settle();
        const QColor c = label.palette().color(QPalette::WindowText);
        // Only the base colour turns with the look, black on light and white on dark; the opacity
        // of 0.65 is the same in both.
        EXPECT_EQ(c.rgb(), look == Look::Dark ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        EXPECT_NEAR(c.alphaF(), 0.65, 0.01);
    }
}

// --- Properties bar ---

// Notes every call the bar makes and applies its edits to a style and a mark.
class Recorder : public EditorPropertiesDelegate {
public:
    ToolStyle style;
    // Empty when the bar shows a tool without a selected mark; edits meant for a mark are then
    // dropped.
    std::optional<Annotation> mark;
    // Gets one entry per propertiesChanged() call, so its last entry tells how the latest edit was
    // reported.
    std::vector<bool> finished;
    int textOnly = 0;
    // An entry without a value means that no fixed ratio was chosen.
    std::vector<std::optional<double>> ratios;
    std::vector<std::pair<AnnotationRGBA, bool>> picked;
    bool canFit = true;
    int fits = 0, resets = 0, selects = 0;

    // Either function may be empty, so each is tested before it is called. The style is edited
    // first and then the mark, both on the recorder's own copies: nothing here writes to the
    // memory the bar reads from.
    void propertiesChanged(bool f, const std::function<void(ToolStyle&)>& s,
                           const std::function<void(Annotation&)>& m) override {
        finished.push_back(f);
        if (s) s(style);
        if (m && mark) m(*mark);
    }
    void propertiesTextOnlyChanged() override { ++textOnly; }
    void propertiesCropRatio(std::optional<double> r) override { ratios.push_back(r); }
    void propertiesPickedColor(const AnnotationRGBA& c, bool f) override { picked.emplace_back(c, f); }
    bool propertiesFitCropToMarks() override {
        ++fits;
        return canFit;
    }
    void propertiesResetCrop() override { ++resets; }
    void propertiesSelectWholePicture() override { ++selects; }
};

// The bar is built from memory, so memory must stay declared before it. The memory is an ephemeral
// one made anew for each test, so a style set in one test cannot reach the next.
class PropertiesBar : public ::testing::Test {
protected:
    std::shared_ptr<EditorMemory> memory = EditorMemory::ephemeral();
    EditorPropertiesBar bar{memory};
    Recorder rec;
    void SetUp() override {
        bar.setDelegate(&rec);
        bar.resize(1000, EditorPropertiesBar::kHeight);
    }
    void show(AnnotationTool tool, const std::optional<Annotation>& mark = std::nullopt,
              AnnotationRGBA colour = EditorPropertiesBar::palette[0]) {
        // The recorder is loaded with the same subject the bar is about to show, so that an edit
        // lands on matching data. With a mark, the style is that of the mark's own tool, not of
        // the tool in hand: a selected rectangle edits the rectangle style.
        rec.mark = mark;
        rec.style = memory->style(mark ? mark->tool : tool);
        // The last two arguments decide whether Fit to Marks and Reset Crop are enabled. The third
        // brings up the crop controls even while another tool is active.
        bar.show(tool, mark, false, colour, true, false);
        settle();
    }
    // The kinds and names of the strip's views: "Size" for a slider, "[x] Hand Drawn" for a box...
    QStringList shown() const {
        // The order of the tests matters. The named control types come first, swatches are passed
        // over, and a remaining widget that holds a colour well counts as the colour group. What
        // is left over is taken for a divider and written as "|".
        QStringList out;
        for (QWidget* w : bar.arrangedViews()) {
            if (qobject_cast<QLabel*>(w)) continue;
            if (qobject_cast<ClosureSlider*>(w))
                out << w->objectName();
            else if (auto* b = qobject_cast<QCheckBox*>(w))
                out << (b->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + b->text();
            else if (qobject_cast<ClosureSegments*>(w))
                out << QStringLiteral("<%1>").arg(w->objectName());
            else if (qobject_cast<QPushButton*>(w))
                out << static_cast<QPushButton*>(w)->text();
            else if (w->objectName().startsWith(QStringLiteral("swatch")))
                continue;
            else if (w->findChild<EditorColorWell*>())
                out << QStringLiteral("colours");
            else
                out << QStringLiteral("|");
        }
        return out;
    }
    // Searches the arranged views, not all children of the bar, so controls waiting to be deleted
    // after a rebuild don't turn up. A view with the right name but another type gives null.
    template <class T>
    T* find(const QString& name) const {
        for (QWidget* w : bar.arrangedViews())
            if (w->objectName() == name) return qobject_cast<T*>(w);
        return nullptr;
    }
};

TEST_F(PropertiesBar, EachToolShowsItsControls) {
    // The lists are compared whole and in order, so an extra control fails a case just as a
    // missing or misplaced one does. The check marks are the defaults of a fresh memory; Snap to
    // Text is the one box that starts ticked.
    const struct {
        AnnotationTool tool;
        QStringList controls;
    } cases[] = {
        {AnnotationTool::erase, {QStringLiteral("[ ] Text Only")}},
        {AnnotationTool::blur, {QStringLiteral("Strength"), QStringLiteral("[ ] Text Only")}},
        {AnnotationTool::mosaic, {QStringLiteral("Strength"), QStringLiteral("[ ] Text Only")}},
        {AnnotationTool::overlay, {QStringLiteral("Opacity")}},
        {AnnotationTool::spotlight, {QStringLiteral("Dim")}},
        {AnnotationTool::magnifier, {QStringLiteral("Zoom")}},
        {AnnotationTool::step, {QStringLiteral("colours"), QStringLiteral("|"), QStringLiteral("Size")}},
        {AnnotationTool::pen,
         {QStringLiteral("colours"), QStringLiteral("|"), QStringLiteral("Size"), QStringLiteral("[ ] Varied Width"),
          QStringLiteral("Smooth")}},
        {AnnotationTool::arrow,
         {QStringLiteral("colours"), QStringLiteral("|"), QStringLiteral("Size"), QStringLiteral("<arrowStyle>"),
          QStringLiteral("[ ] Hand Drawn")}},
        {AnnotationTool::rect,
         {QStringLiteral("colours"), QStringLiteral("|"), QStringLiteral("Size"), QStringLiteral("Fill"),
          QStringLiteral("Corners"), QStringLiteral("[ ] Hand Drawn")}},
        {AnnotationTool::highlighter,
         {QStringLiteral("colours"), QStringLiteral("|"), QStringLiteral("Size"), QStringLiteral("[ ] Flat Ends"),
          QStringLiteral("[x] Snap to Text")}},
        {AnnotationTool::text,
         {QStringLiteral("colours"), QStringLiteral("|"), QStringLiteral("Size"), QStringLiteral("<textLook>"),
          QStringLiteral("<textShape>"), QStringLiteral("[ ] Hand Drawn")}},
        {AnnotationTool::crop,
         {QStringLiteral("<cropRatio>"), QStringLiteral("|"), QStringLiteral("Fit to Marks"),
          QStringLiteral("Reset Crop"), QStringLiteral("Select All")}},
    };
    for (const auto& c : cases) {
        show(c.tool);
        EXPECT_EQ(shown(), c.controls) << rawValue(c.tool).toStdString();
    }
    show(AnnotationTool::overlay);
    // The opacity is shown in percent, and a fresh overlay style starts fully opaque.
    EXPECT_DOUBLE_EQ(find<ClosureSlider>(QStringLiteral("Opacity"))->value(), 100);
}

TEST_F(PropertiesBar, TheSameSubjectKeepsItsControls) {
    Annotation a = rectMark(AnnotationTool::rect, Rect(10, 10, 100, 80), 6, 1);
    show(AnnotationTool::select, a);
    QWidget* size = find<ClosureSlider>(QStringLiteral("Size"));
    ASSERT_TRUE(size);
    // The key names the subject the strip was built for: the mark's id, its tool and some flags.
    // As long as it stays the same the controls stay too, which keeps a slider alive while it is
    // being dragged.
    const QString key = bar.shownKey();
    EXPECT_TRUE(key.startsWith(a.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("|rect|false|false")));
    // Again with the same mark: nothing is rebuilt, the colour ring follows.
    a.strokeColor = EditorPropertiesBar::palette[3];
    // The colour passed in is palette[0], but the ring must go to palette[3]: with a mark
    // selected, its stroke colour wins. The flag for Fit to Marks changes here as well, and that
    // must not cause a rebuild either.
    bar.show(AnnotationTool::select, a, false, EditorPropertiesBar::palette[0], false, false);
    settle();
    EXPECT_EQ(find<ClosureSlider>(QStringLiteral("Size")), size);
    EXPECT_TRUE(bar.shownColor() == EditorPropertiesBar::palette[3]);
    // A second mark of the same tool rebuilds with its values.
    Annotation b = rectMark(AnnotationTool::rect, Rect(10, 10, 100, 80), 17, 2);
    show(AnnotationTool::select, b);
    // Tool and rectangle are the same as before, so it is the new mark's id that changes the key
    // and brings in its width of 17.
    EXPECT_NE(bar.shownKey(), key);
    EXPECT_DOUBLE_EQ(find<ClosureSlider>(QStringLiteral("Size"))->value(), 17);
    // A forced rebuild.
    QWidget* before = find<ClosureSlider>(QStringLiteral("Size"));
    // Without this the next show() would find the same key and leave the strip alone.
    bar.clearShownKey();
    show(AnnotationTool::select, b);
    EXPECT_NE(find<ClosureSlider>(QStringLiteral("Size")), before);
}

TEST_F(PropertiesBar, CropButtonsFollowWithoutARebuild) {
    memory->setCropRatio(1.5);
    // Fit is passed as not possible and Reset as possible, the reverse of what the show() helper
    // does, so the bar is called directly.
    bar.show(AnnotationTool::crop, std::nullopt, false, EditorPropertiesBar::palette[0], false, true);
    settle();
    auto* ratio = find<ClosureSegments>(QStringLiteral("cropRatio"));
    ASSERT_TRUE(ratio);
    EXPECT_EQ(ratio->selectedSegment(), 0) << "no segment is 1.5: Free";
    EXPECT_FALSE(bar.fitButton()->isEnabled());
    EXPECT_TRUE(bar.resetButton()->isEnabled());
    bar.show(AnnotationTool::crop, std::nullopt, false, EditorPropertiesBar::palette[0], true, false);
    // Swapping the two flags changes the buttons in place; the segment row is the same object as
    // before.
    EXPECT_EQ(find<ClosureSegments>(QStringLiteral("cropRatio")), ratio);
    EXPECT_TRUE(bar.fitButton()->isEnabled());
    EXPECT_FALSE(bar.resetButton()->isEnabled());
    ratio->segment(3)->click();
    ASSERT_EQ(rec.ratios.size(), 1u);
    // Segment 3 stands for 16:9, about 1.78. The first segment, Free, reports an empty value
    // instead of a number.
    EXPECT_DOUBLE_EQ(*rec.ratios[0], 16.0 / 9);
    ratio->segment(0)->click();
    EXPECT_FALSE(rec.ratios.back().has_value());
    bar.fitButton()->click();
    // The previous show() left Reset Crop disabled, and click() on a disabled button does nothing,
    // so it has to be enabled first.
    bar.show(AnnotationTool::crop, std::nullopt, false, EditorPropertiesBar::palette[0], true, true);
    find<QPushButton>(QStringLiteral("resetCrop"))->click();
    find<QPushButton>(QStringLiteral("selectAll"))->click();
    EXPECT_EQ(rec.fits, 1);
    EXPECT_EQ(rec.resets, 1);
    EXPECT_EQ(rec.selects, 1);
    memory->setCropRatio(4.0 / 3);
    // The select tool with the third argument set: the crop row appears anyway and picks up the
    // ratio just stored, 4:3, which is segment 2.
    bar.show(AnnotationTool::select, std::nullopt, true, EditorPropertiesBar::palette[0], true, false);
    settle();
    EXPECT_EQ(find<ClosureSegments>(QStringLiteral("cropRatio"))->selectedSegment(), 2);
}

TEST_F(PropertiesBar, ControlsWriteTheStyleAndTheMark) {
    // Text size: half the mark's font size; moving it stores both.
    Annotation t = textMark(Rect(100, 100, 200, 50), QStringLiteral("Hi"), 40, TextLook::plain,
                            EditorPropertiesBar::palette[0]);
    show(AnnotationTool::text, t);
    auto* size = find<ClosureSlider>(QStringLiteral("Size"));
    EXPECT_DOUBLE_EQ(size->value(), 20);
    // Goes past ClosureSlider's own setValue() to the integer one in QSlider, which counts
    // hundredths above the lower end. With a lower end of 8, 30 points is (30 - 8) * 100 = 2200.
    size->QSlider::setValue(int((30 - 8) * 100));
    // The mark stores twice the points shown, so 30 on the slider gives a font size of 60, while
    // the style keeps the 30.
    EXPECT_DOUBLE_EQ(rec.mark->fontSize, 60);
    EXPECT_DOUBLE_EQ(rec.style.fontPoints, 30);
    EXPECT_FALSE(rec.finished.back()) << "moved without a mouse release";

    // Text looks: Callout adds the tail's tip; Plain clears the look.
    auto* shape = find<ClosureSegments>(QStringLiteral("textShape"));
    auto* look = find<ClosureSegments>(QStringLiteral("textLook"));
    EXPECT_EQ(look->selectedSegment(), 0);
    EXPECT_EQ(shape->selectedSegment(), -1);
    shape->segment(2)->click();
    EXPECT_EQ(look->selectedSegment(), -1) << "the other row lets go";
    EXPECT_EQ(rec.mark->textLook, TextLook::callout);
    ASSERT_EQ(rec.mark->points.size(), 1u);
    // The tip is placed from the mark's corner at (100, 100) and the font size of 60 set above: x
    // = 100 - 120 = -20 and y = 100 - 96 = 4, up and to the left of the text.
    EXPECT_DOUBLE_EQ(rec.mark->points[0].x, 100 - 2 * 60);
    EXPECT_DOUBLE_EQ(rec.mark->points[0].y, 100 - 1.6 * 60);
    shape->segment(2)->click();
    EXPECT_EQ(rec.mark->points.size(), 1u) << "a mark with a tail keeps it";
    look->segment(0)->click();
    // Plain is stored as an empty field on the mark but as an explicit value in the style, so the
    // two are checked differently.
    EXPECT_FALSE(rec.mark->textLook.has_value());
    EXPECT_EQ(rec.style.textLook, TextLook::plain);
    EXPECT_TRUE(rec.finished.back());

    // Fill 0 and Corners 0 clear the mark's fields.
    Annotation r = rectMark(AnnotationTool::rect, Rect(10, 10, 100, 80), 6, 3);
    r.fill = true;
    r.fillOpacity = 0.4;
    r.cornerRadius = 12;
    r.handDrawn = true;
    show(AnnotationTool::rect, r);
    auto* fill = find<ClosureSlider>(QStringLiteral("Fill"));
    EXPECT_DOUBLE_EQ(fill->value(), 40);
    // At 0 both fields must go: leaving the old 0.4 behind would keep an opacity on a box that is
    // no longer filled.
    fill->QSlider::setValue(0);
    EXPECT_FALSE(rec.mark->fill);
    EXPECT_FALSE(rec.mark->fillOpacity.has_value());
    find<ClosureSlider>(QStringLiteral("Corners"))->QSlider::setValue(0);
    EXPECT_FALSE(rec.mark->cornerRadius.has_value());
    // Turning Hand Drawn off clears the field instead of storing false.
    find<QCheckBox>(QStringLiteral("Hand Drawn"))->click();
    EXPECT_FALSE(rec.mark->handDrawn.has_value());
    EXPECT_FALSE(rec.style.handDrawn);

    // Varied Width shows the mark's own state, not the style's.
    ToolStyle pen = memory->style(AnnotationTool::pen);
    pen.variableWidth = true;
    pen.handDrawn = true;
    memory->setStyle(pen, AnnotationTool::pen);
    // The pen style has varied widths switched on, but this mark was made without them. The box
    // must describe the mark, since the stroke is drawn without them.
    show(AnnotationTool::pen, markOf(AnnotationTool::pen, 4, 4));
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("Varied Width"))->isChecked());
    ToolStyle arrow = memory->style(AnnotationTool::arrow);
    arrow.handDrawn = true;
    memory->setStyle(arrow, AnnotationTool::arrow);
    show(AnnotationTool::arrow, arrowMark(Point(0, 0), Point(50, 50), 4, 5));
    // Unlike Varied Width, an unset Hand Drawn field on a mark falls back to the tool's style.
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("Hand Drawn"))->isChecked()) << "the style's value for a mark without one";
    find<ClosureSegments>(QStringLiteral("arrowStyle"))->segment(1)->click();
    EXPECT_EQ(rec.mark->arrowStyle, ArrowStyle::tapered);

    // Text Only reports unfinished, then asks for the text regions.
    show(AnnotationTool::blur, markOf(AnnotationTool::blur, 12, 6));
    const int before = rec.textOnly;
    find<QCheckBox>(QStringLiteral("Text Only"))->click();
    EXPECT_EQ(rec.textOnly, before + 1);
    // The edit and the request for text regions are separate calls. The edit stays unfinished, so
    // a delegate must not take it as the end of the change.
    EXPECT_FALSE(rec.finished.back());
    EXPECT_EQ(rec.mark->textOnly, true);
}

TEST_F(PropertiesBar, SwatchesAndTheAnyColourWell) {
    show(AnnotationTool::arrow, std::nullopt, EditorPropertiesBar::palette[3]);
    ASSERT_EQ(bar.swatches().size(), 7u);
    // Describes what the well is painting: held is filled only while the current colour is not one
    // of the palette's.
    auto check = bar.wellForCheck();
    ASSERT_TRUE(check);
    EXPECT_FALSE(check->held) << "a palette colour: the mark holds none";
    EXPECT_EQ(bar.wellMark()->held(), std::nullopt);
    const AnnotationRGBA odd{0.1, 0.5, 0.6, 1};
    // Changes the shown colour without a new show(), and the well has to follow by itself. The
    // components are compared with a tolerance because they pass through QColor.
    bar.showColor(odd);
    check = bar.wellForCheck();
    ASSERT_TRUE(check && check->held);
    EXPECT_NEAR(check->held->redF(), 0.1, 0.01);
    EXPECT_NEAR(check->color.blueF(), 0.6, 0.01);
    // A swatch click picks its colour, finished.
    bar.swatches()[4].second->click();
    ASSERT_EQ(rec.picked.size(), 1u);
    EXPECT_TRUE(rec.picked[0].first == EditorPropertiesBar::palette[4]);
    EXPECT_TRUE(rec.picked[0].second);
    // The panel's moves are unfinished while the button is held; OK finishes.
    bar.well()->click();
    QColorDialog* panel = bar.well()->panel();
    ASSERT_TRUE(panel);
    // Sets the colour as the panel would while the user picks. The bar reports it straight away,
    // before OK is pressed.
    panel->setCurrentColor(QColor(10, 20, 30));
    EXPECT_EQ(rec.picked.back().first.rgb8(), (RGB8{10, 20, 30}));
    panel->accept();
    EXPECT_TRUE(rec.picked.back().second);
    panel->close();
}

// --- The window wires the bar ---

TEST(EditorControls, TheWindowsBarEditsTheSelectedMark) {
    // The standard defaults outlive a single test, so the stored styles and colour are removed to
    // start from the built-in ones.
    Defaults::standard().remove(QStringLiteral("editor.toolStyles"));
    Defaults::standard().remove(QStringLiteral("editor.color"));
    EditorWindowController e(desk(600, 400), std::nullopt, std::nullopt, true, 2, Rect(0, 0, 1920, 1080));
    ASSERT_TRUE(e.propertiesBar());
    EXPECT_TRUE(e.propertiesRow()->isAncestorOf(e.propertiesBar()));
    Annotation a = rectMark(AnnotationTool::rect, Rect(50, 50, 200, 100), 5, 1);
    e.canvas()->setAnnotations({a});
    e.canvas()->previewSetSelected(a.id);
    // The mark and the selection were set directly on the canvas, so the window is told to bring
    // its bar up to date before a control is looked up.
    e.stateChanged();
    settle();
    auto* size = e.propertiesBar()->findChild<ClosureSlider*>(QStringLiteral("Size"));
    ASSERT_TRUE(size);
    dragSlider(size, 0.1, 0.5);
    settle();
    const double width = e.canvas()->annotations()[0].strokeWidth;
    EXPECT_GT(width, 10);
    // The bar edits two things at once: the selected mark, and the remembered style that the next
    // rectangle starts from.
    EXPECT_DOUBLE_EQ(e.memory().style(AnnotationTool::rect).width, width);
    EXPECT_TRUE(e.canvas()->annotationUndoManager().canUndo());
    // The drag reports several unfinished widths and one finished one; they must end up as a
    // single undo step, so that one undo returns to a width of 5.
    EXPECT_EQ(e.canvas()->annotationUndoManager().count(), 1) << "one drag, one step";
    // A swatch sets the remembered colour and the mark's.
    e.propertiesBar()->swatches()[4].second->click();
    EXPECT_TRUE(e.memory().color() == EditorPropertiesBar::palette[4]);
    EXPECT_TRUE(e.canvas()->annotations()[0].strokeColor == EditorPropertiesBar::palette[4]);
    // The crop tool's buttons reach the canvas.
    e.setTool(AnnotationTool::crop, false);
    e.stateChanged();
    settle();
    ASSERT_TRUE(e.propertiesBar()->fitButton());
    EXPECT_TRUE(e.propertiesBar()->fitButton()->isEnabled());
    // Fit is possible because a mark exists. Nothing has been cropped yet, so there is nothing to
    // reset until the fit below changes the crop.
    EXPECT_FALSE(e.propertiesBar()->resetButton()->isEnabled());
    e.propertiesBar()->fitButton()->click();
    settle();
    EXPECT_TRUE(e.canvas()->canResetCrop());
    EXPECT_TRUE(e.propertiesBar()->resetButton()->isEnabled());
    e.propertiesBar()->resetButton()->click();
    EXPECT_FALSE(e.canvas()->canResetCrop());
}

TEST(EditorControls, OutputSizeFromTheStatusBar) {
    EditorWindowController e(desk(1000, 500), std::nullopt, std::nullopt, true, 1, Rect(0, 0, 1920, 1080));
    e.window()->show();
    settle();
    e.statusBar()->sizeButton()->click();
    settle();
    auto* view = e.window()->findChild<EditorResizeView*>();
    ASSERT_TRUE(view);
    // The popover stays inside the window, whose right edge is near the button.
    const QRect shown(view->window()->pos(), view->window()->frameSize());
    EXPECT_TRUE(e.window()->frameGeometry().contains(shown))
        << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    EXPECT_EQ(view->widthField()->text(), QStringLiteral("1000"));
    view->heightField()->setText(QStringLiteral("250"));
    // setText() emits neither textEdited nor editingFinished, so the edit is passed on by hand.
    // 250 of 500 gives a scale of 0.5, which makes the width 500.
    view->fieldEdited(view->heightField());
    ASSERT_TRUE(e.outputScale());
    EXPECT_DOUBLE_EQ(*e.outputScale(), 0.5);
    EXPECT_EQ(e.statusBar()->sizeText(), QStringLiteral("500 \u00D7 250"));
    view->percentField()->setText(QStringLiteral("100"));
    view->fieldEdited(view->percentField());
    // Full size is kept as an empty scale, so other code can tell that no resizing was asked for.
    EXPECT_FALSE(e.outputScale()) << "exactly 1 is no scale";
    e.window()->close();
}

// --- The output-size view ---

TEST(ResizeView, ThePopoverStaysInsideTheWindowAndItsScreen) {
    const QSize pop(236, 92);
    const QRect screen(0, 0, 1920, 1056);
    struct Case {
        const char* what;
        QRect anchor, window;
        QPoint at;
    };
    // Worked through for the first case: the button's centre is x = 940, less half of 236 gives
    // 822, and 700 - 92 - 4 gives 604 with a gap of 4 pixels. The window's edges limit x first and
    // the screen's edges after that, so the screen wins when the two disagree: 1920 - 236 = 1684.
    const Case cases[] = {
        {"centred above the button", QRect(900, 700, 80, 20), QRect(400, 100, 1000, 640), QPoint(822, 604)},
        {"at the window's right edge", QRect(1300, 700, 80, 20), QRect(400, 100, 1000, 640), QPoint(1164, 604)},
        {"at the window's left edge", QRect(410, 700, 40, 20), QRect(400, 100, 1000, 640), QPoint(400, 604)},
        {"a window narrower than the popover stays on the screen", QRect(1880, 700, 40, 20),
         QRect(1800, 100, 120, 640), QPoint(1684, 604)},
        {"a window past the screen's right edge", QRect(1950, 700, 80, 20), QRect(1500, 100, 600, 640),
         QPoint(1684, 604)},
        {"no room above: below the button", QRect(900, 10, 80, 20), QRect(400, 0, 1000, 640), QPoint(822, 34)},
        {"no room above or below: on the screen's foot", QRect(900, 50, 80, 1000), QRect(400, 0, 1000, 1056),
         QPoint(822, 964)},
    };
    for (const Case& c : cases) {
        // The function works on plain rectangles, so odd window positions can be tried without
        // opening a window.
        const QRect r = outputSizePopoverRect(c.anchor, pop, c.window, screen);
        EXPECT_EQ(r.size(), pop) << c.what;
        EXPECT_EQ(r.topLeft(), c.at) << c.what << ": " << r.x() << "," << r.y();
        EXPECT_TRUE(screen.contains(r)) << c.what;
    }
}

TEST(ResizeView, FieldsFollowEachOtherAndBadNumbersChangeNothing) {
    std::vector<double> applied;
    // The last argument is the largest scale the view may report; the handler notes each scale
    // that was accepted.
    EditorResizeView v(Size(1000, 500), 1, [&](double s) { applied.push_back(s); }, 10);
    // The popover cases above use this same size, so a change in the layout has to be carried over
    // there.
    EXPECT_EQ(v.size(), QSize(236, 92));
    v.heightField()->setText(QStringLiteral("250"));
    v.fieldEdited(v.heightField());
    EXPECT_EQ(v.widthField()->text(), QStringLiteral("500"));
    EXPECT_EQ(v.heightField()->text(), QStringLiteral("250"));
    EXPECT_EQ(v.percentField()->text(), QStringLiteral("50"));
    ASSERT_EQ(applied, std::vector<double>{0.5});
    // Zero, negative, not a number, padded with a space, too large for a double: each is refused
    // without calling the handler and without rewriting the field, so the user can correct what
    // was typed.
    for (const char* bad : {"0", "-5", "abc", " 40", "40 ", "1e999", "nan"}) {
        v.widthField()->setText(QString::fromLatin1(bad));
        v.fieldEdited(v.widthField());
        EXPECT_EQ(applied.size(), 1u) << bad;
        EXPECT_EQ(v.widthField()->text(), QString::fromLatin1(bad)) << "what was typed stays";
    }
    v.percentField()->setText(QStringLiteral("33.3"));
    v.fieldEdited(v.percentField());
    // The size follows the 33.3 that was typed and gives 333, not the rounded 33, which would give
    // 330. The height lands at about 166.5, right on a rounding edge, so the expected text is
    // computed with the same formula.
    EXPECT_EQ(v.widthField()->text(), QString::number(qlonglong(roundHalfAway(33.3 / 100 * 1000))));
    EXPECT_EQ(v.heightField()->text(), QString::number(qlonglong(roundHalfAway(33.3 / 100 * 500))));
    EXPECT_EQ(v.percentField()->text(), QStringLiteral("33"));
    // Past the largest output: the largest.
    v.widthField()->setText(QStringLiteral("99999999999999999999"));
    v.fieldEdited(v.widthField());
    // The number is far beyond the range, but it is valid, so it is brought down to the limit of
    // 10 and not refused. The percent field then shows 1000.
    EXPECT_DOUBLE_EQ(applied.back(), 10);
    EXPECT_EQ(v.percentField()->text(), QStringLiteral("1000"));
}

TEST(ResizeView, TheLargestScaleKeepsTheOutputWithinTheCompositorsBudget) {
    const double s = EditorResizeView::maxScaleFor(Size(4000, 3000));
    // Tested from both sides: the scale itself fits, and one percent more on each side no longer
    // does, so the limit is neither too high nor needlessly low.
    EXPECT_TRUE(EditorCompositor::withinBudget(4000 * s, 3000 * s));
    EXPECT_FALSE(EditorCompositor::withinBudget(4000 * s * 1.01, 3000 * s * 1.01));
    // A one-pixel picture would allow an enormous scale by the budget alone, so a fixed upper
    // bound applies as well.
    EXPECT_LE(EditorResizeView::maxScaleFor(Size(1, 1)), 100);
}

// --- The backdrop inspector ---

class Inspector : public ::testing::Test {
protected:
    std::vector<Backdrop> changes;
    // Holds what syncing() returned during each report. It has to be true there, so that a
    // listener can tell the inspector's own edit from an outside change and need not send it back.
    std::vector<bool> syncingDuring;
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    BackdropInspector* inspector = nullptr;
    void make(const Backdrop& b) {
        // The host is the parent and so owns the inspector; the raw pointer is valid for as long
        // as the host lives.
        inspector = new BackdropInspector(b, host.get());
        inspector->resize(BackdropInspector::kWidth, 600);
        // Set after construction, so anything reported while the rows are built would not be
        // counted as a change.
        inspector->onChange = [this](const Backdrop& d) {
            changes.push_back(d);
            syncingDuring.push_back(inspector->syncing());
        };
        settle();
    }
    template <class T>
    T* find(const QString& name) const {
        return inspector->rows()->findChild<T*>(name);
    }
};

TEST_F(Inspector, SlidersWriteTheirFieldWithoutRebuilding) {
    Backdrop b;
    b.padding = 0.08;
    b.shadow = false;
    b.shadowAmount = 0.7;
    make(b);
    auto* padding = find<ClosureSlider>(QStringLiteral("Padding"));
    ASSERT_TRUE(padding);
    EXPECT_DOUBLE_EQ(padding->value(), 8);
    EXPECT_EQ(find<QLabel>(QStringLiteral("value.Padding"))->text(), QStringLiteral("8"));
    // The host is never shown in this test, so the slider gets a definite size before mouse
    // positions are worked out from its width.
    padding->resize(118, 20);
    dragSlider(padding, 0.2, 0.4);
    settle();
    EXPECT_EQ(find<ClosureSlider>(QStringLiteral("Padding")), padding) << "the slider under the pointer stays";
    ASSERT_FALSE(changes.empty());
    // The slider shows percent and the backdrop keeps a fraction, so a value of 12 is stored as
    // 0.12.
    EXPECT_NEAR(changes.back().padding, padding->value() / 100, 1e-9);
    EXPECT_EQ(find<QLabel>(QStringLiteral("value.Padding"))->text(), QString::asprintf("%.0f", padding->value()));
    for (bool s : syncingDuring) EXPECT_TRUE(s);
    // 1200 hundredths is 12 on the slider, the same integer scale as in the properties bar.
    padding->QSlider::setValue(1200);
    EXPECT_DOUBLE_EQ(changes.back().padding, 0.12);
    // The shadow shows 0 while off; moving it off 0 turns it on, to 0 off.
    auto* shadow = find<ClosureSlider>(QStringLiteral("Shadow"));
    // The stored amount is 0.7, but the slider shows what is visible, and a shadow that is off
    // looks like 0.
    EXPECT_DOUBLE_EQ(shadow->value(), 0);
    const size_t n = changes.size();
    shadow->QSlider::setValue(3000);
    // Turning the shadow on and setting its amount to 0.3 must arrive together; two reports would
    // let a listener see the shadow on with the old amount of 0.7.
    ASSERT_EQ(changes.size(), n + 1) << "one report per change";
    EXPECT_TRUE(changes.back().shadow);
    EXPECT_DOUBLE_EQ(changes.back().shadowAmount, 0.3);
    shadow->QSlider::setValue(0);
    EXPECT_FALSE(changes.back().shadow);
}

TEST_F(Inspector, AClickOnASliderTrackPutsTheHandleUnderThePointer) {
    Backdrop b;
    // The Blur row exists for picture grounds only, so a wallpaper is chosen to bring it up.
    b.style = BackdropStyle::wallpaper;
    b.groundBlur = 0;
    make(b);
    // Shown so that the rows are laid out at their real sizes; the clicks below are aimed at drawn
    // pixels.
    host->show();
    settle();
    auto* blur = find<ClosureSlider>(QStringLiteral("Blur"));
    ASSERT_TRUE(blur);
    const QLabel* shown = find<QLabel>(QStringLiteral("value.Blur"));
    // Where along the track the click lands, and the value it may give
    // (the track runs 0 to 80).
    const struct {
        // The bounds are wide because the handle takes up part of the track: a share of 0.25 would
        // be 20 of 80, and 12 to 28 is accepted. The two ends must be met exactly.
        double share;
        double low, high;
    } clicks[] = {{0.25, 12, 28}, {0.5, 32, 48}, {0.9, 64, 80}, {0, 0, 0}, {1, 80, 80}, {0.1, 0, 12}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.share);
        const QRect track = sliderPart(blur, QStyle::SC_SliderGroove);
        // One less than the width, so that a share of 1 lands on the track's last pixel and not
        // just past it.
        const QPoint at(track.left() + int(std::lround(c.share * (track.width() - 1))), blur->height() / 2);
        clickSlider(blur, at);
        settle();
        EXPECT_GE(blur->value(), c.low);
        EXPECT_LE(blur->value(), c.high);
        // What the user reads beside it and what the backdrop took.
        EXPECT_EQ(shown->text(), QString::asprintf("%.0f", blur->value()));
        ASSERT_FALSE(changes.empty());
        // Blur is stored as shown, without the division by 100 that padding needs.
        EXPECT_DOUBLE_EQ(changes.back().groundBlur, blur->value());
        // Inside the track's ends the handle is centred under the pointer.
        const QRect handle = sliderPart(blur, QStyle::SC_SliderHandle);
        // Of the six clicks, those at 0.25 and 0.5 pass this test. Near an end the handle stops
        // before its centre can reach the pointer.
        if (c.low > 0 && c.high < 80) {
            EXPECT_NEAR(handle.center().x(), at.x(), 1.5);
        }
    }
}

TEST_F(Inspector, GroundsRowsAndTheImageChooser) {
    Backdrop b;
    b.style = BackdropStyle::custom;
    b.customFill = BackdropFill::flat;
    make(b);
    // Custom: one well and the fill segments; no Blur row.
    EXPECT_TRUE(find<EditorColorWell>(QStringLiteral("customWell0")));
    EXPECT_FALSE(find<EditorColorWell>(QStringLiteral("customWell1")));
    EXPECT_FALSE(find<ClosureSlider>(QStringLiteral("Blur")));
    auto* fills = find<ClosureSegments>(QStringLiteral("customFill"));
    fills->segment(1)->click();
    // Changing the fill rebuilds the rows, and the old ones are deleted later, so events have to
    // run before the second well is looked up.
    settle();
    EXPECT_EQ(changes.back().customFill, BackdropFill::linear);
    EXPECT_TRUE(find<EditorColorWell>(QStringLiteral("customWell1"))) << "the second well comes";
    // A well moves its colour without a rebuild.
    auto* well = find<EditorColorWell>(QStringLiteral("customWell1"));
    well->picked(QColor(0x12, 0x34, 0x56), false);
    settle();
    EXPECT_EQ(changes.back().customTo, 0x123456u);
    // The same object must still be there: a rebuild would take the well away while its colour
    // panel is still in use.
    EXPECT_EQ(find<EditorColorWell>(QStringLiteral("customWell1")), well);

    // Gradient from custom picks graphite, and turns the frame on.
    find<ClosureSegments>(QStringLiteral("groundKind"))->segment(0)->click();
    settle();
    EXPECT_EQ(changes.back().style, BackdropStyle::graphite);
    EXPECT_TRUE(changes.back().enabled);
    // A chip picks its ground.
    find<BackdropChip>(QStringLiteral("chip.sunset"))->click();
    settle();
    EXPECT_EQ(inspector->backdrop().style, BackdropStyle::sunset);
    EXPECT_TRUE(find<BackdropChip>(QStringLiteral("chip.sunset"))->isSelected());

    // Image without a picture: the chooser opens and the ground stays.
    find<ClosureSegments>(QStringLiteral("groundKind"))->segment(3)->click();
    settle();
    // The ground must not turn to an image that has no path, so the style changes only once a file
    // has been chosen.
    EXPECT_EQ(inspector->backdrop().style, BackdropStyle::sunset);
    QFileDialog* chooser = inspector->imageChooser();
    ASSERT_TRUE(chooser);
    const QString picture = renderPath(QStringLiteral("ground.png"));
    // A real picture is written to disk, so the chosen path leads to a file that can be loaded.
    ASSERT_TRUE(desk(64, 48).save(picture));
    // Stands in for the user's choice in the dialog, which is then closed by hand.
    Q_EMIT chooser->fileSelected(picture);
    chooser->close();
    settle();
    EXPECT_EQ(inspector->backdrop().style, BackdropStyle::image);
    EXPECT_EQ(inspector->backdrop().imagePath, picture);
    EXPECT_TRUE(find<ClosureSlider>(QStringLiteral("Blur"))) << "Blur for a picture ground";
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("chooseImage")));
    // Wallpaper keeps Blur; a gradient drops it.
    find<ClosureSegments>(QStringLiteral("groundKind"))->segment(2)->click();
    settle();
    EXPECT_TRUE(find<ClosureSlider>(QStringLiteral("Blur")));
    find<ClosureSegments>(QStringLiteral("groundKind"))->segment(0)->click();
    settle();
    EXPECT_FALSE(find<ClosureSlider>(QStringLiteral("Blur")));
    // With a picture already chosen, Image switches at once.
    find<ClosureSegments>(QStringLiteral("groundKind"))->segment(3)->click();
    settle();
    // The path survived the trip through wallpaper and gradient, so no chooser is needed this
    // time.
    EXPECT_EQ(inspector->backdrop().style, BackdropStyle::image);

    // The ratio pop-up.
    auto* ratio = find<QComboBox>(QStringLiteral("ratio"));
    ASSERT_EQ(ratio->count(), 7);
    // Calls the handler directly with a row number. A combo box uses -1 for no selection, and that
    // must not be reported as a change.
    inspector->ratioPicked(3);
    EXPECT_EQ(changes.back().ratio, BackdropRatio::sixteenNine);
    const size_t n = changes.size();
    inspector->ratioPicked(-1);
    EXPECT_EQ(changes.size(), n);
    for (bool s : syncingDuring) EXPECT_TRUE(s);
}

TEST(EditorControls, TheInspectorEditsTheEditorsBackdrop) {
    // An earlier test or run may have stored the frame as on; the first click is only meaningful
    // when it starts off.
    Defaults::standard().remove(QStringLiteral("editor.backdrop.enabled"));
    EditorWindowController e(desk(600, 400), std::nullopt, std::nullopt, true, 2, Rect(0, 0, 1920, 1080));
    ASSERT_TRUE(e.backdropInspector());
    EXPECT_TRUE(e.inspector()->isHidden());
    ASSERT_TRUE(e.backdropButton()->isEnabled());
    e.window()->show();
    settle();
    // Taken while the frame is off, to compare with the canvas once the frame is on.
    const QImage plainCanvas = e.overlay()->grab().toImage();
    ASSERT_EQ(e.flatten().size(), QSize(600, 400));

    // The first click opens the panel and turns the frame on with it.
    e.backdropButton()->click();
    settle();
    EXPECT_FALSE(e.inspector()->isHidden());
    EXPECT_TRUE(e.backdrop().enabled);
    // The state lives in the window, the canvas and the inspector, so each is checked after a
    // change to see that they agree.
    EXPECT_TRUE(e.canvas()->backdrop().enabled);
    EXPECT_TRUE(e.backdropInspector()->backdrop().enabled) << "the panel shows the frame on";
    EXPECT_TRUE(e.backdropButton()->isChecked());
    EXPECT_EQ(e.inspector()->width(), BackdropInspector::kWidth);
    // The finished picture has its frame: larger, the picture centred on an
    // opaque ground unlike the picture's own edge.
    const QImage framed = e.flatten().convertToFormat(QImage::Format_ARGB32);
    const Size insets = e.backdrop().groundInsets(Size(600, 400));
    ASSERT_GT(insets.width, 0);
    // The insets are cut down to whole pixels per side before doubling, and the expected size has
    // to do the same.
    EXPECT_EQ(framed.size(), QSize(600 + 2 * int(insets.width), 400 + 2 * int(insets.height)));
    // Half an inset in from the left and halfway down: well inside the ground, clear of the
    // picture.
    const QColor ground = framed.pixelColor(int(insets.width) / 2, framed.height() / 2);
    EXPECT_EQ(ground.alpha(), 255);
    EXPECT_NE(ground.rgb(), QColor(246, 246, 248).rgb());
    // The pixel at (300, 199) of the plain picture must be found again, moved by the insets. That
    // shows the frame is added around the picture and the picture itself isn't scaled.
    EXPECT_EQ(framed.pixelColor(int(insets.width) + 300, int(insets.height) + 200 - 1).rgb(),
              desk(600, 400).pixelColor(300, 199).rgb());
    // The canvas shows it too.
    settle();
    EXPECT_NE(e.overlay()->grab().toImage(), plainCanvas);
    e.backdropInspector()->rows()->findChild<BackdropChip*>(QStringLiteral("chip.ocean"))->click();
    settle();
    EXPECT_TRUE(e.backdrop().enabled);
    EXPECT_EQ(e.backdrop().style, BackdropStyle::ocean);
    EXPECT_EQ(e.canvas()->backdrop().style, BackdropStyle::ocean);
    EXPECT_TRUE(e.backdropButton()->isChecked());
    // The second click hides the panel and leaves the frame on, the button lit.
    e.backdropButton()->click();
    EXPECT_TRUE(e.inspector()->isHidden());
    EXPECT_TRUE(e.backdrop().enabled);
    // The button's lit state stands for the frame, not for the panel, so it stays checked while
    // the panel is hidden.
    EXPECT_TRUE(e.backdropButton()->isChecked());
}

// --- The shortcut sheet ---

TEST(ShortcutSheet, ThreeColumnsOfTheKeyTable) {
    std::unique_ptr<QWidget> sheet(EditorCheatSheet::makeView());
    ASSERT_EQ(EditorHints::cheatSheet().size(), 7u);
    std::vector<int> groups;
    for (int i = 0; i < 3; ++i) {
        auto* column = sheet->findChild<QWidget*>(QStringLiteral("column%1").arg(i));
        ASSERT_TRUE(column) << i;
        groups.push_back(int(column->findChildren<QLabel*>(QStringLiteral("group")).size()));
    }
    // The seven groups are spread in order over three columns as 3, 3 and 1.
    EXPECT_EQ(groups, (std::vector<int>{3, 3, 1}));
    EXPECT_FALSE(sheet->findChild<QWidget*>(QStringLiteral("column3")));
    EXPECT_EQ(sheet->size(), sheet->sizeHint());
    // Linux key names, never the other platform's.
    for (QLabel* l : sheet->findChildren<QLabel*>()) {
        EXPECT_FALSE(l->text().contains(QStringLiteral("Cmd"))) << l->text().toStdString();
        EXPECT_FALSE(l->text().contains(QStringLiteral("Option"))) << l->text().toStdString();
        EXPECT_FALSE(l->text().contains(QChar(0x2318))) << l->text().toStdString();
    }
    // The Output group is the window's own shortcut table.
    const auto sheetGroups = EditorCheatSheet::groups();
    const auto& output = sheetGroups.back();
    ASSERT_EQ(output.group, QStringLiteral("Output"));
    // The extra row is the paste shortcut, which isn't in the window's key table and is added at
    // the end of the group.
    ASSERT_EQ(output.keys.size(), EditorKeys::table().size() + 1);
    for (size_t i = 0; i < EditorKeys::table().size(); ++i) {
        // Both the key text and the description come from the table, so a new action shows up in
        // the sheet without an edit there.
        EXPECT_EQ(output.keys[i].first, EditorKeys::keyText(EditorKeys::table()[i].action));
        EXPECT_EQ(output.keys[i].second, QString::fromUtf8(EditorKeys::table()[i].what));
    }
    EXPECT_EQ(output.keys.back(), std::make_pair(QStringLiteral("Ctrl+V"), QStringLiteral("Paste an image on top")));
    EXPECT_EQ(sheetGroups[2].keys[0].first, QStringLiteral("Alt-drag")) << "a gesture keeps its hyphen";
    EXPECT_EQ(sheetGroups[4].keys[1].first, QStringLiteral("Shift+Tab"));
    std::unique_ptr<QWidget> empty(EditorCheatSheet::makeView(std::vector<EditorHints::CheatGroup>()));
    EXPECT_TRUE(empty->findChildren<QLabel*>().isEmpty());
}

TEST(ShortcutSheet, TheWindowShowsItFromTheTitleRowAndEscapeClosesIt) {
    EditorWindowController e(desk(600, 400), std::nullopt, std::nullopt, true, 1, Rect(0, 0, 1920, 1080));
    e.window()->show();
    settle();
    e.doShowKeys();
    settle();
    auto* pop = e.window()->findChild<QWidget*>(QStringLiteral("shortcutPopover"));
    ASSERT_TRUE(pop);
    EXPECT_TRUE(pop->isVisible());
    EXPECT_TRUE(pop->findChild<QWidget*>(QStringLiteral("shortcutSheet")));
    // It hangs from the middle of the title row's lower edge.
    const QPoint top = e.window()->mapToGlobal(QPoint(e.window()->width() / 2, 52));
    EXPECT_NEAR(pop->geometry().top(), top.y(), 4);
    EXPECT_NEAR(pop->geometry().center().x(), top.x(), 4);
    // Returns true when there was a popover to close. It is deleted later, which is why events run
    // before the test looks for it again.
    EXPECT_TRUE(e.closeAttachedPopover());
    settle();
    EXPECT_FALSE(e.window()->findChild<QWidget*>(QStringLiteral("shortcutPopover")));
    e.window()->close();
}

// --- Renders to look at ---

TEST(EditorControls, RendersInLightAndDark) {
    for (Look look : {Look::Light, Look::Dark}) {
        const QString suffix = Appearance::name(look);
        QWidget frame;
        Appearance::setLook(&frame, look);
        frame.setAutoFillBackground(true);
        QPalette pal = Appearance::palette(look);
        pal.setColor(QPalette::Window, Appearance::color(ColorRole::WindowBackground, look));
        frame.setPalette(pal);
        // Room for five bars and a status bar of 30. The bars are placed by kHeight but the 40 is
        // written out, here and in the pixel scan below, so a new bar height has to be changed in
        // these places too.
        frame.resize(1100, 40 * 5 + 30);
        auto memory = EditorMemory::ephemeral();
        const AnnotationTool tools[] = {AnnotationTool::rect, AnnotationTool::text, AnnotationTool::crop,
                                        AnnotationTool::pen, AnnotationTool::blur};
        int y = 0;
        for (AnnotationTool t : tools) {
            auto* bar = new EditorPropertiesBar(memory, &frame);
            bar->setGeometry(0, y, 1100, EditorPropertiesBar::kHeight);
            // The text bar gets a colour that isn't in the palette, so the picture also shows the
            // well holding a colour of its own.
            bar->show(t, std::nullopt, false,
                      t == AnnotationTool::text ? AnnotationRGBA{0.4, 0.1, 0.7, 1} : EditorPropertiesBar::palette[0],
                      true, false);
            y += EditorPropertiesBar::kHeight;
        }
        auto* status = new EditorStatusBar(&frame);
        status->setGeometry(0, y, 1100, 30);
        status->setHint(QStringLiteral("Drag to select   Ctrl-click selects an object"));
        status->setColorText(QStringLiteral("#336699"));
        status->setColorSwatch(QColor(0x33, 0x66, 0x99));
        status->setSizeText(QStringLiteral("1920 \u00D7 1080"));
        status->setZoomText(QStringLiteral("50%"));
        frame.show();
        settle();
        QImage bars = frame.grab().toImage();
        ASSERT_TRUE(bars.save(renderPath(QStringLiteral("bars-%1.png").arg(suffix))));
        // The swatch of the current colour is drawn: its red shows.
        bool red = false;
        // Only the rows of the first bar are searched, the rectangle's, which shows palette[0].
        // One pixel that is strongly red, with little green and blue, is enough.
        for (int yy = 0; yy < 40; ++yy)
            for (int x = 0; x < bars.width(); ++x) {
                const QColor c = bars.pixelColor(x, yy);
                if (c.red() > 220 && c.green() < 80 && c.blue() < 80) red = true;
            }
        EXPECT_TRUE(red);

        QWidget side;
        Appearance::setLook(&side, look);
        // Two inspectors side by side with a gap of 10: the default backdrop on the left, and a
        // custom two-colour one, which has the most colour wells, on the right.
        side.resize(BackdropInspector::kWidth * 2 + 10, 520);
        Backdrop custom;
        custom.style = BackdropStyle::custom;
        custom.customFill = BackdropFill::linear;
        custom.enabled = true;
        auto* a = new BackdropInspector(Backdrop(), &side);
        a->setGeometry(0, 0, BackdropInspector::kWidth, 520);
        auto* b = new BackdropInspector(custom, &side);
        b->setGeometry(BackdropInspector::kWidth + 10, 0, BackdropInspector::kWidth, 520);
        side.show();
        settle();
        const QImage inspector = side.grab().toImage();
        ASSERT_TRUE(inspector.save(renderPath(QStringLiteral("inspector-%1.png").arg(suffix))));
        // A point near the foot of the panel, below the rows, where the plain background of the
        // look has to show.
        EXPECT_EQ(inspector.pixelColor(200, 510).rgb(), Appearance::color(ColorRole::WindowBackground, look).rgb());

        QWidget sheetHost;
        Appearance::setLook(&sheetHost, look);
        sheetHost.setAutoFillBackground(true);
        sheetHost.setPalette(pal);
        QWidget* sheet = EditorCheatSheet::makeView(&sheetHost);
        // The host takes the size the sheet worked out for itself, so the picture has no margin
        // and nothing is cut off.
        sheetHost.resize(sheet->size());
        sheetHost.show();
        settle();
        ASSERT_TRUE(sheetHost.grab().toImage().save(renderPath(QStringLiteral("shortcuts-%1.png").arg(suffix))));

        // The whole window: a selected box's controls and the inspector open.
        EditorWindowController e(desk(1600, 1000), std::nullopt, std::nullopt, true, 2, Rect(0, 0, 1440, 900));
        Appearance::setLook(e.window(), look);
        Annotation box = rectMark(AnnotationTool::rect, Rect(300, 300, 500, 300), 8, 3);
        e.canvas()->setAnnotations({box});
        e.canvas()->previewSetSelected(box.id);
        // Opens the inspector beside the canvas before the picture is taken; stateChanged() after
        // it lets the bar pick up the box that was selected directly on the canvas.
        e.backdropToggled();
        e.stateChanged();
        settle();
        const QImage whole = e.window()->grab().toImage();
        ASSERT_TRUE(whole.save(renderPath(QStringLiteral("editor-%1.png").arg(suffix))));

        QWidget popHost;
        Appearance::setLook(&popHost, look);
        popHost.setAutoFillBackground(true);
        popHost.setPalette(pal);
        // No handler is needed, because this view is only drawn. At a scale of 0.5 the fields
        // should read as half of 1920 by 1080.
        auto* view = new EditorResizeView(Size(1920, 1080), 0.5, nullptr, 10, &popHost);
        popHost.resize(view->size());
        popHost.show();
        settle();
        ASSERT_TRUE(popHost.grab().toImage().save(renderPath(QStringLiteral("output-size-%1.png").arg(suffix))));
    }
}

} // namespace
} // namespace tw::test
