/*
 * Maps a matched developer flag to a callable and runs it, giving back the exit status of the
 * process. toolFor only builds the callable; runDevTool then rejects a flag without one, creates
 * the application if the match asks for it, and calls the tool last. That order matters, because
 * tools that wait for coroutines or enter the event loop need the application to exist. Tools run
 * through offscreen make their own application object instead, and Qt allows just one at a time,
 * so their flags must not ask for another.
 */
#include "main/tools.h"

#include "app/app_delegate.h"
#include "app/appearance_ink.h"
#include "app/edit_keys.h"
#include "app/hotkey_center.h"
#include "app/menu_bar_confirmation.h"
#include "app/selftest_report.h"
#include "app/settings_hotkeys_bridge.h"
#include "app/takeover_watcher.h"
#include "capture/display_content_cache.h"
#include "capture/overlay_move_bench.h"
#include "core/clipboard.h"
#include "core/distribution.h"
#include "diagnostics/checks/banner_check.h"
#include "diagnostics/checks/editor_check.h"
#include "diagnostics/checks/menubar_check.h"
#include "diagnostics/checks/settings_check.h"
#include "diagnostics/probes/capture_probes.h"
#include "diagnostics/probes/desktop_clutter_probe.h"
#include "diagnostics/probes/editor_drag_bench.h"
#include "diagnostics/probes/present_bench.h"
#include "diagnostics/probes/sandbox_probe.h"
#include "diagnostics/probes/window_shadow_probe.h"
#include "diagnostics/test_pictures.h"
#include "main/display_check.h"
#include "platform/metered_application.h"
#include "recording/do_not_disturb.h"
#include "recording/ui/camera_bubble.h"
#include "recording/ui/keystroke_overlay.h"
#include "render/editor_state_renders.h"
#include "render/preview_renders.h"
#include "render/store_frames.h"
#include "scroll/ui/scroll_grab_bench.h"
#include "settings/prefs_import.h"
#include "system/defaults.h"
#include "system/prefs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace tw {

