/*
 * Puts a camera picture in a small floating panel over the recorded area and keeps it inside while
 * it is dragged. start() checks access, device and room in turn, then hands the opened feed to
 * show(), which builds the panel and its view and connects the feed's pictures to the view. A drag
 * goes from the view through onDrag to dragTo(), which clamps the wanted place before the panel
 * moves. stop() undoes all of it, and show() and the destructor call it as well, so there is one
 * feed and one panel at most.
 */
#include "recording/ui/camera_bubble.h"

#include "cards/global_space.h"
#include "media/camera.h"
#include "platform/panels.h"
#include "recording/camera_bubble_layout.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tw {

namespace {

// The bubble's face: the picture filling the shape, mirrored, on a dark
// ground while no picture has come, and a light ring at the edge. It moves
// its panel itself when dragged.
class CameraBubbleView : public QWidget {
public:
    // The corner radius is fixed for the life of the view; a different size or shape needs a new
    // view.
    explicit CameraBubbleView(double corner) : corner_(corner) {
        setCursor(Qt::OpenHandCursor);
        setAccessibleName(QStringLiteral("Camera"));
    }

    // Called with the panel's wanted new origin (y-up) while dragged.
    std::function<void(Point)> onDrag;

    void setPicture(const QImage& picture) {
        picture_ = picture;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), corner_, corner_);
        p.setClipPath(shape);
        p.fillRect(rect(), QColor::fromRgbF(0.1f, 0.1f, 0.1f));
        if (!picture_.isNull()) {
            // Filling the square, the middle kept; mirrored as in a mirror.
            const QSizeF s = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            // The overhang is split evenly: a 1280 by 720 picture in a 200 by 200 view is scaled
            // to about 356 by 200 and starts at x = -78, and the clip cuts both sides.
            const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
            p.save();
            // Moving to the right edge and then flipping maps x to width - x, so the centred
            // target stays where it is and only its content is mirrored.
            p.translate(width(), 0);
            p.scale(-1, 1);
            p.drawImage(target, picture_);
            p.restore();
        }
        p.setClipping(false);
        // A stroke is centred on its path, so the path moves in by half the ring's width to keep
        // the ring whole within the view. The radius shrinks by the same half, which keeps the
        // ring parallel to the clipped edge.
        const double half = CameraBubbleLayout::kRingWidth / 2;
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.85f), CameraBubbleLayout::kRingWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), std::max(0.0, corner_ - half),
                          std::max(0.0, corner_ - half));
    }

    void mousePressEvent(QMouseEvent* e) override {
        // The pointer's offset within the window is kept for the whole drag, so the bubble does
        // not jump to put its corner under the pointer.
        if (e->button() == Qt::LeftButton && window()) grab_ = e->globalPosition().toPoint() - window()->pos();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!grab_ || !onDrag || !window()) return;
        const QPoint topLeft = e->globalPosition().toPoint() - *grab_;
        // The flip to y-up needs the window's height, hence a whole rectangle is converted and not
        // just the point. The view does not move the window; dragTo() decides where it ends up.
        onDrag(GlobalSpace::fromQt(QRect(topLeft, window()->size())).origin);
    }
    void mouseReleaseEvent(QMouseEvent*) override { grab_.reset(); }

private:
    double corner_;
    QImage picture_;
    std::optional<QPoint> grab_;
};

} // namespace

QString CameraBubble::word(Outcome outcome) {
    switch (outcome) {
    case Outcome::started: return QStringLiteral("on");
    case Outcome::denied: return QStringLiteral("denied");
    case Outcome::noCamera: return QStringLiteral("noCamera");
    case Outcome::noRoom: return QStringLiteral("noRoom");
    }
    return {};
}

std::optional<QString> CameraBubble::note(Outcome outcome) {
    switch (outcome) {
    case Outcome::started: return std::nullopt;
    case Outcome::denied: return QStringLiteral("The camera was left out. Turn it on for Tarnwick in Settings.");
    case Outcome::noCamera: return QStringLiteral("The camera was left out: none was found.");
    case Outcome::noRoom: return QStringLiteral("The camera was left out: the area was too small for it.");
    }
    return std::nullopt;
}

