#pragma once
// The synthetic desktop the renderers draw instead of a real screen: a
// wallpaper and one of five invented application windows, in points of a
// 1440 x 900 canvas (origin top-left, y down) at any pixel density. Nothing
// of the user's screen or data appears in it. The rectangle functions and
// the page drawing share one set of constants, so other renderers can point
// at a bar, a label or the article's text box and hit it exactly.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <array>
#include <optional>
#include <utility>

class QPainter;
class QPainterPath;

namespace tw {

class DemoScene {
public:
    enum class Page { launchReview, article, chat, deck, signup };

    // Text attributes: the system font at a size and weight, a colour, and
    // a kern of -0.01 x size.
    struct TextStyle {
        QFont font;
        QColor color;
    };

    static constexpr double kWidth = 1440;
    static constexpr double kHeight = 900;
    static constexpr QRectF kStandardWindow{170, 96, 1100, 700};
    static constexpr QRectF kArticleWindow{250, 64, 1110, 800};
    static constexpr QRectF kChartCard{406, 246, 400, 270};
    static constexpr QRectF kChartPlot{430, 316, 352, 170};
    static constexpr QRectF kTasksCard{834, 246, 410, 270};
    static constexpr QRectF kMilestonesCard{406, 556, 838, 150};
    static constexpr QRectF kSignupForm{280, 246, 880, 330};
    static constexpr QRectF kArticleSheet{320, 142, 970, 900};
    static constexpr QRectF kArticleSide{940, 198, 310, 128};

    static constexpr std::array<double, 8> kBars{0.42, 0.55, 0.48, 0.66, 0.6, 0.92, 0.74, 0.8};
    static const std::array<std::pair<const char*, const char*>, 4> kTasks;
    static const std::array<const char*, 4> kSignupLabels;

    // The canvas at `scale` pixels per point (sizes truncated), the page's
    // window over the wallpaper; no page gives the wallpaper alone. A null
    // image when the bitmap cannot be made.
    static QImage make(std::optional<Page> page, double scale);

    static void drawDesktop(QPainter& p, const QSizeF& size);
    static void drawWindowBody(QPainter& p, const QRectF& frame, double shadowAlpha = 0.28);
    static void drawTrafficLights(QPainter& p, const QRectF& frame);
    static void drawCard(QPainter& p, const QRectF& rect, const QString& title);
    static TextStyle text(double size, QFont::Weight weight, const QColor& colour);

    // Index 0-7; 0-3; 0-3. Indexes outside are a caller error.
    static QRectF barRect(int index);
    static QRectF taskLabelRect(int index);
    static QRectF signupLabelRect(int index);
    static QRectF signupField(int index);
    // The article's two-line side-box text.
    static QRectF copyRect();

    // Drawing helpers the pages share.
    static QColor srgb(double r, double g, double b, double a = 1);
    static QColor grey(double w, double a = 1);
    static QSizeF measure(const QString& s, const TextStyle& t);
    static void drawText(QPainter& p, const QString& s, QPointF at, const TextStyle& t);
    static void drawTextIn(QPainter& p, const QString& s, const QRectF& box, const TextStyle& t);
    static void fillRect(QPainter& p, const QRectF& r, const QColor& c);
    static void fillRound(QPainter& p, const QRectF& r, double radius, const QColor& c);
    static void strokeRound(QPainter& p, const QRectF& r, double radius, const QColor& c, double width);
    // A filled rounded rectangle with a soft shadow (AppKit's convention:
    // a negative y offset falls below the shape).
    static void fillWithShadow(QPainter& p, const QRectF& r, double radius, const QColor& fill, double alpha,
                               double offsetY, double blur);
    static QPainterPath roundedPath(const QRectF& r, double radius);
    // The left pane of a window (its full height, `width` wide, light grey)
    // with the window's buttons, clipped to the window's corners, and its
    // edge line; `ground` first fills the whole window when given.
    static void drawPane(QPainter& p, const QRectF& window, double width, double edgeGrey,
                         std::optional<QColor> ground = std::nullopt);
    // A vertical gradient: `bottom` along the lower edge, `top` along the upper.
    static void verticalGradient(QPainter& p, const QRectF& r, const QColor& bottom, const QColor& top);

    // The pages (demo_pages_*.cpp).
    static void drawDocument(QPainter& p);
    static void drawMilestones(QPainter& p);
    static void drawArticle(QPainter& p);
    static void drawShoreline(QPainter& p, const QRectF& r);
    static void drawChat(QPainter& p);
    static void drawDeck(QPainter& p);
    static void drawSignup(QPainter& p);
};

} // namespace tw
