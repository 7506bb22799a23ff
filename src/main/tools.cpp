#include "main/tools.h"

#include "app/appearance_ink.h"
#include "capture/display_content_cache.h"
#include "capture/overlay_move_bench.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace tw {

namespace {

// A tool that this build does not include: says so and fails.
int unavailable(const DevFlagMatch& m) {
    std::fprintf(stderr, "%s: not available in this build\n", m.flag.toUtf8().constData());
    return 1;
}

} // namespace

int runDevTool(const DevFlagMatch& m, int& argc, char** argv) {
    std::unique_ptr<QApplication> app;
    if (m.needsApplication) app = std::make_unique<QApplication>(argc, argv);

    switch (m.tool) {
    case DevTool::PrefsImportPlan:
        // The import plan needs the settings importer; without it there is no plan to print.
        std::fputs("== settings import not available in this build\n", stdout);
        return 0;
    case DevTool::MoveBench:
        return OverlayMoveBench::run() ? 0 : 1;
    case DevTool::InkProbe:
        return AppearanceInk::probe();
    case DevTool::FreezeBench:
        // Runs on the GUI thread with the event loop turning, like the app's own grabs.
        return QCoro::waitFor(DisplayContentCache::bench(5)) ? 0 : 1;
    default:
        return unavailable(m);
    }
}

} // namespace tw
