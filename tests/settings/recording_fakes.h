/*
 * Hands the tab a set of callbacks that read and count on one plain struct. They look at its
 * fields when called, so a test can change a field and the next reload sees it. Access requests
 * and delayed presence look-ups answer later on the event loop. Since the callbacks hold the
 * struct's address, it must stay in place and outlive each tab and pending timer.
 */
#pragma once
// A desktop for the Recording tab that the test sets up: its cameras and
// microphones, what it allows, and the Do Not Disturb helper, counting what
// the tab asks of it.
#include "settings/settings_recording.h"

#include <QTimer>
#include <chrono>
#include <qcoro/qcorotimer.h>
#include <vector>

namespace tw::test {

struct FakeDesk {
    std::vector<CaptureDevice> cameras;
    std::vector<CaptureDevice> microphones;
    bool keystrokeAccess = true;
    DeviceAccess cameraAccess = DeviceAccess::authorized;
    DeviceAccess microphoneAccess = DeviceAccess::authorized;
    // What the next access request leaves behind, answered on the event loop.
    DeviceAccess cameraAnswer = DeviceAccess::authorized;
    DeviceAccess microphoneAnswer = DeviceAccess::authorized;
    bool quietHold = false;
    QuietPresence presence;
    // Zero answers without waiting; a larger value keeps the look-up running, so that reloads can
    // overlap it.
    int presenceDelayMs = 0;

    int cameraReads = 0, microphoneReads = 0, keystrokeAsks = 0, cameraRequests = 0, microphoneRequests = 0;
    int presenceReads = 0, shortcutsAdded = 0, shortcutsOpened = 0;
    std::vector<PrivacyPane> panesOpened;

    // The count goes up before the wait, so a test sees a look-up as soon as it starts.
    QCoro::Task<QuietPresence> readPresence() {
        ++presenceReads;
        if (presenceDelayMs > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(presenceDelayMs));
        // Read after the wait, so a presence changed in the meantime is the one returned.
        const QuietPresence answer = presence;
        co_return answer;
    }

    RecordingReaders readers() {
        RecordingReaders r;
        r.cameras = [this] {
            ++cameraReads;
            return cameras;
        };
        r.microphones = [this] {
            ++microphoneReads;
            return microphones;
        };
        r.keystrokeAccess = [this] { return keystrokeAccess; };
        r.askKeystrokeAccess = [this] { ++keystrokeAsks; };
        r.cameraAccess = [this] { return cameraAccess; };
        r.microphoneAccess = [this] { return microphoneAccess; };
        r.requestCameraAccess = [this](std::function<void()> done) {
            ++cameraRequests;
            // Runs once control is back in the event loop. The new access is set before done() so
            // that the callback already finds it.
            QTimer::singleShot(0, [this, done] {
                cameraAccess = cameraAnswer;
                done();
            });
        };
        r.requestMicrophoneAccess = [this](std::function<void()> done) {
            ++microphoneRequests;
            QTimer::singleShot(0, [this, done] {
                microphoneAccess = microphoneAnswer;
                done();
            });
        };
        r.openPrivacy = [this](PrivacyPane pane) { panesOpened.push_back(pane); };
        r.quietHoldAvailable = [this] { return quietHold; };
        r.readQuietPresence = [this] { return readPresence(); };
        r.addQuietShortcut = [this] { ++shortcutsAdded; };
        r.openShortcuts = [this] { ++shortcutsOpened; };
        return r;
    }
};

} // namespace tw::test
