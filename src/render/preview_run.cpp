// "--render-previews": the History window over invented rows, the
// recording and scroll bars, the groups over the demo desktop, the settings
// window and the editor, and the tray icon, written into one folder.
#include "render/preview_renders.h"

#include "render/preview_group.h"

#include "core/app_mark.h"
#include "core/image_writer.h"
#include "core/synthetic_images.h"
#include "history/history_store.h"
#include "history/window/history_window.h"
#include "platform/appearance.h"
#include "recording/ui/recording_control_bar.h"
#include "scroll/ui/scroll_capture_bar.h"
#include "settings/settings_window.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/http.h"
#include "upload/s3_settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QUuid>
#include <QWidget>
#include <cstdio>
#include <optional>

namespace tw {

namespace {

// The demo street address of the text row, also on the text pin.
const QString kAddress = QStringLiteral("서울특별시 서초구 반포대로 58");

// One row of the invented history. `picture` holds the words to draw, not a path, and a row
// without `text` goes into the store with none.
struct DemoRow {
    const char* kind;
    std::optional<QString> text;
    QString picture;
    double age;  // seconds before the run
};

// A write that fails ends the run with its words.
struct Failed {
    QString why;
};

// An empty result means success, so in `if (auto failed = write(...))` the branch taken is the
// failure.
std::optional<Failed> write(const QString& folder, const QString& name, const QByteArray& png) {
    if (auto done = files::writeAtomic(folder + QLatin1Char('/') + name, png); !done) return Failed{done.error().text};
    return std::nullopt;
}

// Gives back the path to store with the row, or nothing when drawing, encoding or writing failed.
// The row is then inserted without a picture and the run goes on.
std::optional<QString> writePicture(const QImage& picture, const QString& path) {
    const auto png = ImageWriter::pngData(picture);
    if (picture.isNull() || !png) return std::nullopt;
    if (!files::writeAtomic(path, *png)) return std::nullopt;
    return path;
}

} // namespace

bool PreviewRenders::run(const QString& outputDir, std::shared_ptr<SettingsHotkeys> hotkeys) {
    // Set before the first widget is built, so that the previews share one look. Any other value
    // leaves the look as it was.
    if (qEnvironmentVariable("TARNWICK_PREVIEW_APPEARANCE") == QLatin1String("light")) Appearance::setOverride(Look::Light);
    // The settings previews show Screen Recording as granted only when asked.
    const bool granted = qEnvironmentVariable("TARNWICK_PREVIEW_SCREEN_RECORDING") == QLatin1String("on");
    QDir().mkpath(outputDir);
    // The scratch folder goes on every way out.
    const QString scratch = QDir::tempPath() + QStringLiteral("/tarnwick-previews-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Declared before the stores and windows and so destroyed after them: the folder goes once the
    // objects using its files are gone.
    const auto removeScratch = qScopeGuard([&scratch] { QDir(scratch).removeRecursively(); });
    // Prints the reason and returns false, so that a step can end the run with `return fail(...)`.
    // The flush puts the words out at once.
    const auto fail = [](const QString& why) {
        std::printf("previews failed: %s\n", why.toUtf8().constData());
        std::fflush(stdout);
        return false;
    };

    auto store = HistoryStore::open(scratch + QStringLiteral("/history.sqlite"));
    if (!store) return fail(store.error().description);
    // Read once, so that the ages and offsets of the rows count from the same moment.
    const double now = double(QDateTime::currentSecsSinceEpoch());
    // Ages spread the rows over time: 5400 is an hour and a half, and 16200 + 172800 is two days
    // and four and a half hours. The fourth row has neither text nor visible words in its picture.
    const DemoRow rows[] = {
        {"image", QStringLiteral("회의 일정: 10월 2일 목요일 오후 3시, 3층 회의실"), QStringLiteral("회의 일정 10월 2일"), 0},
        {"stitch", QStringLiteral("Order summary  Subtotal $48.00  Shipping $5.00  Total $53.00"),
         QStringLiteral("Order summary"), 5400},
        {"ocr", kAddress, QStringLiteral("반포대로 58"), 10800},
        {"image", std::nullopt, QStringLiteral(" "), 16200 + 172800},
        {"pin_image", QStringLiteral("Invoice INV-2026-0917  Due 2026-10-01"), QStringLiteral("INV-2026-0917"), 21600 + 172800},
    };
    int i = 0;
    for (const DemoRow& row : rows) {
        // The counter moves on even when a picture fails, so no two rows share a file name.
        const auto image = writePicture(SyntheticImages::text(row.picture, 900, 300, 48),
                                        scratch + QStringLiteral("/img%1.png").arg(i++));
        const auto id = (*store)->insert(QString::fromLatin1(row.kind), row.text, image, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, now - row.age);
        if (!id) return fail(id.error().description);
    }
    const QString movie = scratch + QStringLiteral("/tarnwick 20261102月pm0612kst-01 recording Firefox.mp4");
    {
        // An empty file is enough for the recording's path to exist. The block closes it before
        // the row is inserted. The GIF below gets no file, so its row points at one that is not
        // there.
        QFile empty(movie);
        (void)empty.open(QIODevice::WriteOnly);
    }
    // `offset` is added to now, where `age` above is subtracted. 60 lies a minute ahead of the
    // run, and 60 - 3000 is -2940, 49 minutes before it.
    const struct {
        const char* kind;
        QString file;
        double seconds;
        QString poster;
        double offset;
    } takes[] = {
        {"recording", movie, 72, QStringLiteral("Take"), 60},
        {"gif", scratch + QStringLiteral("/tarnwick 20261102月pm0410kst-02 gif Firefox.gif"), 4, QStringLiteral("Gone"), 60 - 3000},
    };
    int j = 0;
    for (const auto& take : takes) {
        const auto poster = writePicture(SyntheticImages::text(take.poster, 900, 500, 64),
                                         scratch + QStringLiteral("/take%1.png").arg(j++));
        const auto id = (*store)->insert(QString::fromLatin1(take.kind), std::nullopt, poster, std::nullopt,
                                         std::nullopt, std::nullopt, take.file, take.seconds, now + take.offset);
        if (!id) return fail(id.error().description);
    }

    // The History window over the demo rows, then searching for part of the
    // road name, then over an empty history. Its size is not kept.
    const auto scratchDefaults = Defaults::inMemory();
    HistoryWindowEnv env;
    // A plain pointer, so the in-memory defaults have to outlive both History windows; they are
    // declared first for that.
    env.defaults = scratchDefaults.get();
    HistoryWindow history(*store, env);
    const auto all = history.renderForPreview(QString());
    const auto search = history.renderForPreview(QStringLiteral("반포"));
    // Both pictures are required, and a missing one ends the run without a message. The empty
    // history further down is only skipped when it cannot be drawn.
    if (!all || !search) return false;
    if (auto failed = write(outputDir, QStringLiteral("history-all.png"), *all)) return fail(failed->why);
    // A second store in its own file, because the first already holds the demo rows.
    auto emptyStore = HistoryStore::open(scratch + QStringLiteral("/empty.sqlite"));
    if (!emptyStore) return fail(emptyStore.error().description);
    HistoryWindow emptyHistory(*emptyStore, env);
    if (const auto empty = emptyHistory.renderForPreview(QString()))
        if (auto failed = write(outputDir, QStringLiteral("history-empty.png"), *empty)) return fail(failed->why);
    if (auto failed = write(outputDir, QStringLiteral("history-search-banpo.png"), *search)) return fail(failed->why);

    if (const auto bar = RecordingControlBar::renderForPreview())
        if (auto failed = write(outputDir, QStringLiteral("recording-bar.png"), *bar)) return fail(failed->why);
    // The same bar at a captured height of 0 and of 6480. Here a missing picture ends the run,
    // while the recording bar above may be left out.
    for (const auto& [name, height] : {std::pair{"scroll-bar-start.png", 0}, std::pair{"scroll-bar-running.png", 6480}}) {
        const auto bar = ScrollCaptureBar::renderForPreview(height);
        if (!bar) return false;
        if (auto failed = write(outputDir, QString::fromLatin1(name), *bar)) return fail(failed->why);
    }

    // A failed write is reported by the writer; a missing tab stops quietly.
    const PreviewGroup::Writer writer = [&](const QString& name, const QByteArray& png) {
        // Turns the result round for the groups: an empty result becomes true, and a failure is
        // printed here once and becomes false.
        if (auto failed = write(outputDir, name, png)) return fail(failed->why);
        return true;
    };
    // Stop and failed both end the run. For a failed write the writer has already printed the
    // reason, so nothing more is said.
    if (const auto outcome = PreviewGroup::demoDesktop(writer, kAddress); outcome != PreviewGroup::Outcome::done)
        return false;
    // One settings window serves the settings, editor and picker previews.
    HttpSession session;
    SettingsEnv settingsEnv;
    // Moved on, as they are not used again here; without an argument from the caller this is null.
    settingsEnv.hotkeys = std::move(hotkeys);
    // The secret never shows in a preview, so the keyring is left alone.
    SettingsWindow settings(Defaults::standard(), std::make_shared<InMemoryS3SecretStore>(), session,
                            std::move(settingsEnv));
    // Set before the first group draws a tab, since both groups below use this window.
    settings.setPreviewGrantOverride(granted);
    if (PreviewGroup::settingsAndBanners(writer, settings) != PreviewGroup::Outcome::done) return false;
    if (PreviewGroup::editorPickerStamps(writer, settings) != PreviewGroup::Outcome::done) return false;

    // An icon that cannot be drawn is left out, but a failed write still ends the run.
    if (const auto icon = AppMark::previewPNG(8))
        if (auto failed = write(outputDir, QStringLiteral("status-icon.png"), *icon)) return fail(failed->why);
    if (const auto icon = AppMark::menuBarPreviewPNG(4))
        if (auto failed = write(outputDir, QStringLiteral("status-icon-menubar.png"), *icon)) return fail(failed->why);

    // Reached only when no step ended the run early. Optional pictures may still have been
    // skipped.
    std::printf("previews written to %s\n", outputDir.toUtf8().constData());
    std::fflush(stdout);
    return true;
}

} // namespace tw
