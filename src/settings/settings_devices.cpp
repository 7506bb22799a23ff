/*
 * Copies the camera and microphone lists of two other modules into one shared form of id and
 * title, keeping their order; an empty list stays empty.
 */
#include "settings/settings_devices.h"

#include "media/camera.h"
#include "recording/recording_settings.h"

namespace tw {

std::vector<CaptureDevice> systemCameras() {
    std::vector<CaptureDevice> out;
    for (const CameraDevice& c : systemCameraProvider()->cameras()) out.push_back({c.id, c.title});
    return out;
}

std::vector<CaptureDevice> systemMicrophones() {
    std::vector<CaptureDevice> out;
    for (auto& [id, title] : RecordingSettings::systemMicrophones()) out.push_back({id, title});
    return out;
}

} // namespace tw
