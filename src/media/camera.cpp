/*
 * Lists cameras and brings their pictures to the GUI thread, with a drawn test pattern as a second
 * source behind the same interfaces. For a real camera, QtCameraFeed starts a thread with a
 * CameraWorker on it; the worker turns video frames into QImages and posts them to a Mailbox,
 * which queues a hand-over to the GUI thread, where the feed emits the picture. Worker and feed
 * share that Mailbox through a shared_ptr, so either may go first. The pattern feed needs no
 * thread: a timer paints and emits.
 */
#include "media/camera.h"

#include "system/async.h"
#include "system/log.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <mutex>

namespace tw {

CameraFeed::~CameraFeed() = default;
CameraProvider::~CameraProvider() = default;

std::optional<CameraDevice> CameraProvider::device(const QString& id) const {
    if (!id.isEmpty())
        for (const CameraDevice& c : cameras())
            if (c.id == id) return c;
    return defaultCamera();
}

namespace {

// The newest picture on its way from the camera's thread to the GUI
// thread: one slot, and at most one hand-over queued at a time.
class Mailbox {
public:
    // Camera thread.
    void post(QImage image, const std::shared_ptr<Mailbox>& self) {
        // A picture that arrives while a hand-over is queued replaces the waiting one and queues
        // nothing. With three posts before the GUI thread is free, the first queues the call and
        // that call delivers the third picture.
        std::lock_guard<std::mutex> g(mu_);
        latest_ = std::move(image);
        if (queued_) return;
        queued_ = true;
        // The queued call holds its own reference, so the mailbox outlives a feed and worker that
        // are gone before it runs.
        onMain([self] { self->handOver(); });
    }
    // GUI thread: where pictures go; empty drops them.
    void setReceiver(std::function<void(const QImage&)> receiver) { receiver_ = std::move(receiver); }

private:
    void handOver() {
        QImage image;
        {
            // The flag is cleared under the same lock that takes the picture, so a later post
            // queues a new hand-over and is not left lying. The lock is released before the
            // receiver runs, which keeps a slow receiver from blocking the camera thread.
            std::lock_guard<std::mutex> g(mu_);
            queued_ = false;
            image = std::move(latest_);
            latest_ = QImage();
        }
        if (receiver_ && !image.isNull()) receiver_(image);
    }

    std::mutex mu_;
    QImage latest_;  // guarded by mu_
    bool queued_ = false;  // guarded by mu_
    std::function<void(const QImage&)> receiver_;  // GUI thread
};

// The camera and its session, made, run and ended on the camera's thread.
class CameraWorker : public QObject {
public:
    CameraWorker(QCameraDevice device, std::shared_ptr<Mailbox> mailbox)
        : device_(std::move(device)), mailbox_(std::move(mailbox)) {}

    // Must run on the worker's own thread, as start() arranges with a queued call: the objects
    // made here belong to the thread that makes them.
    void begin() {
        camera_ = new QCamera(device_, this);
        sink_ = new QVideoSink(this);
        session_ = new QMediaCaptureSession(this);
        session_->setCamera(camera_);
        session_->setVideoSink(sink_);
        const std::shared_ptr<Mailbox> mailbox = mailbox_;
        connect(sink_, &QVideoSink::videoFrameChanged, this, [mailbox](const QVideoFrame& frame) {
            QImage image = frame.toImage();
            if (!image.isNull()) mailbox->post(std::move(image), mailbox);
        });
        connect(camera_, &QCamera::errorOccurred, this, [](QCamera::Error, const QString& why) {
            twLog.error("camera: %{public}s", why);
        });
        camera_->start();
    }

    void end() {
        if (camera_) camera_->stop();
        // Deleted here rather than left to the QObject parent, so they are gone before quit() ends
        // the thread's event loop; the session goes before the sink and camera it points to.
        delete session_;
        delete sink_;
        delete camera_;
        session_ = nullptr;
        sink_ = nullptr;
        camera_ = nullptr;
        thread()->quit();
    }

private:
    QCameraDevice device_;
    std::shared_ptr<Mailbox> mailbox_;
    QCamera* camera_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QMediaCaptureSession* session_ = nullptr;
};

class QtCameraFeed final : public CameraFeed {
public:
    explicit QtCameraFeed(QCameraDevice device) : device_(std::move(device)) {}
    ~QtCameraFeed() override { stop(); }

