#include "settings/settings_devices.h"

#include "recording/recording_settings.h"

#include <QCameraDevice>
#include <QMediaDevices>

namespace tw {

std::vector<CaptureDevice> systemCameras() {
    std::vector<CaptureDevice> out;
    for (const QCameraDevice& c : QMediaDevices::videoInputs())
        out.push_back({QString::fromUtf8(c.id()), c.description()});
    return out;
}

std::vector<CaptureDevice> systemMicrophones() {
    std::vector<CaptureDevice> out;
    for (auto& [id, title] : RecordingSettings::systemMicrophones()) out.push_back({id, title});
    return out;
}

} // namespace tw
