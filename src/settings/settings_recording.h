#pragma once
// The Recording tab of the settings window: frame rate, pointer, click
// rings, the keystroke display, the camera bubble, Do Not Disturb, computer
// audio and the microphone. Every change is written at once through
// RecordingSettings; the tab keeps no copy of its own. Besides the choices
// it shows what the desktop refuses for them (key events, camera,
// microphone) and whether the Do Not Disturb hold needs setting up, each in
// an extra row that appears only then. The device lists are read anew at
// every reload of the tab. GUI thread only.
#include "settings/settings_devices.h"
#include "settings/settings_kit.h"
#include "system/quiet.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class QComboBox;
class QPushButton;
class QWidget;

namespace tw {

class SettingsSwitch;
class SettingsWindow;
struct RecordingSettings;

// What the desktop answers about the use of a kind of device.
enum class DeviceAccess { notDetermined, restricted, denied, authorized };

// The settings place a refused access row leads to.
enum class PrivacyPane { inputMonitoring, camera, microphone };

// Whether the Do Not Disturb hold can hold now: ready (with what it holds
// through), missing, or there twice.
using QuietPresence = quiet::Presence;

// What the tab reads of the desktop and asks of it. An empty entry takes the
// default named beside it; tests replace them to walk every path.
struct RecordingReaders {
    // Cameras (default: Qt Multimedia's video inputs) and microphones
    // (default: the sound server's inputs, outputs' monitors left out).
    std::function<std::vector<CaptureDevice>()> cameras;
    std::function<std::vector<CaptureDevice>()> microphones;
    // Key events: an X server with XInput 2 hands them to every client, so
    // access is whether the desktop reports them (default) and there is
    // nothing to ask.
    std::function<bool()> keystrokeAccess;
    std::function<void()> askKeystrokeAccess;
    // Camera and microphone: nothing on this desktop withholds them (default
    // authorized); a request's completion runs later on the GUI thread.
    std::function<DeviceAccess()> cameraAccess;
    std::function<void(std::function<void()> done)> requestCameraAccess;
    std::function<DeviceAccess()> microphoneAccess;
    std::function<void(std::function<void()> done)> requestMicrophoneAccess;
    // Opens the desktop's settings where that access is given (default:
    // there is no such place; the rows that lead there stay hidden anyway).
    std::function<void(PrivacyPane)> openPrivacy;
    // Whether the Do Not Disturb hold has a backend on this desktop (default:
    // the desktop's, found when the tab is made; without one its rows are
    // left out), how that backend stands now (default: asked afresh) and the
    // two ways to set it up (default: nothing to do).
    std::function<bool()> quietHoldAvailable;
    std::function<QCoro::Task<QuietPresence>()> readQuietPresence;
    std::function<void()> addQuietShortcut;
    std::function<void()> openShortcuts;
};

class RecordingTab : public QObject {
    Q_OBJECT
public:
    static constexpr int kPopupWidth = 190;
    static constexpr int kOpenSettingsWidth = 110;
    static constexpr int kAddShortcutWidth = 120;
    static const QString& quietShortcutName(); // "Tarnwick Do Not Disturb"

    // `direct`: the direct build, the only one that offers Do Not Disturb.
    RecordingTab(SettingsWindow& window, RecordingReaders readers, bool direct);
    ~RecordingTab() override;

    // The page, reloaded once.
    QWidget* build();
    // Reloads every control from the settings and the device lists.
    void refresh();
    // Reads, changes, writes, reloads and refits.
    void save(const std::function<void(RecordingSettings&)>& change);
    // Starts one look-up of the Do Not Disturb helper unless one runs.
    void readQuietPresenceLater();
    bool quietAvailable() const { return quietAvailable_; }

    // Control actions.
    void rateChanged(int index);
    void switchChanged(SettingsSwitch* sender, bool on);
    void microphoneChanged(int index);
    void keysChanged(int index);
    void keysLookChanged(QComboBox* sender, int index);
    void cameraChanged(int index);
    void cameraLookChanged(QComboBox* sender, int index);
    void quietSetup();
    void openPrivacy(PrivacyPane pane);

