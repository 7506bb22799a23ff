#pragma once
// The words a take is shown with.
#include <QString>

namespace tw::TakeWords {

// The length of a take: "m:ss", or "h:mm:ss" from an hour on; whole seconds
// rounded half away from zero, at least 1 (anything not a number reads 1).
QString duration(double seconds);

} // namespace tw::TakeWords
