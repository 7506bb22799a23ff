#pragma once
// "--present-bench": how long the selection overlay takes to put one
// full-display frozen picture on screen, in five phases (build, set,
// pointer, order, commit), for a synthetic picture and optionally a real
// grab, as a plain picture and as one read from shared memory, in a window
// placed off screen and optionally on a real screen. GUI thread, with the
// event loop turning during its pauses.
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace tw::PresentBench {

struct Phases {
    double build = 0, set = 0, pointer = 0, order = 0, commit = 0;
    double turn() const { return build + set + pointer + order + commit; }
};

// The element at count / 2 of the sorted values (the upper middle for an
// even count); 0 for none.
double median(std::vector<double> values);

// `runs` at least 1; false when the warm-up found no picture.
QCoro::Task<bool> run(int runs, bool real, bool onscreen, std::optional<QString> out);

} // namespace tw::PresentBench
