#pragma once
// "--sandbox-probe": what the process may do where it was started: whether
// it runs in an app sandbox (never, on this desktop), register a global hot
// key, write into the folders grabs go to, carry out a recorded take's file
// operations in the save folder (write, move in, cut beside, trash, move
// the cut into place), still read a file an earlier run left, see its
// login item, and read the screen. Always true: the verdict is in the lines.
#include <QString>
#include <qcoro/qcorotask.h>

namespace tw {

// What the probes report of the other screenshot program whose keys the
// application can take over; the application layer reads it.
struct PikoraFacts {
    int readableKeys = 0;
    bool installed = false;
    bool running = false;
};

} // namespace tw

namespace tw::SandboxProbe {

QCoro::Task<bool> run(PikoraFacts pikora);
// "--sandbox-probe-choose": the user picks a folder, it becomes the save
// folder, and the probe movie "probe-take.mp4" is written into it for a
// later run to find (TARNWICK_PROBE_FILE). True when the movie is in place.
bool choose();
// The probe movie: six 64 x 64 H.264 frames at 0.0 to 0.5 s.
QString writeShortMovie(const QString& path);  // empty on success, else the error word
// The take edges in `folder`; prints one to five lines, leaves nothing.
void takeEdges(const QString& folder);

} // namespace tw::SandboxProbe
