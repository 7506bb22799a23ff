#pragma once
// The webcam: the cameras the desktop has and a feed of pictures from one.
// Qt Multimedia does the work: QMediaDevices lists the cameras, and a
// QCamera in a capture session feeds a QVideoSink on a thread of the feed's
// own ("tarnwick.camera-bubble"), so starting and stopping the camera never
// hold up the GUI thread. Only the newest picture is handed to the GUI
// thread; pictures it has no time for are dropped. A test-pattern provider
// stands in for the cameras where there are none (tests, the camera probe).
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

// One camera as the desktop names it.
struct CameraDevice {
    QString id;
    QString title;
    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

// Whether this program may use the cameras. Nothing on this desktop
// withholds them; a provider may still say no (tests).
enum class CameraAccess { authorized, denied };

// Pictures from one camera, upright as the camera sees them (not mirrored).
class CameraFeed : public QObject {
    Q_OBJECT
public:
    ~CameraFeed() override;
    // Starts the camera; pictures follow through `picture`. GUI thread.
    virtual void start() = 0;
    // Stops it; no picture follows. Safe more than once. GUI thread.
    virtual void stop() = 0;

Q_SIGNALS:
    // The newest picture, on the GUI thread.
    void picture(const QImage& image);
};

class CameraProvider {
public:
    virtual ~CameraProvider();
    virtual CameraAccess access() const = 0;
    // The video cameras, in the order the desktop finds them.
    virtual std::vector<CameraDevice> cameras() const = 0;
    // The desktop's default camera; none when there is no camera.
    virtual std::optional<CameraDevice> defaultCamera() const = 0;
    // A feed from the camera, not started; none when it cannot be opened.
    virtual std::unique_ptr<CameraFeed> open(const CameraDevice& camera) const = 0;

    // The camera an identifier names; the default camera when the
    // identifier is empty or names none of them.
    std::optional<CameraDevice> device(const QString& id) const;
};

// The desktop's cameras through Qt Multimedia.
std::shared_ptr<CameraProvider> systemCameraProvider();

// One camera, "pattern", whose pictures `paint` draws from a running frame
// number, `fps` times a second, on the GUI thread.
std::shared_ptr<CameraProvider> patternCameraProvider(std::function<QImage(int frame)> paint, int fps = 30);

} // namespace tw