CameraBubble::CameraBubble(Rect area, Rect visibleFrame, CameraBubbleSize size, CameraBubbleShape shape,
                           std::shared_ptr<CameraProvider> cameras)
    : area_(area), visibleFrame_(visibleFrame), size_(size), shape_(shape),
      cameras_(cameras ? std::move(cameras) : systemCameraProvider()) {}

CameraBubble::~CameraBubble() { stop(); }

std::vector<CameraDevice> CameraBubble::systemCameras() { return systemCameraProvider()->cameras(); }

CameraBubble::Outcome CameraBubble::start(const QString& cameraID) {
    // Asked before any device is looked up or opened, so a refusal starts nothing.
    if (cameras_->access() != CameraAccess::authorized) return Outcome::denied;
    const std::optional<CameraDevice> device = cameras_->device(cameraID);
    if (!device) return Outcome::noCamera;
    std::unique_ptr<CameraFeed> feed = cameras_->open(*device);
    if (!feed) return Outcome::noCamera;
    // With no room, the feed opened above is dropped here without having been started, and no
    // panel has been made yet.
    const std::optional<double> d = CameraBubbleLayout::diameter(area_, size_);
    if (!d) return Outcome::noRoom;
    show(*d, std::move(feed));
    return Outcome::started;
}

// Checks neither access nor room: start() has done so, and a direct caller passes its own diameter
// and feed. Without a feed the panel shows only the dark ground and the ring.
void CameraBubble::show(double d, std::unique_ptr<CameraFeed> feed) {
    // An earlier bubble goes first; otherwise its panel would stay on screen with nothing pointing
    // to it.
    stop();
    corner_ = CameraBubbleLayout::cornerRadius(shape_, d);
    const Point origin = CameraBubbleLayout::place(area_, visibleFrame_, d);

    PanelStyle style;
    style.kind = PanelKind::Utility;
    style.cornerRadius = corner_;
    // Part of what the take shows: never left out of a picture.
    style.shownInGrabs = true;
    auto* panel = new FloatingPanel(style);
    panel->setGeometry(GlobalSpace::toQt(Rect(origin, Size(d, d))));
    auto* view = new CameraBubbleView(corner_);
    const QPointer<CameraBubble> self(this);
    view->onDrag = [self](Point wanted) {
        if (self) self->dragTo(wanted);
    };
    panel->setContentView(view);
    panel->setAccessibleName(QStringLiteral("Camera"));
    panel_ = panel;

    feed_ = std::move(feed);
    if (feed_) {
        const QPointer<CameraBubbleView> face(view);
        // The view is the connection's context, so the connection ends when the view is destroyed,
        // even if the feed lives longer.
        connect(feed_.get(), &CameraFeed::picture, view, [face](const QImage& image) {
            if (face) face->setPicture(image);
        });
        // Started only after the connection is made, so that the first picture is not missed.
        feed_->start();
    }
    panel->orderFront();
}

void CameraBubble::dragTo(Point wanted) {
    if (!panel_) return;
    // The diameter is read back from the panel, which is square, so a drag cannot change its size.
    const double d = panel_->width();
    const Point origin = CameraBubbleLayout::clamp(area_, d, wanted);
    panel_->setGeometry(GlobalSpace::toQt(Rect(origin, Size(d, d))));
    panel_->repaint();
}

void CameraBubble::stop() {
    if (feed_) {
        feed_->stop();
        feed_.reset();
    }
    if (panel_) {
        panel_->hide();
        // A drag may be what is calling.
        panel_->deleteLater();
        // Cleared at once, though the widget lives on until the event loop deletes it: from here
        // frame() is null and a late dragTo() does nothing.
        panel_ = nullptr;
    }
}

Rect CameraBubble::frame() const {
    if (!panel_) return Rect::null();
    return GlobalSpace::fromQt(panel_->geometry());
}

FloatingPanel* CameraBubble::panel() const { return static_cast<FloatingPanel*>(panel_.data()); }

QWidget* CameraBubble::bubbleView(double side, const QImage& picture) {
    // Half the side as corner radius makes a circle: a side of 120 gets a radius of 60.
    auto* view = new CameraBubbleView(side / 2);
    view->resize(int(side), int(side));
    view->setPicture(picture);
    return view;
}

} // namespace tw
