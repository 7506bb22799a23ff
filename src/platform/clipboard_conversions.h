#pragma once
// Our clipboard's picture in the types other than PNG that a paste may ask
// for (BMP, JPEG, PPM and the rest Qt's writers know): made when asked, off
// the GUI thread, by the selection owner's maker (one worker of its own,
// the requests in turn): the PNG is decoded once and written in each type
// asked, a clipboard manager asking for them one after another. Internal to
// the clipboard.
#include "platform/selection_owner.h"

#include <QFuture>
#include <functional>
#include <vector>

namespace tw::clipboard {

// The made types of a picture whose PNG is the offer's target `pngIndex`.
std::vector<x11::OfferedTarget> pictureTypes(int pngIndex);

// Where the conversions run: a worker of their own by default; the checks
// hold them to see a request wait while the GUI thread goes on (null: the
// worker again).
void setConversionRunner(std::function<void(std::function<void()> job)> run);
// The runner the selection owner is given.
void runConversion(std::function<void()> job);

} // namespace tw::clipboard
