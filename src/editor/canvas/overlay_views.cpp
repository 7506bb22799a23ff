#include "editor/canvas/overlay_views.h"

#include "media/images.h"
#include "media/picture_shape.h"
#include "system/async.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tw {

namespace {

QImage transparent() {
    QImage none(1, 1, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);
    return none;
}

} // namespace

OverlayViews::OverlayViews(Runner run, std::function<void()> arrived)
    : run_(std::move(run)), arrived_(std::move(arrived)), self_(std::make_shared<OverlayViews*>(this)) {}

OverlayViews::~OverlayViews() { *self_ = nullptr; }

bool OverlayViews::isLarge(QSize pixels) { return qint64(pixels.width()) * pixels.height() > kLargePixels; }

double OverlayViews::copyScale(double needed) {
    double k = 1;
    while (k > 1.0 / 256 && k / 2 >= needed) k /= 2;
    return k;
}

std::optional<QImage> OverlayViews::makeCopy(const QByteArray& png, double scale) {
    Result<QImage> decoded = images::decode(png);
    if (!decoded || decoded->isNull()) return std::nullopt;
    QImage picture = std::move(*decoded);
    if (scale < 1) {
        const int w = std::max(1, int(std::ceil(picture.width() * scale)));
        const int h = std::max(1, int(std::ceil(picture.height() * scale)));
        picture = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    picture.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return std::nullopt;
    return picture;
}

OverlayViews::Entry* OverlayViews::entry(const QByteArray& png) const {
    if (png.isEmpty()) return nullptr;
    const auto found = entries_.find(png.constData());
    if (found != entries_.end()) return &found->second;
    Entry e;
    e.png = png;
    // An image mark holds a PNG: its size is in its first chunk. Other
    // bytes are not sized here (nor drawn: the one reader refuses them).
    e.pixels = picture_shape::pngClaimedSize(png).value_or(QSize());
    return &entries_.emplace(png.constData(), std::move(e)).first->second;
}

std::optional<QImage> OverlayViews::standIn(const Annotation& mark) const {
    if (mark.tool != AnnotationTool::overlay || !mark.imagePNG || !mark.rect) return std::nullopt;
    Entry* e = entry(*mark.imagePNG);
    if (!e || !isLarge(e->pixels)) return std::nullopt;
    // The detail the view shows the mark at, in view pixels per picture pixel.
    const Rect r = mark.rect->standardized();
    const double across = std::abs(r.width()) * deviceScale_ / e->pixels.width();
    const double down = std::abs(r.height()) * deviceScale_ / e->pixels.height();
    const double needed = copyScale(std::min(1.0, std::max(across, down)));
    // A finer copy when the view shows more than the copy has; a coarser
    // one only when the copy is four times finer than needed, so a zoom
    // back and forth does not make copies over and over.
    if (e->unreadable) return transparent();  // bytes that do not decode draw nothing
    const bool better = e->copy.isNull() || needed > e->scale || needed * 4 <= e->scale;
    if (better && e->wanted != needed) {
        e->wanted = needed;
        startNext();
    }
    return e->copy;
}

void OverlayViews::startNext() const {
    if (making_) return;
    // One copy at a time: each decodes a whole picture first.
    const auto next = std::find_if(entries_.begin(), entries_.end(), [](const auto& kv) {
        return kv.second.wanted > 0 && kv.second.wanted != kv.second.scale;
    });
    if (next == entries_.end()) return;
    making_ = true;
    const QByteArray png = next->second.png;
    const double scale = next->second.wanted;
    std::weak_ptr<OverlayViews*> alive = self_;
    run_([alive, png, scale] {
        std::optional<QImage> copy = makeCopy(png, scale);
        onMain([alive, png, scale, copy = std::move(copy)] {
            const std::shared_ptr<OverlayViews*> views = alive.lock();
            if (!views || !*views) return;
            OverlayViews& self = **views;
            self.making_ = false;
            const auto found = self.entries_.find(png.constData());
            if (found != self.entries_.end()) {
                Entry& e = found->second;
                if (copy) {
                    e.copy = *copy;
                    e.scale = scale;
                } else {
                    // Bytes that do not decode draw nothing, and are not read again.
                    e.unreadable = true;
                }
                if (e.wanted == scale || !copy) e.wanted = 0;
            }
            self.startNext();
            if (self.arrived_) self.arrived_();
        });
    });
}

void OverlayViews::adopt(const QByteArray& png, const QImage& copy, double scale) {
    Entry* e = entry(png);
    if (!e || copy.isNull()) return;
    e->copy = copy;
    e->scale = scale;
}

qint64 OverlayViews::pictureBytes(const std::vector<Annotation>& marks) const {
    std::set<const char*> seen;
    qint64 sum = 0;
    for (const Annotation& m : marks) {
        if (m.tool != AnnotationTool::overlay || !m.imagePNG || m.imagePNG->isEmpty()) continue;
        if (!seen.insert(m.imagePNG->constData()).second) continue;
        if (const Entry* e = entry(*m.imagePNG)) sum += qint64(e->pixels.width()) * e->pixels.height() * 4;
    }
    return sum;
}

void OverlayViews::keepOnly(const std::vector<Annotation>& marks) {
    std::set<const char*> held;
    for (const Annotation& m : marks)
        if (m.tool == AnnotationTool::overlay && m.imagePNG) held.insert(m.imagePNG->constData());
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (held.count(it->first))
            ++it;
        else
            it = entries_.erase(it);
    }
}

int OverlayViews::pending() const {
    return int(std::count_if(entries_.begin(), entries_.end(), [](const auto& kv) { return kv.second.wanted > 0; })) +
           (making_ ? 1 : 0);
}

} // namespace tw
