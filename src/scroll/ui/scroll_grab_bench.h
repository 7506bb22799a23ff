#pragma once
// "--scroll-grab-bench": how fast pictures of a screen area come in the
// three ways a scroll capture could read them: the capture engine's grab as
// the application makes it, a one-shot shared-memory grab of an area worked
// out once, and the running frame stream. A small panel in the middle of the
// area changes colour 60 times a second so that frames flow. One line per
// way: reads and the median, 95th-percentile and worst gap between them.
#include <QString>
#include <qcoro/qcorotask.h>
#include <vector>

namespace tw::ScrollGrabBench {

// GUI thread, with the event loop turning. Each phase lasts `seconds`.
// Exit status: 0 all three lines printed; 1 the stream failed; 2 no access,
// no screen or no capture target.
QCoro::Task<int> run(double seconds);
// One report line: two spaces, the way's name and its gaps (milliseconds).
QString reportLine(const QString& name, std::vector<double> gaps, const QString& extra);
// The name of the system the bench ran on, for its first line.
QString systemName();

} // namespace tw::ScrollGrabBench
