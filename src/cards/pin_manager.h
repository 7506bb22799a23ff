#pragma once
// The pins: pictures and texts kept floating above other windows on every
// desktop. The manager makes them, decides their size and where they first
// appear (over the grabbed area, or at the next of six cascade positions
// below the main screen's top-right corner; either way kept on the screen), keeps at most ten (a new one
// pushes out the oldest) and forgets a pin when it closes. Pinning writes
// no history and shows no message; callers do both. Frames are in the y-up
// global space. GUI thread only.
#include "cards/pin_views.h"
#include "system/geometry.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tw {

// What the manager reads of the desktop; the system's screens by default.
struct PinEnv {
    // The main screen's visible frame; none without screens.
    std::function<std::optional<Rect>()> mainVisibleFrame;
    // Every screen's visible frame, in the system's order.
    std::function<std::vector<Rect>()> visibleFrames;
    // The main screen's pixels per point; none without screens.
    std::function<std::optional<double>()> mainScale;
    // Durations and reduced motion of the pins' animations.
    PinTiming timing;
};

class PinManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kMostPins = 10;
    static constexpr double kLongestSide = 480;  // of a picture pin at first
    static constexpr double kShortestSide = 40;
    static constexpr double kTextMinWidth = 120;
    static constexpr double kTextMaxWidth = 300;
    static constexpr double kTextWrapWidth = 276;
    static constexpr double kTextMinHeight = 40;
    static constexpr double kTextMaxHeight = 480;
    static constexpr double kCascadeLeft = 420;  // from the visible frame's right edge
    static constexpr double kCascadeDown = 260;  // from its top edge
    static constexpr double kCascadeStep = 24;
    static constexpr int kCascadePositions = 6;
    static constexpr int kFadeInMs = 120;

    // The process's manager, made on first use.
    static PinManager& shared();
    explicit PinManager(PinEnv env = {}, QObject* parent = nullptr);
    ~PinManager() override;

    // A picture pin of `picture` at `scale` pixels per point: over `at` (a
    // rectangle in global space, its content's top-left corner on the
    // rectangle's) kept on screen, else at the next cascade position.
    PinPanel* pin(const QImage& picture, double scale, std::optional<Rect> at = std::nullopt);
    // A text pin at the next cascade position.
    PinPanel* pin(const QString& text);
    // A picture pin at the main screen's scale, at the next cascade position.
    PinPanel* pinAtMainScale(const QImage& picture);
    // Closes every pin through its close callback.
    void closeAll();

    // Adds a panel (pushing out the oldest beyond the limit, without their
    // close callbacks) and shows it.
    void add(PinPanel* panel);
    // A pin panel for content of that size at the next cascade position,
    // moved onto the screen where it would reach past an edge.
    PinPanel* makePanel(Size contentSize);

    // The content size of a picture pin.
    static Size contentSize(QSize pixels, double scale);
    // The content size of a text pin.
    static Size textPinSize(const QString& text);
    // The next cascade position (advances the cascade).
    Point nextOrigin();
    // A frame's origin moved onto the screen it overlaps most.
    static Point onScreen(const Rect& frame, const std::vector<Rect>& visible);
    // The zoom kept between the lowest (a quarter, but 40 points on the
    // shorter side at least) and three times.
    static double clampZoom(Size natural, double zoom);
    // The content size at a zoom (clamped), rounded to whole points.
    static Size zoomedSize(Size natural, double zoom);

    const std::vector<PinPanel*>& pins() const { return pins_; }
    int cascade() const { return cascade_; }

private:
    PinPanel* finish(PinPanel* panel, PinContentView* content);
    std::vector<Rect> visibleFrames() const;

    PinEnv env_;
    std::vector<PinPanel*> pins_;  // oldest first; the manager keeps them alive
    int cascade_ = 0;
};

} // namespace tw