namespace {

using Tool = std::function<int()>;

// The settings window's Shortcuts tab in the renderers shows the keys the app offers.
std::shared_ptr<SettingsHotkeys> appHotkeys() {
    // The predicate lets through just the actions that have an entry in AppDelegate::flows().
    return std::make_shared<SettingsHotkeysBridge>(
        HotkeyCenter::shared(), [](HotkeyCenter::Action a) { return AppDelegate::flows().count(a) != 0; });
}

// Tools that draw but show nothing run without a display.
int offscreen(const std::function<bool()>& fn) {
    // Qt keeps references to argc and argv for as long as the application lives. These locals are
    // declared before `app`, so they are destroyed after it.
    int argc = 1;
    char name[] = "tarnwick";
    char* argv[] = {name, nullptr};
    // Replaces whatever platform the environment names, and must come before the constructor,
    // which reads it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The function is called directly, with no event loop running, so it must finish its work
    // before it returns.
    return fn() ? 0 : 1;
}

// The tools this build includes; none for the others.
Tool toolFor(const DevFlagMatch& m) {
    // The tools that need the match capture it by copy, so the callable returned does not depend
    // on the caller's object. Nothing runs in this switch; the work starts when runDevTool calls
    // the result.
    switch (m.tool) {
    case DevTool::PrefsImportPlan:
        // Both plans against the settings as they are; nothing is written.
        return [] {
            const SettingsHotkeysBridge keys(HotkeyCenter::shared(), {});
            const QString text =
                PrefsImporter::report(PrefsImporter::plans(Defaults::standard(), prefs::Domains(), keys));
            // Every byte, a NUL in a setting's text included.
            const QByteArray bytes = (text + u'\n').toUtf8();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            return 0;
        };
    case DevTool::TakeoverProbe:
        return [] {
            auto print = [](const QString& line) {
                const QByteArray bytes = line.toUtf8();
                std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
                // Into a pipe or a file stdout is buffered in blocks; the flush lets a reader see
                // each line as it comes.
                std::fflush(stdout);
            };
            // waitFor turns an event loop until the coroutine ends, which makes it an ordinary
            // blocking call. As with most tools here, true becomes exit status 0 and false 1.
            return QCoro::waitFor(takeoverProbe(appTakeoverEnv(), print)) ? 0 : 1;
        };
    case DevTool::MoveBench:
        return [] { return OverlayMoveBench::run() ? 0 : 1; };
    case DevTool::InkProbe:
        // The probe's own result becomes the exit status, without the mapping to 0 or 1.
        return [] { return int(AppearanceInk::probe()); };
    case DevTool::ScrollGrabBench:
        // The awaited number is the exit status as it stands.
        return [] { return QCoro::waitFor(ScrollGrabBench::run(4)); };
    case DevTool::FreezeBench:
        // Runs on the GUI thread with the event loop turning, like the app's own grabs.
        return [] { return QCoro::waitFor(DisplayContentCache::bench(5)) ? 0 : 1; };
    case DevTool::CameraProbe:
        return [m] { return QCoro::waitFor(CameraBubble::probe(m.folder, m.options, 8)) ? 0 : 1; };
    case DevTool::KeystrokeProbe:
        return [m] { return QCoro::waitFor(KeystrokeOverlay::probe(m.folder, 9, m.options)) ? 0 : 1; };
    case DevTool::DndProbe:
        return [] {
            const bool direct = currentDistribution() == Distribution::Direct;
            return QCoro::waitFor(DoNotDisturb::probe({}, direct)) ? 0 : 1;
        };
    case DevTool::RenderStoreFrames:
        return [m] {
            // value(0) gives an empty string when the flag came without a value, where an index
            // would be out of range.
            return StoreFrames::run(m.values.value(0), m.cameraPicture, m.activate, appHotkeys()) ? 0 : 1;
        };
    case DevTool::RenderPreviews:
        return [m] { return PreviewRenders::run(m.values.value(0), appHotkeys()) ? 0 : 1; };
    case DevTool::RenderEditorStates:
        return [m] { return EditorStateRenders::run(m.values.value(0)) ? 0 : 1; };
    case DevTool::Selftest:
        return [] { return offscreen([] { return SelftestReport::run(); }); };
    case DevTool::WriteTextPicture:
        // Capturing by reference is enough for the inner function, since offscreen calls it before
        // it returns and the outer copy of the match is still alive.
        return [m] { return offscreen([&] { return TestPictures::writeTextPicture(m.values.value(0)); }); };
    case DevTool::WriteEdgePicture:
        return [m] { return offscreen([&] { return TestPictures::writeEdgePicture(m.values.value(0)); }); };
    case DevTool::TakenOverProbe:
        return [] { return CaptureProbes::takenOver() ? 0 : 1; };
    case DevTool::OverlayPlacementProbe:
        return [] { return CaptureProbes::placement() ? 0 : 1; };
    case DevTool::DisplayTruthProbe:
        return [m] { return QCoro::waitFor(CaptureProbes::displayTruth(m.out)) ? 0 : 1; };
    case DevTool::FrozenCheck:
        return [m] { return QCoro::waitFor(CaptureProbes::frozenCheck(m.out)) ? 0 : 1; };
    case DevTool::EditorDragBench:
        return [] { return EditorDragBench::run() ? 0 : 1; };
    case DevTool::PresentBench:
        return [m] {
            // This switch is read from the application's argument list, not from the match, so the
            // application must exist by the time the tool runs.
            const bool onscreen = QCoreApplication::arguments().contains(QStringLiteral("--onscreen"));
            return QCoro::waitFor(PresentBench::run(8, m.real, onscreen, m.out)) ? 0 : 1;
        };
    case DevTool::WindowShadowProbe:
        return [] { return QCoro::waitFor(WindowShadowProbe::run()); };
    case DevTool::SandboxProbe:
        return [] { return QCoro::waitFor(SandboxProbe::run(SelftestReport::pikoraFacts())) ? 0 : 1; };
    case DevTool::SandboxProbeChoose:
        return [] { return SandboxProbe::choose() ? 0 : 1; };
    case DevTool::DesktopClutterProbe:
        return [m] {
            // An empty folder is passed on as no folder, so the probe can tell the two cases apart
            // without testing for an empty string.
            const auto dir = m.folder.isEmpty() ? std::nullopt : std::optional<QString>(m.folder);
            const bool record = QCoreApplication::arguments().contains(QStringLiteral("--record"));
            return QCoro::waitFor(DesktopClutterProbe::probe(dir, record)) ? 0 : 1;
        };
    case DevTool::ExclusionProbe:
        return [] { return QCoro::waitFor(CaptureProbes::exclusion()) ? 0 : 1; };
    case DevTool::MenubarCheck:
        return [m] {
            // Copies confirm on the item, as in the program.
            MenuBarCheck check([](QSystemTrayIcon* item) {
                // Just the first of the reporter's two handlers is set; the second stays empty.
                Clipboard::setReporter({[] { MenuBarConfirmation::note(); }, {}});
                MenuBarConfirmation::shared().attach(item);
            });
            // The second value is indexed directly, so the match must carry at least two. If run
            // returns false the tool ends with 1 and no event loop starts. Otherwise exec runs
            // until something quits the application, and `check` stays alive on this stack frame
            // all that time.
            return check.run(m.values[1]) ? QApplication::exec() : 1;
        };
    case DevTool::SettingsCheck:
        return [m] {
            // Installed before the check is built, so it is in place before any of the check's
            // windows can take a key.
            EditKeys::install();  // its text fields edit as the program's do
            SettingsCheck check(appHotkeys());
            return check.run(m.values[1], m.look) ? QApplication::exec() : 1;
        };
    case DevTool::BannerCheck:
        return [m] {
            BannerCheck check;
            return check.run(m.values[1], m.look) ? QApplication::exec() : 1;
        };
    case DevTool::EditorCheck:
        // The check runs until the outside checker ends the process.
        return [m] {
            EditKeys::install();  // its text fields edit as the program's do
            EditorCheck check;
            // The third value is optional: two values give no copy target, three give the last
            // one.
            const auto copyTo = m.values.size() > 2 ? std::optional<QString>(m.values[2]) : std::nullopt;
            return check.run(m.values[0], m.values[1], copyTo, m.look) ? QApplication::exec() : 1;
        };
    case DevTool::ThumbnailCheck:
        return [m] {
            EditorCheck check;
            const auto copyTo = m.values.size() > 2 ? std::optional<QString>(m.values[2]) : std::nullopt;
            // Uses the same check class as the editor's case, but through its thumbnail entry,
            // which takes no look.
            return check.runThumbnail(m.values[0], m.values[1], copyTo) ? QApplication::exec() : 1;
        };
    default:
        // An empty std::function tests false, which is how runDevTool knows there is no tool.
        // Because of the default case, a DevTool added without a case here is noticed at run time,
        // not by a switch warning.
        return {};
    }
}

} // namespace

