#pragma once
// The pieces the after-grab cards are built from: the floating panel, the
// rounded background that reports hover and sideways two-finger swipes, the
// picture view that tells a click from the start of a drag, the self-drawn
// action button (a symbol over a short title), the small close button with
// an enlarged hit area, and a one-line label that can fade. They hold no
// application logic: they report through callbacks their owner installs.
//
// Frames given in "view space" are y-up (origin at the bottom-left corner
// of the parent), as the card's layout is written; placeInViewSpace() and
// frameInViewSpace() convert at the one place.
#include "platform/panels.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QMouseEvent;
class QTimer;
class QWheelEvent;

namespace tw {

// Sets a child's geometry from a y-up frame inside its parent.
void placeInViewSpace(QWidget* child, const QRectF& frame);
// A child's geometry as a y-up frame inside its parent.
QRectF frameInViewSpace(const QWidget* child);

// The card window: a non-activating panel with the card's rounded corners.
// A card never takes the keyboard focus; a panel made to take it (quick
// edit) gets it only when clicked.
class ThumbnailPanel : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 14;
    explicit ThumbnailPanel(bool takesFocus = false);
};

enum class SwipePhase { Began, Changed, Ended, Cancelled };

// The card's rounded, panel-coloured background. Reports the pointer coming
// in and leaving, and horizontal two-finger swipes as distances in points
// (positive to the right, following the fingers) with their phases.
class ThumbnailContainerView : public QWidget {
    Q_OBJECT
public:
    // A swipe without gesture phases (X11 touchpads) ends after this long
    // without a scroll step.
    static constexpr int kSwipeIdleMs = 150;

    explicit ThumbnailContainerView(QWidget* parent = nullptr);
    ~ThumbnailContainerView() override;

    std::function<void(bool inside)> onHover;
    std::function<void(double dx, SwipePhase phase)> onSwipe;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void idleEnd();
    QTimer* idle_ = nullptr;
    bool synthesizing_ = false;  // a swipe without phases is under way
};

// The card's picture: drawn scaled to the view, with rounded corners and a
// hairline border. A press that moves more than 3 points starts one drag;
// a press released within 3 points is a click.
class ThumbnailImageView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDragDistance = 3;
    static constexpr double kCornerRadius = 8;

    explicit ThumbnailImageView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }

    std::function<void(ThumbnailImageView* view, QMouseEvent* event)> onDragStart;
    std::function<void()> onClick;
    // A press on the view is held (not let go yet).
    bool held() const { return held_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QImage image_;
    std::optional<QPointF> downPoint_;  // window coordinates of the press under way
    bool held_ = false;
};

// A borderless button that draws its symbol above its short title, with a
// hover shade and on, primary and tinted looks. Changing the symbol, tint,
// on or primary state redraws it.
class ThumbnailActionButton : public QAbstractButton {
    Q_OBJECT
public:
    ThumbnailActionButton(const QString& label, const QString& symbol, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    std::optional<QColor> tintOverride() const { return tint_; }
    void setTintOverride(std::optional<QColor> tint);
    bool isOn() const { return on_; }
    void setOn(bool on);
    bool isPrimary() const { return primary_; }
    void setPrimary(bool primary);
    bool hovering() const { return hovering_; }
    void setTitle(const QString& title);
    QString title() const { return text(); }

    // The colours a draw would use now: the symbol's ink and the title's.
    QColor symbolInk() const;
    QColor titleColor() const;
    // The press shade behind the button (0 when none).
    double pressShade() const;

    static QFont titleFont();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    struct Inks {
        QColor symbol, title;
    };
    Inks inks() const;
    bool isDark() const;
    QColor primaryInk() const;
    QString symbol_;
    std::optional<QColor> tint_;
    bool on_ = false, primary_ = false, hovering_ = false;
};

// A small symbol button (the close mark, the settings gear) that can fade.
// Its hit area is its frame grown by 3 points on every side; while it is
// (nearly) invisible it takes no presses, which reach what lies beneath.
class ThumbnailCloseButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(double alpha READ alpha WRITE setAlpha)
public:
    static constexpr double kHitSlop = 3;
    static constexpr double kSymbolSize = 12;

    ThumbnailCloseButton(const QString& symbol, QWidget* parent = nullptr);
    // The drawn frame in the parent's y-up view space (the widget itself is larger).
    void setFrame(const QRectF& viewFrame);
    QRectF frame() const { return frame_; }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    // Whether a press at this point of the parent (Qt coordinates) reaches the button.
    bool hits(const QPointF& inParent) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    QRectF frame_;
    double alpha_ = 1;
};

// One line of text in a fixed font and colour role, aligned left or right,
// that can fade (the card's pixel size).
class ThumbnailFadingLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double alpha READ alpha WRITE setAlpha)
public:
    ThumbnailFadingLabel(const QString& text, const QFont& font, double inkAlpha, Qt::Alignment align,
                         QWidget* parent = nullptr);
    QString text() const { return text_; }
    double naturalWidth() const;
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    double inkAlpha_;
    Qt::Alignment align_;
    double alpha_ = 1;
};

} // namespace tw