    void start() override {
        if (worker_) return;
        // Each run gets a new mailbox: after a stop() and a quick start() the old worker may still
        // be posting, and its pictures land in the old mailbox, whose receiver is empty.
        mailbox_ = std::make_shared<Mailbox>();
        QPointer<QtCameraFeed> self(this);
        mailbox_->setReceiver([self](const QImage& image) {
            if (self) Q_EMIT self->picture(image);
        });
        // The thread and the worker end by themselves once the camera stopped.
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("tarnwick.camera-bubble"));
        auto* worker = new CameraWorker(device_, mailbox_);
        worker->moveToThread(thread);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
        // Queued, so begin() runs on the new thread once its event loop is up; an end() queued
        // later runs after it, even when stop() follows at once.
        QMetaObject::invokeMethod(worker, [worker] { worker->begin(); }, Qt::QueuedConnection);
        worker_ = worker;
    }

    void stop() override {
        if (!worker_) return;
        // This silences the feed at once: a hand-over already queued finds no receiver. The camera
        // itself stops later on its own thread, and nothing here waits for it.
        mailbox_->setReceiver({});
        CameraWorker* worker = worker_;
        worker_ = nullptr;
        QMetaObject::invokeMethod(worker, [worker] { worker->end(); }, Qt::QueuedConnection);
    }

private:
    QCameraDevice device_;
    std::shared_ptr<Mailbox> mailbox_;
    CameraWorker* worker_ = nullptr;  // lives on its thread until that ends
};

class SystemCameras final : public CameraProvider {
public:
    CameraAccess access() const override { return CameraAccess::authorized; }

    std::vector<CameraDevice> cameras() const override {
        std::vector<CameraDevice> out;
        for (const QCameraDevice& c : QMediaDevices::videoInputs()) out.push_back(deviceOf(c));
        return out;
    }

    std::optional<CameraDevice> defaultCamera() const override {
        const QCameraDevice c = QMediaDevices::defaultVideoInput();
        if (c.isNull()) return std::nullopt;
        return deviceOf(c);
    }

    std::unique_ptr<CameraFeed> open(const CameraDevice& camera) const override {
        for (const QCameraDevice& c : QMediaDevices::videoInputs())
            if (QString::fromUtf8(c.id()) == camera.id) return std::make_unique<QtCameraFeed>(c);
        return nullptr;
    }

private:
    static CameraDevice deviceOf(const QCameraDevice& c) { return {QString::fromUtf8(c.id()), c.description()}; }
};

class PatternFeed final : public CameraFeed {
public:
    PatternFeed(std::function<QImage(int)> paint, int fps) : paint_(std::move(paint)) {
        // Whole milliseconds: 30 fps gives 33 ms. An fps of zero or less counts as 1, which avoids
        // a division by zero and gives 1000 ms.
        timer_.setInterval(1000 / std::max(1, fps));
        connect(&timer_, &QTimer::timeout, this, &PatternFeed::next);
    }
    void start() override {
        if (timer_.isActive()) return;
        timer_.start();
        // The first picture is emitted before start() returns, so a receiver must be connected
        // beforehand to get it.
        next();
    }
    void stop() override { timer_.stop(); }

private:
    void next() { Q_EMIT picture(paint_(frame_++)); }

    std::function<QImage(int)> paint_;
    QTimer timer_;
    // Not reset by stop(), so a restarted feed goes on from the next number.
    int frame_ = 0;
};

class PatternCameras final : public CameraProvider {
public:
    PatternCameras(std::function<QImage(int)> paint, int fps) : paint_(std::move(paint)), fps_(fps) {}
    CameraAccess access() const override { return CameraAccess::authorized; }
    std::vector<CameraDevice> cameras() const override { return {pattern()}; }
    std::optional<CameraDevice> defaultCamera() const override { return pattern(); }
    std::unique_ptr<CameraFeed> open(const CameraDevice& camera) const override {
        if (camera != pattern()) return nullptr;
        return std::make_unique<PatternFeed>(paint_, fps_);
    }

private:
    static CameraDevice pattern() { return {QStringLiteral("pattern"), QStringLiteral("Test pattern")}; }
    std::function<QImage(int)> paint_;
    int fps_;
};

} // namespace

std::shared_ptr<CameraProvider> systemCameraProvider() { return std::make_shared<SystemCameras>(); }

std::shared_ptr<CameraProvider> patternCameraProvider(std::function<QImage(int)> paint, int fps) {
    return std::make_shared<PatternCameras>(std::move(paint), fps);
}

} // namespace tw
