#pragma once
// Whether the process can reach the display Qt will open: Qt aborts on a
// display it cannot open, so the entry point asks first and says why.
#include <QString>
#include <optional>

namespace tw {

// None when Qt can start: a platform other than xcb is chosen, or the X
// display named by DISPLAY answers. Otherwise why not, as a short phrase
// ("DISPLAY is not set", "cannot open the X display \":7\"").
std::optional<QString> displayProblem();

} // namespace tw
