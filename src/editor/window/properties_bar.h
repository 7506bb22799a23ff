#pragma once
// The strip of controls under the editor's title row: the colours and
// options of the current tool, or of the selected mark when one is
// selected, and the crop controls for the crop and select tools. Every
// change goes to the owner as a pair of edits, one of the tool's remembered
// style and one of the selected mark. The strip is rebuilt only when what
// it is about changes (the mark, the tool, a region selection, a marker's
// snapped state); between rebuilds only the colour ring, the well and the
// crop buttons' states follow, so a slider under the pointer stays put.
// GUI thread only.
#include "editor/model/annotation.h"
#include "editor/model/editor_memory.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QHBoxLayout;

namespace tw {

class AnyColorMark;
class ClosureButton;
class EditorColorWell;
class EditorPropertiesDelegate;

class EditorPropertiesBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    // The seven swatches; the first is the default drawing colour.
    static const std::array<AnnotationRGBA, 7> palette;

    explicit EditorPropertiesBar(std::shared_ptr<EditorMemory> memory, QWidget* parent = nullptr);

    // Held weakly: the owner outlives its bar.
    void setDelegate(EditorPropertiesDelegate* delegate) { delegate_ = delegate; }

    // Rebuilds the strip for the tool (the mark's when a mark is given), or
    // only refreshes the colour and the crop buttons when it shows that already.
    void show(AnnotationTool tool, const std::optional<Annotation>& mark, bool region, const AnnotationRGBA& color,
              bool canFit, bool canReset);
    // Marks the colour as current in the swatches, the well and its mark.
    void showColor(const AnnotationRGBA& c);

    // What the strip shows; empty forces the next show() to rebuild.
    const QString& shownKey() const { return shownKey_; }
    void clearShownKey() { shownKey_.clear(); }
    std::optional<AnnotationRGBA> shownColor() const { return shownColor_; }

    // The views of the strip, in order.
    std::vector<QWidget*> arrangedViews() const;
    const std::vector<std::pair<AnnotationRGBA, QAbstractButton*>>& swatches() const { return swatches_; }
    EditorColorWell* well() const { return well_; }
    AnyColorMark* wellMark() const { return wellMark_; }
    ClosureButton* fitButton() const { return fitButton_; }
    ClosureButton* resetButton() const { return resetButton_; }

    // For the scripted UI check: the any-colour mark in window coordinates,
    // its held colour and the well's colour; none when not shown.
    struct WellCheck {
        QRect rect;
        std::optional<QColor> held;
        QColor color;
    };
    std::optional<WellCheck> wellForCheck() const;

    // The swatch's action; a button that is not a swatch does nothing.
    void colorTapped(QAbstractButton* button);
    // The well's action.
    void wellChanged(const QColor& colour, bool finished);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    using StyleEdit = std::function<void(ToolStyle&)>;
    using MarkEdit = std::function<void(Annotation&)>;
    void changed(bool finished, StyleEdit style, MarkEdit mark);
    void addColors(const AnnotationRGBA& current);
    void addSlider(const QString& title, double value, double min, double max,
                   std::function<void(double, bool)> action);
    void addSize(double value);
    void addFill(const std::optional<Annotation>& mark, const ToolStyle& style);
    void addToggle(const QString& title, bool on, std::function<void(bool)> action);
    void addHandDrawn(const std::optional<Annotation>& mark, const ToolStyle& style);
    void addSegments(const QString& name, const QStringList& titles, int selected, std::function<void(int)> action);
    void addTextLooks(const std::optional<Annotation>& mark, const ToolStyle& style);
    void addCropControls();
    ClosureButton* addPlainButton(const QString& title, const QString& tip, std::function<void()> action);
    void addView(QWidget* view);
    void addToolControls(AnnotationTool tool, const std::optional<Annotation>& mark, const ToolStyle& style);

    EditorPropertiesDelegate* delegate_ = nullptr;
    std::shared_ptr<EditorMemory> memory_;
    QWidget* stack_;
    QHBoxLayout* stackRow_;
    QString shownKey_;
    std::vector<std::pair<AnnotationRGBA, QAbstractButton*>> swatches_;
    EditorColorWell* well_ = nullptr;
    AnyColorMark* wellMark_ = nullptr;
    std::optional<AnnotationRGBA> shownColor_;
    ClosureButton* fitButton_ = nullptr;
    ClosureButton* resetButton_ = nullptr;
};

} // namespace tw
