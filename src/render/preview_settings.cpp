// The previews of the settings tabs and window, the banners and the text
// result panel, over invented texts.
#include "render/preview_group.h"

#include "cards/banner_views.h"
#include "core/banner_content.h"
#include "core/grab_words.h"
#include "render/preview_renders.h"
#include "settings/settings_window.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/http.h"
#include "text/ocr_banner.h"
#include "text/ui/result_panel.h"
#include "upload/s3_settings.h"

#include <QFileInfo>
#include <QWidget>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace tw {

namespace {

// A passport-like label, two lines of 33 characters, and a payment link:
// invented, standing in no real document.
const QString kText = QStringLiteral("CODE 4417 PASSPORT\nNo. 5820 1934");
const QString kLink = QStringLiteral("https://pay.example.org/7QK2");

BannerContent plain(const QString& title, const QString& body, std::optional<QString> button, int lines) {
    BannerContent c;
    c.title = title;
    c.body = body;
    c.buttonTitle = std::move(button);
    c.maxBodyLines = lines;
    c.showsAppName = true;
    return c;
}

std::optional<QByteArray> bannerPicture(const BannerContent& content, const std::function<void(BannerView&)>& before = {}) {
    auto view = std::make_unique<BannerView>();
    view->resize(view->apply(content, false));
    if (before) before(*view);
    return PreviewRenders::bannerPNG(view.get(), QColor::fromRgbF(0.3f, 0.3f, 0.3f));
}

} // namespace

PreviewGroup::Outcome PreviewGroup::settingsAndBanners(const PreviewGroup::Writer& write, SettingsWindow& settings) {
    const QStringList titles = SettingsWindow::tabTitles();
    for (int tab = 0; tab < titles.size(); ++tab) {
        const auto png = settings.renderTabForPreview(tab);
        if (!png) return Outcome::stop;
        if (!write(QStringLiteral("settings-") + titles[tab].toLower() + QStringLiteral(".png"), *png)) return Outcome::failed;
    }
    if (const auto png = settings.renderWindowForPreview(2, 2))
        if (!write(QStringLiteral("settings-window-saving.png"), *png)) return Outcome::failed;
    if (QWidget* w = settings.window()) w->hide();

    const std::vector<std::pair<QString, BannerContent>> banners = {
        {QStringLiteral("banner-ocr-copied.png"), OCRBanner::content(kText, false)},
        {QStringLiteral("banner-ocr-cut.png"), OCRBanner::content(kText, true)},
        {QStringLiteral("banner-ocr-no-text.png"),
         plain(QStringLiteral("No text found"), QStringLiteral("Try a tighter box around the words."), std::nullopt, 2)},
        {QStringLiteral("banner-ocr-qr.png"), OCRBanner::codeContent({kLink})},
        {QStringLiteral("banner-screen-recording.png"),
         plain(QStringLiteral("Screen Recording is off"), QStringLiteral("Turn it on for Tarnwick in Settings."),
               QStringLiteral("Open Settings"), 2)},
        {QStringLiteral("banner-grab-no-thumbnail.png"),
         plain(GrabWords::copied(CaptureMethod::Area, false),
               QString::number(1280) + QStringLiteral(" \u00d7 ") + QString::number(720), std::nullopt, 2)},
        {QStringLiteral("banner-saved.png"),
         plain(QStringLiteral("Saved to ") + QFileInfo(QStringLiteral("/Users/me/Pictures")).fileName(),
               QStringLiteral("Tarnwick 20261025日am0012kst area Firefox.png"), QStringLiteral("Show in Files"), 1)},
    };
    for (const auto& [name, content] : banners)
        if (const auto png = bannerPicture(content))
            if (!write(name, *png)) return Outcome::failed;

    // The countdown frozen with about three fifths of its time left.
    const auto countdown = bannerPicture(OCRBanner::content(kText, false), [](BannerView& view) {
        if (BannerCountdownBar* bar = view.countdownBar()) {
            bar->start(5, BannerCountdownBar::Clock::now() + std::chrono::seconds(3));
            bar->pause();
        }
    });
    if (countdown && !write(QStringLiteral("banner-ocr-copied-countdown.png"), *countdown)) return Outcome::failed;

    ResultPanel panel;
    panel.onEdit = [] {};
    panel.onCopyJSON = [] {};
    panel.setText(kText);
    if (QWidget* content = panel.contentView()) {
        const auto png = PreviewRenders::bannerPNG(content, QColor::fromRgbF(0.3f, 0.3f, 0.3f));
        content->setParent(&panel);  // back where the panel keeps it
        if (png && !write(QStringLiteral("popover-ocr.png"), *png)) return Outcome::failed;
    }
    return Outcome::done;
}

} // namespace tw
