#pragma once
// The pictures of a canvas's image marks as its view draws them. A large
// picture (a pasted long page, a photo of many megapixels) is never decoded
// by a redraw: it is drawn from one copy, decoded and scaled in the
// background to the detail the view needs (a power-of-two fraction of its
// pixels), made again only when a zoom asks for more detail or for much
// less. Small pictures are left to the compositor's shared cache.
//
// Also what the image marks hold in decoded pixels, read from their
// headers, for the bound the open editors share. GUI thread only; the
// decoding runs through the runner given and comes back on the GUI thread.
#include "editor/compositor/mark_drawing.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tw {

class OverlayViews final : public EditorCompositor::OverlayStandIns {
public:
    // Pictures of more pixels than this are drawn from a view copy (a 4K
    // grab is not: the shared cache holds it decoded).
    static constexpr qint64 kLargePixels = qint64(12) * 1000 * 1000;
    // The longest side of the first copy, made as a picture comes in.
    static constexpr int kFirstCopySide = 2048;

    using Runner = std::function<void(std::function<void()> job)>;
    // `run` runs a job once on some thread; `arrived` is told on the GUI
    // thread when a copy came in (to redraw).
    OverlayViews(Runner run, std::function<void()> arrived);
    ~OverlayViews() override;
    OverlayViews(const OverlayViews&) = delete;
    OverlayViews& operator=(const OverlayViews&) = delete;

    // Device pixels per picture pixel of the frame about to be drawn.
    void setDeviceScale(double scale) { deviceScale_ = scale; }
    // The copy to draw a large mark from (null while none is ready); none
    // for a small one. Asks for a better copy when the view needs one.
    std::optional<QImage> standIn(const Annotation& mark) const override;

    // Whether the picture of these PNG bytes is drawn from a view copy.
    static bool isLarge(QSize pixels);
    // The scale of the copy that serves a view needing `needed` copy
    // pixels per picture pixel: the smallest power-of-two fraction of 1 at
    // least as fine (1 at most, 1/256 at least).
    static double copyScale(double needed);
    // The picture decoded and scaled to `scale` of its size; none when it
    // does not decode. Any thread.
    static std::optional<QImage> makeCopy(const QByteArray& png, double scale);
    // A copy made already (the paste that brought the picture made it).
    void adopt(const QByteArray& png, const QImage& copy, double scale);

    // The decoded bytes (4 a pixel) of the distinct pictures of the list's
    // image marks, as their headers give them.
    qint64 pictureBytes(const std::vector<Annotation>& marks) const;
    // Forgets what no image mark of the list holds.
    void keepOnly(const std::vector<Annotation>& marks);
    // Copies being made or waiting to be (the checks wait for none).
    int pending() const;

private:
    struct Entry {
        QByteArray png;  // keeps the bytes, and so their address, alive
        QSize pixels;
        QImage copy;
        double scale = 0;   // of the copy
        double wanted = 0;  // of the copy asked for; 0: none
        bool unreadable = false;
    };
    Entry* entry(const QByteArray& png) const;
    void startNext() const;

    Runner run_;
    std::function<void()> arrived_;
    double deviceScale_ = 1;
    mutable std::unordered_map<const char*, Entry> entries_;
    mutable bool making_ = false;
    std::shared_ptr<OverlayViews*> self_;  // cleared when this goes: late copies are dropped
};

} // namespace tw
