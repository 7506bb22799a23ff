#pragma once
// The window and views of one pin: the panel with its keys and zoom; the
// rounded content view that shows the picture or the text, changes the
// opacity on scrolling, zooms on a pinch, closes on a double or middle click
// and builds its menu on a right click; the root view that holds the content
// 11 points in from the left and top and shows a close button while the
// pointer is over it; the text view of text pins; and the menu's target.
//
// A pin floats above other windows on every desktop and takes the keyboard
// only once it is clicked. Without a compositing manager a window cannot be
// see-through, so the opacity is shown as the pin's ground laid over its
// content. Frames are in the y-up global space. GUI thread only.
#include "platform/panels.h"
#include "system/geometry.h"

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

class QAbstractAnimation;
class QAction;
class QKeyEvent;
class QMenu;
class QTimer;

namespace tw {

class PinContentView;

// The look every pin shares.
struct PinLook {
    static constexpr const char* kCloseID = "pin-close";
    static constexpr const char* kReadoutID = "pin-opacity-readout";
    // The entries of the Opacity submenu, in order.
    static constexpr std::array<double, 4> kOpacityLevels{1, 0.75, 0.5, 0.25};
    // The text of text pins: the system font at 13 points.
    static QFont textFont();
    // A fraction as a whole percent, halves away from zero: 0.15 gives "15%".
    static QString percent(double fraction);
};

// How a pin animates: durations are multiplied by timeScale (tests shorten
// them); motion is reduced when reduceMotion says so (the desktop's setting
// when empty).
struct PinTiming {
    double timeScale = 1;
    std::function<bool()> reduceMotion;
};

class PinPanel : public FloatingPanel {
    Q_OBJECT
    Q_PROPERTY(double alphaValue READ alphaValue WRITE setAlphaValue)
public:
    // The free strip along the left and top edges that carries the close button.
    static constexpr double kMargin = 11;
    static constexpr double kMinAlpha = 0.15;
    static constexpr double kMaxZoom = 3;
    static constexpr double kZoomStep = 1.25;

    explicit PinPanel(Size naturalSize, PinTiming timing = {});
    ~PinPanel() override;

    // Closes the pin: removes it from its manager and takes it off screen.
    std::function<void()> onClose;
    // Runs onClose when set.
    void requestClose();

    std::chrono::steady_clock::time_point createdAt() const { return createdAt_; }
    Size naturalSize() const { return natural_; }
    double zoom() const { return zoom_; }

    // The panel's frame in the y-up global space.
    Rect frame() const;
    void setFrame(const Rect& frame);
    // Resizes the panel around the content's centre, the zoom kept within
    // its limits.
    void setZoom(double zoom);

    // The pin's opacity, 0...1 (the window's own when compositing, else
    // drawn as the ground over the content).
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);
    // Fades in from transparent (at once when motion is reduced).
    void fadeIn(int ms);

    // The content view under the root view, or the content view itself.
    PinContentView* pinContent() const;

    // Ctrl with or without Shift: C copies, W closes, 0 resets the zoom,
    // = or + zooms in, - zooms out. True when the key was one of those.
    bool performKeyEquivalent(QKeyEvent* event);

    // The scaled duration of `ms` milliseconds.
    int ms(int base) const;
    bool reducesMotion() const;
    // Cuts the window to the content and the close button when nothing
    // composites (a see-through margin needs a compositing manager).
    void updateShape();
    // Takes the pin's own controls (the close button, the opacity readout)
    // off screen at once, whatever phase of their fade they are in: a grab
    // shows the pin as the user pinned it, never our controls over it. Run
    // when a grab begins; returns where on screen (native pixels) a control
    // was taken away, or nothing.
    QRegion withdrawControls();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    Size natural_;
    PinTiming timing_;
    std::chrono::steady_clock::time_point createdAt_;
    double zoom_ = 1;
    double alpha_ = 1;
    int withdrawal_ = 0;
};

// The text of a text pin: selectable, never edited and never scrolled.
// Scrolling, double and middle clicks and the menu belong to the pin, so
// they go to the content view; keys stay with the panel.
class PinTextView : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int kInsetX = 12;
    static constexpr int kInsetY = 10;
    explicit PinTextView(const QString& text, PinContentView* content);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLook();
    QPointer<PinContentView> content_;
};

// The pill that shows the opacity for a moment.
class PinReadout : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double alpha READ alpha WRITE setAlpha)
public:
    static constexpr int kHeight = 26;
    static constexpr int kMinWidth = 56;
    PinReadout(const QString& text, QWidget* parent);
    QString text() const { return text_; }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    static QFont labelFont();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    double alpha_ = 1;
};

