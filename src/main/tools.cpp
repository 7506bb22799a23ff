#include "main/tools.h"

#include "app/appearance_ink.h"
#include "app/hotkey_center.h"
#include "app/settings_hotkeys_bridge.h"
#include "app/takeover_watcher.h"
#include "capture/display_content_cache.h"
#include "capture/overlay_move_bench.h"
#include "core/distribution.h"
#include "diagnostics/checks/banner_check.h"
#include "diagnostics/checks/editor_check.h"
#include "diagnostics/checks/menubar_check.h"
#include "diagnostics/checks/settings_check.h"
#include "main/display_check.h"
#include "platform/defaults.h"
#include "platform/prefs.h"
#include "recording/do_not_disturb.h"
#include "recording/ui/camera_bubble.h"
#include "recording/ui/keystroke_overlay.h"
#include "scroll/ui/scroll_grab_bench.h"
#include "settings/prefs_import.h"

#include <QApplication>
#include <cstdio>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace tw {

namespace {

using Tool = std::function<int()>;

// The tools this build includes; none for the others.
Tool toolFor(const DevFlagMatch& m) {
    switch (m.tool) {
    case DevTool::PrefsImportPlan:
        // Both plans against the settings as they are; nothing is written.
        return [] {
            const SettingsHotkeysBridge keys(HotkeyCenter::shared(), {});
            const QString text =
                PrefsImporter::report(PrefsImporter::plans(Defaults::standard(), prefs::Domains(), keys));
            std::fputs((text + u'\n').toUtf8().constData(), stdout);
            return 0;
        };
    case DevTool::TakeoverProbe:
        return [] {
            auto print = [](const QString& line) {
                std::fputs(line.toUtf8().constData(), stdout);
                std::fflush(stdout);
            };
            return QCoro::waitFor(takeoverProbe(appTakeoverEnv(), print)) ? 0 : 1;
        };
    case DevTool::MoveBench:
        return [] { return OverlayMoveBench::run() ? 0 : 1; };
    case DevTool::InkProbe:
        return [] { return int(AppearanceInk::probe()); };
    case DevTool::ScrollGrabBench:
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
    case DevTool::MenubarCheck:
        return [m] {
            MenuBarCheck check;
            return check.run(m.values[1]) ? QApplication::exec() : 1;
        };
    case DevTool::SettingsCheck:
        return [m] {
            SettingsCheck check;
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
            EditorCheck check;
            const auto copyTo = m.values.size() > 2 ? std::optional<QString>(m.values[2]) : std::nullopt;
            return check.run(m.values[0], m.values[1], copyTo, m.look) ? QApplication::exec() : 1;
        };
    case DevTool::ThumbnailCheck:
        return [m] {
            EditorCheck check;
            const auto copyTo = m.values.size() > 2 ? std::optional<QString>(m.values[2]) : std::nullopt;
            return check.runThumbnail(m.values[0], m.values[1], copyTo) ? QApplication::exec() : 1;
        };
    default:
        return {};
    }
}

} // namespace

int runDevTool(const DevFlagMatch& m, int& argc, char** argv) {
    const QByteArray flag = m.flag.toUtf8();
    const Tool tool = toolFor(m);
    if (!tool) {
        std::fprintf(stderr, "%s: not available in this build\n", flag.constData());
        return 1;
    }
    std::unique_ptr<QApplication> app;
    if (m.needsApplication) {
        // Qt would abort on a display it cannot open.
        if (const auto problem = displayProblem()) {
            std::fprintf(stderr, "%s: needs a display (%s)\n", flag.constData(), problem->toLocal8Bit().constData());
            return 1;
        }
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QApplication>(argc, argv);
    }
    return tool();
}

} // namespace tw
