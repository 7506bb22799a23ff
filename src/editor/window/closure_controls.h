#pragma once
// Small building blocks of the editor's chrome. `EditorInk` gives the quiet
// text colour that follows light and dark. The closure controls call one
// stored handler instead of a separate receiver; the properties bar and the
// backdrop inspector build every control from them. A handler that refers
// back to the view that built its control holds that view weakly.
// GUI thread only.
#include "platform/appearance.h"

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;

namespace tw {

namespace EditorInk {
// White in the dark look, black in the light one, at `alpha`.
QColor ink(double alpha, Look look);
// Secondary labels of the editor's bars, inspector, popover and sheet.
inline constexpr double kQuietAlpha = 0.65;
QColor quiet(Look look);
// The quiet ink for the look `widget` is drawn in.
QColor quiet(const QWidget* widget);
// Keeps a label's text in the quiet ink through changes of look.
void paintQuiet(QWidget* label);
// A plain-text label in the system font at `pixelSize`.
QLabel* label(const QString& text, int pixelSize = 11, QFont::Weight weight = QFont::Normal);
// The same in the quiet ink.
QLabel* quietLabel(const QString& text, int pixelSize = 11, QFont::Weight weight = QFont::Normal);
} // namespace EditorInk

// A slider of real values: a drag reports a run of unfinished values and,
// on the release, one finished value; the keyboard reports unfinished ones.
// A click on the track jumps to the value under the pointer (and may go on
// as a drag), as desktop sliders do, rather than stepping by a page.
class ClosureSlider : public QSlider {
    Q_OBJECT
public:
    using Handler = std::function<void(double value, bool finished)>;
    ClosureSlider(double value, double min, double max, Handler action, QWidget* parent = nullptr);

    double value() const;
    void setValue(double v);
    double minimum() const { return min_; }
    double maximum() const { return max_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void moved(int steps);
    // The slider position under a point of the widget, the handle centred on it.
    int positionAt(const QPoint& point) const;
    // The slider works in hundredths: fine enough for every range it shows.
    static constexpr double kSteps = 100;
    Handler handler_;
    double min_;
    double max_;
    bool releasing_ = false;
    bool sentOnRelease_ = false;
};

class ClosureCheckbox : public QCheckBox {
    Q_OBJECT
public:
    ClosureCheckbox(const QString& title, bool on, std::function<void(bool)> action, QWidget* parent = nullptr);

private:
    std::function<void(bool)> handler_;
};

class ClosureButton : public QPushButton {
    Q_OBJECT
public:
    ClosureButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

private:
    std::function<void()> handler_;
};

// A row of labelled segments of which at most one is selected (-1: none).
class ClosureSegments : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<void(int index)>;
    // Without a handler a tap only changes the selection.
    explicit ClosureSegments(QWidget* parent = nullptr);
    ClosureSegments(const QStringList& titles, int selected, Handler action, QWidget* parent = nullptr);

    int count() const { return int(segments_.size()); }
    int selectedSegment() const { return selected_; }
    void setSelectedSegment(int index);
    QAbstractButton* segment(int index) const;
    QString label(int index) const;
    // Every segment as wide as the widest.
    void setEqualWidths(int totalWidth);
    // Chooses a segment as a click does.
    void tap(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void addSegment(const QString& title);
    std::vector<QAbstractButton*> segments_;
    int selected_ = -1;
    Handler handler_;
};

// Chrome controls leave the keyboard with the canvas and use the bar's
// small system font.
void styleSmallControl(QWidget* control, int pixelSize = 11);

} // namespace tw
