#pragma once
// The shared look of the small floating bars that accompany a capture (the
// scroll-capture bar, the recording control bar, the text result panel): a
// rounded translucent container with a hairline border, the app mark on the
// left, compact pill buttons in a primary or a quiet style, and an optional
// breathing pulse. Every colour follows the light and dark looks.
#include "platform/appearance.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace tw {

// The bars' four named colours.
enum class CaptureBarColor { PrimaryFill, PrimaryInk, QuietFill, QuietInk };

// The rounded container every bar is built in.
class CaptureBarContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 14;
    static constexpr double kBorderWidth = 0.5;
    explicit CaptureBarContainer(const QSize& size, QWidget* parent = nullptr);
    // The border colour in force (the separator colour of the bar's look).
    QColor borderColor() const { return border_; }
    QColor fillColor() const { return fill_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor border_;
    QColor fill_;
};

// A compact pill button: primary (dark fill, semibold) or quiet (faint fill,
// medium). Made primary; `button()` makes the quiet ones.
class CaptureBarPrimaryButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 22;
    explicit CaptureBarPrimaryButton(QWidget* parent = nullptr);
    CaptureBarPrimaryButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    bool isMain = true;

    // Styles the button for isMain: font, fill, ink and its 22-point height.
    void applyLook();

    QColor fillColor() const { return fill_; }
    QColor inkColor() const { return ink_; }
    // The whole button's opacity: 0.72 while pressed, 0.45 when disabled.
    double alphaValue() const;
    // The title's width in the button's font, unrounded.
    double platformWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    void init();
    QColor fill_;
    QColor ink_;
};

struct CaptureBarLook {
    static constexpr const char* kMarkID = "capture-bar-mark";

    // The colour under `look`.
    static QColor color(CaptureBarColor which, Look look);
    // The bar's container of that size, at the origin.
    static CaptureBarContainer* container(const QSize& size, QWidget* parent = nullptr);
    // A quiet button with a title and an action.
    static CaptureBarPrimaryButton* button(const QString& title, std::function<void()> action,
                                           QWidget* parent = nullptr);
    // The app mark: 20 x 20 points, named "capture-bar-mark".
    static QLabel* mark();
    // Lays a row out in `container`: the mark, then `views`, `stretch`
    // taking the spare width, `spacing` between views.
    static void layOut(const QList<QWidget*>& views, QWidget* stretch, QWidget* container, int spacing);
    // Starts the breathing pulse on `view` (nothing when motion is reduced).
    static void breathe(QWidget* view);
    // The red stop square for the recording bar's Stop button: 10 x 8 points.
    static QImage stopMark(double devicePixelRatio = 1);
};

} // namespace tw
