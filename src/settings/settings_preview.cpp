/*
 * Renders a settings tab to a picture and reports where its rows, cards and labels lie in it.
 * previewAnchors() renders the tab first, which builds, selects and sizes the page, and then ties
 * the page to the picture width asked for. The look-ups walk the shown widgets below that page and
 * convert a match with pixels(). They measure the live widgets, so they follow the page's present
 * layout and find nothing once it is destroyed.
 */
#include "settings/settings_preview.h"

#include "platform/widget_png.h"
#include "settings/settings_kit.h"
#include "settings/settings_tabs.h"
#include "settings/settings_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tw {

namespace {

std::optional<QString> textOf(QWidget* view) {
    if (auto* label = qobject_cast<QLabel*>(view)) return label->text();
    if (auto* field = qobject_cast<QLineEdit*>(view)) return field->text();
    return std::nullopt;
}

} // namespace

std::vector<QWidget*> PreviewAnchors::visible(QWidget* view) {
    std::vector<QWidget*> out;
    if (!view) return out;
    for (QObject* child : view->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // isHidden() asks about the widget itself, not its ancestors, so a page whose window is
        // off screen still yields its children.
        if (!w || w->isHidden() || w->isWindow()) continue;
        out.push_back(w);
        const std::vector<QWidget*> below = visible(w);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

QRectF PreviewAnchors::pixels(QWidget* view) const {
    const QRect r(view->mapTo(rootView_, QPoint(0, 0)), view->size());
    // Qt's y grows downwards, so the lower edge is flipped: on a page 600 high, a view at y 100
    // and 40 high starts at 460, or 920 at scale 2.
    const double rootHeight = rootView_->height();
    return {r.x() * pixelScale_, (rootHeight - r.y() - r.height()) * pixelScale_, r.width() * pixelScale_,
            r.height() * pixelScale_};
}

std::optional<QRectF> PreviewAnchors::row(const QString& title) const {
    if (!rootView_) return std::nullopt;
    for (QWidget* view : visible(rootView_)) {
        if (textOf(view) != title) continue;
        // Only the first carrier is tried.
        for (QWidget* up = view; up && up != rootView_; up = up->parentWidget())
            if (std::abs(up->width() - SettingsKit::kContentWidth) < 0.5) return pixels(up);
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<QRectF> PreviewAnchors::cards() const {
    std::vector<QRectF> out;
    if (!rootView_) return out;
    for (QWidget* view : visible(rootView_))
        if (qobject_cast<SettingsCardView*>(view)) out.push_back(pixels(view));
    // The y here is a lower edge measured upwards, so a larger one is higher on the page.
    std::stable_sort(out.begin(), out.end(), [](const QRectF& a, const QRectF& b) { return a.y() > b.y(); });
    return out;
}

std::optional<QRectF> PreviewAnchors::label(const QString& prefix) const {
    if (!rootView_) return std::nullopt;
    for (QWidget* view : visible(rootView_))
        if (const auto text = textOf(view); text && text->startsWith(prefix)) return pixels(view);
    return std::nullopt;
}

std::optional<QByteArray> SettingsWindow::renderTabForPreview(int tab) {
    if (!window_) build();
    refresh();
    if (tabs_) tabs_->setSelectedIndex(tab);
    if (!window_ || !tabs_) return std::nullopt;
    QWidget* page = tabs_->page(tab);
    if (!page) return std::nullopt;
    fitWindow(tab);
    page->resize(tabSize(tab));
    return widgetpng::opaquePNG(page, 2);
}

std::optional<PreviewAnchors> SettingsWindow::previewAnchors(int tab, int pixelWidth) {
    // Called for its effect on the page; the picture itself is dropped.
    if (!renderTabForPreview(tab)) return std::nullopt;
    QWidget* page = tabs_ ? tabs_->page(tab) : nullptr;
    // The width is the divisor below, so an unsized page ends here.
    if (!page || page->width() <= 0) return std::nullopt;
    const double scale = double(pixelWidth) / page->width();
    return PreviewAnchors(page, scale, scale * page->height());
}

} // namespace tw
