#pragma once
// Our clipboard's picture in the types other than PNG that a paste may ask
// for (BMP, JPEG, PPM, XPM and the rest Qt's writers know). Qt answers such
// a request on the GUI thread, decoding the PNG again and writing the type
// asked while the hot keys wait; a clipboard manager asks for every type.
// Here the request is taken from Qt and answered later: the PNG is decoded
// once on a worker and written in the type asked there, and the answer goes
// out (in pieces when large, as the requestor takes them) while the GUI
// thread keeps answering. Requests for PNG, text and the rest stay Qt's.
// While our picture's PNG is still being made (clipboard_offer.h), every
// request but for the types and the time waits here for it, and is made
// again to Qt once it is there: Qt would wait for it on the GUI thread.
// GUI thread only.
#include <functional>

namespace tw::clipboard {

// Starts serving (once, for the application's X connection; nothing
// without one). Our own offers of a picture call it.
void serveConversions();
// Where the conversions run: a worker of their own by default; the checks
// hold them to see a request wait while the GUI thread goes on.
void setConversionRunner(std::function<void(std::function<void()> job)> run);

} // namespace tw::clipboard