    // The controls (empty until built).
    QComboBox* ratePopup() const { return ratePopup_; }
    SettingsSwitch* pointerBox() const { return pointerBox_; }
    SettingsSwitch* clicksBox() const { return clicksBox_; }
    SettingsSwitch* audioBox() const { return audioBox_; }
    QComboBox* microphonePopup() const { return microphonePopup_; }
    QWidget* microphoneAccessRow() const { return microphoneAccessRow_; }
    QComboBox* keysPopup() const { return keysPopup_; }
    SettingsLabel* keysHint() const { return keysHint_; }
    QWidget* keysAccessRow() const { return keysAccessRow_; }
    QComboBox* keysPlacePopup() const { return keysPlacePopup_; }
    QComboBox* keysSizePopup() const { return keysSizePopup_; }
    const QList<QWidget*>& keysLookRows() const { return keysLookRows_; }
    QComboBox* cameraPopup() const { return cameraPopup_; }
    QWidget* cameraAccessRow() const { return cameraAccessRow_; }
    QComboBox* cameraSizePopup() const { return cameraSizePopup_; }
    QComboBox* cameraShapePopup() const { return cameraShapePopup_; }
    const QList<QWidget*>& cameraLookRows() const { return cameraLookRows_; }
    SettingsSwitch* quietBox() const { return quietBox_; }
    const SettingsKit::Row& quietSetupRow() const { return quietSetupRow_; }
    QPushButton* quietSetupButton() const { return quietSetupButton_; }
    const std::optional<QuietPresence>& quietPresence() const { return quietPresence_; }
    bool quietReadRunning() const { return quietReadRunning_; }
    // The device behind each pop-up item, in item order (none: "Off").
    const std::vector<std::optional<QString>>& cameraIDs() const { return cameraIDs_; }
    const std::vector<std::optional<QString>>& microphoneIDs() const { return microphoneIDs_; }

private:
    QCoro::Task<> readQuietPresenceTask();
    // Asks for a chosen device's access the first time; the answer reloads the tab.
    void askIfUnasked(const std::optional<QString>& id, const std::function<DeviceAccess()>& access,
                      const std::function<void(std::function<void()>)>& request);
    void refit();
    void fillDefaults();

    SettingsWindow& window_;
    RecordingReaders readers_;
    bool quietAvailable_ = false;
    bool quietReadRunning_ = false;
    std::optional<QuietPresence> quietPresence_;
    std::vector<std::optional<QString>> cameraIDs_{std::nullopt};
    std::vector<std::optional<QString>> microphoneIDs_{std::nullopt, QString()};

    QComboBox* ratePopup_ = nullptr;
    SettingsSwitch* pointerBox_ = nullptr;
    SettingsSwitch* clicksBox_ = nullptr;
    SettingsSwitch* audioBox_ = nullptr;
    QComboBox* microphonePopup_ = nullptr;
    QWidget* microphoneAccessRow_ = nullptr;
    QComboBox* keysPopup_ = nullptr;
    SettingsLabel* keysHint_ = nullptr;
    QWidget* keysAccessRow_ = nullptr;
    QComboBox* keysPlacePopup_ = nullptr;
    QComboBox* keysSizePopup_ = nullptr;
    QList<QWidget*> keysLookRows_;
    QComboBox* cameraPopup_ = nullptr;
    QWidget* cameraAccessRow_ = nullptr;
    QComboBox* cameraSizePopup_ = nullptr;
    QComboBox* cameraShapePopup_ = nullptr;
    QList<QWidget*> cameraLookRows_;
    SettingsSwitch* quietBox_ = nullptr;
    SettingsKit::Row quietSetupRow_;
    QPushButton* quietSetupButton_ = nullptr;
};

} // namespace tw
