#pragma once
// The capture devices the Recording tab offers, as the desktop lists them
// now: cameras from the camera layer, microphones from the sound server (the
// monitors of its outputs are not microphones and stay out). Each call asks
// afresh. GUI thread.
#include <QString>
#include <vector>

namespace tw {

// One capture device as the pop-ups offer it.
struct CaptureDevice {
    QString id;
    QString title;
    friend bool operator==(const CaptureDevice&, const CaptureDevice&) = default;
};

std::vector<CaptureDevice> systemCameras();
std::vector<CaptureDevice> systemMicrophones();

} // namespace tw