// The target of a pin's context menu; it acts on the content view while
// that still exists.
class PinMenuTarget : public QObject {
    Q_OBJECT
public:
    explicit PinMenuTarget(QObject* parent = nullptr) : QObject(parent) {}
    QPointer<PinContentView> view;
    // A fresh menu for the pin's present state (the caller owns it).
    QMenu* buildMenu(QWidget* parent = nullptr);
    void copyAction();
    void opacityAction(QAction* item);
    void actualSizeAction();
    void closePinAction();
};

class PinContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 10;
    static constexpr double kWheelStep = 0.05;
    static constexpr double kPreciseFactor = 0.01;
    static constexpr int kReadoutMs = 900;
    static constexpr int kReadoutFadeMs = 200;

    explicit PinContentView(QWidget* parent = nullptr);
    ~PinContentView() override;

    // A picture pin: the picture scaled to the view on its opaque ground.
    // One far larger than a screen is scaled to each size of the view off
    // the GUI thread, from a copy reduced once (until a size is there, the
    // last size is stretched, or the ground shown): drawing it whole would
    // hold the GUI thread, and Qt's own pool with it.
    void setPicture(const QImage& picture);
    static constexpr int kDrawnFromAtMost = 4096;  // pixels along the longer side
    // A text pin: the text on the frosted ground.
    void setText(const QString& text);
    // The rounded look: opaque ground for pictures, frosted for text.
    void applyFrameLook(bool opaqueGround);
    // Double clicks close the pin and a right click opens the menu.
    void addGestureAndHover();

    // Sets the panel's opacity, kept within 0.15...1, and shows it.
    void setOpacity(double alpha);
    // Shows a readout pill for 0.9 s.
    void showReadout(const QString& text);
    // Takes the readout away at once.
    void dropReadout();
    void closePin();
    // The picture as PNG, else the text, onto the clipboard.
    void copy();
    // The pin's menu for its present state, and showing it at a point.
    QMenu* menuForEvent(QWidget* parent = nullptr);
    void popUpMenu(const QPoint& globalPos);
    PinMenuTarget* menuTarget();
    // The panel's opacity changed (redraws the ground laid over the content).
    void alphaChanged();

    // Scroll-wheel and pinch input, also forwarded by the text view.
    void wheel(QWheelEvent* e);
    PinPanel* pinPanel() const;

    const QImage& pinnedImage() const { return image_; }
    const std::optional<QString>& pinnedText() const { return text_; }
    PinTextView* textView() const { return textView_; }
    PinReadout* readout() const { return readout_; }
    bool opaqueGround() const { return opaqueGround_; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void placeReadout();
    void dropReadoutTimer();
    int ms(int base) const;

    // A huge picture's view at `size`, made on the previews' pool.
    void scaleLater(QSize size);

    QImage image_;
    QImage reduced_;  // a huge picture reduced for the screen, once made
    QImage scaled_;   // the picture at the view's present size
    QSize scaling_;   // the size a huge picture is being scaled to
    std::optional<QString> text_;
    bool opaqueGround_ = true;
    bool gestures_ = false;
    QPointer<PinTextView> textView_;
    QPointer<PinReadout> readout_;
    QWidget* frameOverlay_ = nullptr;
    QTimer* readoutHide_ = nullptr;
    PinMenuTarget* menuTarget_ = nullptr;
    std::optional<QPoint> dragFrom_;  // global position of a press that may move the pin
};

// The round close button at the content's top-left corner.
class PinCloseButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(double alpha READ alpha WRITE setAlpha)
public:
    static constexpr int kSide = 22;
    explicit PinCloseButton(QWidget* parent);
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double alpha_ = 1;
};

// The panel's root: the content 11 points in from the left and top, and
// the close button while the pointer is over the pin.
class PinRootView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShowMs = 120;
    static constexpr int kHideMs = 180;

    explicit PinRootView(PinContentView* content, QWidget* parent = nullptr);
    PinContentView* content() const { return content_; }
    PinCloseButton* closeButton() const { return closeButton_; }
    bool hovering() const { return hovering_; }
    void showClose(bool show, bool animated);
    // Hides the close button at once, a fade under way included; it shows
    // again when the pointer next comes in.
    void withdrawClose();
    PinCloseButton* makeCloseButton();

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    PinContentView* content_;
    QPointer<PinCloseButton> closeButton_;
    QPointer<QAbstractAnimation> closeAnim_;
    bool hovering_ = false;
};

} // namespace tw
