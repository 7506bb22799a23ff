#pragma once
// The views of a banner: the panel, the content view with icon, product
// name, title, body, action button and close mark, the countdown bar along
// its bottom edge and the action button. The content view lays itself out
// from a BannerContent and reports presses, clicks, the close mark and
// hovering through four callbacks.
//
// Layout maths is written in the view's own y-up space (origin at the
// bottom-left corner) and turned into Qt geometry in one place.
#include "core/banner_content.h"
#include "platform/panels.h"

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QPainter;
class QTimer;

namespace tw {

// The system font at a pixel size and weight: the text of every panel.
QFont systemFont(int pixelSize, QFont::Weight weight);

// The ground of a floating panel's view: the panel colour of the view's
// look, opaque so the text on it reads over any content, with a hairline
// border in the separator colour, both following the rounded corners.
void paintPanelGround(QPainter& p, const QWidget* view, double radius);

// The program's icon in its square, scaled proportionally (banners and
// card headers).
class BannerIconView : public QWidget {
    Q_OBJECT
public:
    explicit BannerIconView(QWidget* parent = nullptr);
    void setImage(QImage image);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
};

// A non-activating notification panel with rounded corners. Clicks reach
// its button and close mark while another application keeps the focus.
// Screen readers see it as a notification named by its title, with the
// body as its description.
class BannerPanel : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 14;
    BannerPanel();
};

// The thin bar that shows the share of the display time left: anchored at
// its left end, it shrinks towards the left.
class BannerCountdownBar : public QWidget {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    // Whether motion is reduced; by default the desktop's setting.
    using ReduceMotion = std::function<bool()>;

    explicit BannerCountdownBar(QWidget* parent = nullptr, ReduceMotion reduceMotion = {});
    ~BannerCountdownBar() override;

    // Starts the countdown; a duration that is not positive and finite
    // leaves the bar stopped and hidden.
    void start(double duration, Clock::time_point deadline);
    void pause();  // freezes the bar at its present fraction
    void stop();   // stops and hides the bar
    double remainingFraction(Clock::time_point at) const;

    double duration() const { return duration_; }
    std::optional<Clock::time_point> deadline() const { return deadline_; }
    bool isRefreshing() const;
    // The fill as it would be drawn now: its width share and its colour.
    double drawnFraction() const;
    QColor fillColor() const;
    void updateRefreshTimer();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double duration_ = 0;
    std::optional<Clock::time_point> deadline_;
    double pausedFraction_ = 0;
    QTimer* refreshTimer_ = nullptr;
    ReduceMotion reduceMotion_;
};

// A borderless button that paints its own rounded pill: the label colour
// as fill, with a contrasting title.
class BannerButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit BannerButton(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const { return text(); }
    // Width of the styled title in points.
    double titleWidth() const;
    static QFont titleFont();
    static QColor titleColor();  // "BannerButtonTitle"

protected:
    void paintEvent(QPaintEvent*) override;
};

// One line of text, truncated at the tail.
class BannerLineLabel : public QWidget {
    Q_OBJECT
public:
    enum class Role { Name, Title };
    BannerLineLabel(Role role, QWidget* parent);
    void setText(const QString& t);
    QString text() const { return text_; }
    QString shownText() const;  // after truncation to the present width
    QFont labelFont() const { return font(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Role role_;
    QString text_;
};

// The body: word wrapped up to a line limit with an ellipsis on the last
// visible line, or one line truncated in the middle.
class BannerBodyLabel : public QWidget {
    Q_OBJECT
public:
    explicit BannerBodyLabel(QWidget* parent);
    void setText(const QString& t);
    QString text() const { return text_; }
    void setLineLimit(int lines, bool middleTruncation);
    int lineLimit() const { return lineLimit_; }
    // The font and the label colour's alpha (the body's own by default);
    // card titles use the label style with the title font.
    void setTextStyle(const QFont& font, double alpha);
    // The height the text needs fitted into the width, unbounded.
    double fittedHeight(double width) const;
    double lineHeight() const;
    // The lines as they are drawn at the present width.
    QStringList shownLines() const;
    static QFont bodyFont();
    static QColor textColor();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStringList wrappedLines(double width, int limit) const;
    QString text_;
    int lineLimit_ = 1;
    bool middle_ = false;
    double alpha_ = 0.7;
};

// The round close mark shown while the pointer is on the banner.
class BannerCloseMark : public QAbstractButton {
    Q_OBJECT
public:
    explicit BannerCloseMark(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
};

class BannerView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kWidth = 380;
    // A title that does not fit beside the icon and the button widens the
    // banner up to this width before anything of it is cut.
    static constexpr double kMaxWidth = 560;

    explicit BannerView(QWidget* parent = nullptr);

    std::function<void()> onButton;
    std::function<void()> onClick;
    std::function<void()> onClose;
    std::function<void(bool)> onHover;

    // Fills and lays out the view and sets its size, which it returns: 380
    // wide, or wider (up to kMaxWidth) when the title needs it, and as high
    // as the content. The title is the message: the body wraps and is cut
    // first; the title is cut only at the widest.
    QSize apply(const BannerContent& content, bool clickable);
    // The width the title needs drawn in its label's own font.
    double titleTextWidth() const;

    bool clickable() const { return clickable_; }
    bool hasButton() const { return hasButton_; }

    QWidget* iconView() const { return iconView_; }
    BannerLineLabel* nameField() const { return nameField_; }
    BannerLineLabel* titleField() const { return titleField_; }
    BannerBodyLabel* bodyField() const { return bodyField_; }
    BannerButton* button() const { return button_; }
    BannerCloseMark* closeButton() const { return closeButton_; }
    BannerCountdownBar* countdownBar() const { return countdownBar_; }

    // A child's frame in the view's y-up space (x, y from the bottom-left).
    QRectF frameInViewSpace(const QWidget* child) const;

    static QFont nameFont();
    static QFont titleFont();
    static QColor closeMarkTint();  // "TarnwickCloseMark"
    static int lineHeight(const QFont& font);


protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void place(QWidget* child, double x, double y, double w, double h);

    QWidget* iconView_;
    BannerLineLabel* nameField_;
    BannerLineLabel* titleField_;
    BannerBodyLabel* bodyField_;
    BannerButton* button_;
    BannerCloseMark* closeButton_;
    BannerCountdownBar* countdownBar_;
    bool clickable_ = false;
    bool hasButton_ = false;
};

} // namespace tw
