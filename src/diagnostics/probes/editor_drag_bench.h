#pragma once
// "--editor-drag-bench": how long the editor canvas takes to follow a
// pointer drag, and how much of it each frame redraws, over a 6016 x 3384
// picture in a 1280 x 760 point canvas drawn at two pixels a point. Four
// gestures on three canvas surfaces, one line each. GUI thread, needs a
// QApplication; nothing is shown.
#include <QString>
#include <optional>
#include <vector>

namespace tw::EditorDragBench {

struct Result {
    QString gesture;  // surface-gesture, e.g. "plain-arrow"
    double avgMs = 0;
    double p95Ms = 0;
    double maxMs = 0;
    double share = 0;  // mean redrawn area over the canvas area
    double pressMs = 0;
    double releaseMs = 0;
};

// `frames` drag steps per combination (at least 2); none without a picture.
std::optional<std::vector<Result>> measure(int frames);
// The frame-time statistics of one combination: mean, the time at index
// floor(n x 0.95) - 1 of the sorted times, and the longest.
Result statistics(const std::vector<double>& frameMs, const std::vector<double>& shares);
QString line(const Result& r);
bool run();

} // namespace tw::EditorDragBench