// argc is taken by reference because QApplication keeps that reference and may change the count;
// it has to be the variable in main, which outlives the application.
int runDevTool(const DevFlagMatch& m, int& argc, char** argv) {
    const QByteArray flag = m.flag.toUtf8();
    const Tool tool = toolFor(m);
    // Checked before the application is made, so a flag without a tool gets this answer even where
    // there is no display.
    if (!tool) {
        std::fprintf(stderr, "%s: not available in this build\n", flag.constData());
        return 1;
    }
    // Declared outside the block so that it lives until the tool has returned. It stays null for
    // tools that need no application or make their own.
    std::unique_ptr<QApplication> app;
    if (m.needsApplication) {
        // Qt would abort on a display it cannot open.
        if (const auto problem = displayProblem()) {
            std::fprintf(stderr, "%s: needs a display (%s)\n", flag.constData(), problem->toLocal8Bit().constData());
            return 1;
        }
        // A platform chosen by the user is kept. The default must be set before the application is
        // constructed, since Qt loads the platform plugin there.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
        // Metered as the program is: a tool's holds of the GUI thread are logged too.
        app = std::make_unique<MeteredApplication>(argc, argv);
    }
    // The result is computed while `app` still exists; the application is destroyed after that, on
    // the way out.
    return tool();
}

} // namespace tw
