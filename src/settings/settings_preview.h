#pragma once
// Where rows, cards and labels of a rendered settings tab lie, in pixels of
// its picture: rectangles in the tab page's own space with y growing
// upwards (origin at its lower left), times the picture's pixel scale.
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>



namespace tw {

class PreviewAnchors {
public:
    PreviewAnchors(QWidget* rootView, double pixelScale, double pixelHeight)
        : rootView_(rootView), pixelScale_(pixelScale), pixelHeight_(pixelHeight) {}

    QWidget* rootView() const { return rootView_; }
    double pixelScale() const { return pixelScale_; }
    double pixelHeight() const { return pixelHeight_; }

    // The settings row carrying exactly this title (its 520-point-wide
    // ancestor below the page), or nothing.
    std::optional<QRectF> row(const QString& title) const;
    // Every visible settings card, topmost first.
    std::vector<QRectF> cards() const;
    // The first visible text whose text begins with `prefix`, or nothing.
    std::optional<QRectF> label(const QString& prefix) const;

private:
    // The shown descendants of `view` in pre-order; hidden views are not
    // entered.
    static std::vector<QWidget*> visible(QWidget* view);
    QRectF pixels(QWidget* view) const;

    QPointer<QWidget> rootView_;
    double pixelScale_;
    double pixelHeight_;
};

} // namespace tw
