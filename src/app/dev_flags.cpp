/*
 * Turns the program's argument list into a description of the developer tool to run, without
 * running anything or keeping state between calls. A single constant table ties each tool to its
 * flag, its mode and the number of values it needs. Matching walks that table from the top,
 * settles on the first row whose flag is present with enough arguments behind it, and then a
 * switch reads the extra arguments that some tools accept.
 */
#include "app/dev_flags.h"

#include <QDir>

namespace tw {

namespace {

struct Row {
    DevTool tool;
    const char* flag;
    DevMode mode;
    int required;  // how many positional values must follow
};

// The order matters twice. An earlier row wins when several flags are given, and mode() finds a
// tool's row by its enum value, so the rows must stand in the order of DevTool with no gaps. A new
// tool goes at the same place in both.
constexpr Row kRows[] = {
    {DevTool::Selftest, "--selftest", DevMode::Direct, 0},
    {DevTool::RenderPreviews, "--render-previews", DevMode::Direct, 1},
    {DevTool::RenderEditorStates, "--render-editor-states", DevMode::Direct, 1},
    {DevTool::WriteTextPicture, "--write-text-picture", DevMode::Direct, 1},
    {DevTool::WriteEdgePicture, "--write-edge-picture", DevMode::Direct, 1},
    {DevTool::MenubarCheck, "--menubar-check", DevMode::Check, 2},
    {DevTool::SettingsCheck, "--settings-check", DevMode::Check, 2},
    {DevTool::BannerCheck, "--banner-check", DevMode::Check, 2},
    {DevTool::EditorCheck, "--editor-check", DevMode::Check, 2},
    {DevTool::ThumbnailCheck, "--thumbnail-check", DevMode::Check, 2},
    {DevTool::RenderStoreFrames, "--render-store-frames", DevMode::Direct, 1},
    {DevTool::TakeoverProbe, "--takeover-probe", DevMode::Task, 0},
    {DevTool::TakenOverProbe, "--taken-over-probe", DevMode::Direct, 0},
    {DevTool::WindowShadowProbe, "--window-shadow-probe", DevMode::Task, 0},
    {DevTool::InkProbe, "--ink-probe", DevMode::Direct, 0},
    {DevTool::ScrollGrabBench, "--scroll-grab-bench", DevMode::Task, 0},
    {DevTool::FreezeBench, "--freeze-bench", DevMode::Task, 0},
    {DevTool::MoveBench, "--move-bench", DevMode::Direct, 0},
    {DevTool::EditorDragBench, "--editor-drag-bench", DevMode::Direct, 0},
    {DevTool::PresentBench, "--present-bench", DevMode::Task, 0},
    {DevTool::FrozenCheck, "--frozen-check", DevMode::Task, 0},
    {DevTool::DisplayTruthProbe, "--display-truth-probe", DevMode::Task, 0},
    {DevTool::OverlayPlacementProbe, "--overlay-placement-probe", DevMode::Direct, 0},
    {DevTool::ExclusionProbe, "--exclusion-probe", DevMode::Task, 0},
    {DevTool::DesktopClutterProbe, "--desktop-clutter-probe", DevMode::Task, 0},
    {DevTool::KeystrokeProbe, "--keystroke-probe", DevMode::Task, 0},
    {DevTool::CameraProbe, "--camera-probe", DevMode::Task, 0},
    {DevTool::DndProbe, "--dnd-probe", DevMode::Task, 0},
    {DevTool::SandboxProbeChoose, "--sandbox-probe-choose", DevMode::Task, 0},
    {DevTool::SandboxProbe, "--sandbox-probe", DevMode::Task, 0},
    {DevTool::PrefsImportPlan, "--prefs-import-plan", DevMode::Direct, 0},
};

// The first occurrence of `name` and the argument after it; no value when
// the name is absent or the last argument.
std::optional<QString> named(const QStringList& args, const QString& name) {
    // The search covers the whole list and takes whatever follows the name, even another flag.
    const qsizetype i = args.indexOf(name);
    if (i < 0 || i + 1 >= args.size()) return std::nullopt;
    return args[i + 1];
}

} // namespace

QStringList DevFlags::allFlags() {
    QStringList out;
    for (const Row& r : kRows) out << QString::fromLatin1(r.flag);
    return out;
}

// DevTool starts at 1 and the array at 0, hence the subtraction: Selftest (1) reads row 0,
// RenderPreviews (2) row 1.
DevMode DevFlags::mode(DevTool t) { return kRows[static_cast<int>(t) - 1].mode; }

// Precedence comes from the table and not from the command line: with "--ink-probe --selftest" the
// result is Selftest, whose row stands higher.
std::optional<DevFlagMatch> DevFlags::match(const QStringList& args) {
    for (const Row& row : kRows) {
        const QString flag = QString::fromLatin1(row.flag);
        // Position 0 is the program path and never a flag.
        qsizetype at = -1;
        // Whole arguments are compared, so "--sandbox-probe-choose" is not taken for
        // "--sandbox-probe". Only the first occurrence counts, and the values are read relative to
        // it.
        for (qsizetype i = 1; i < args.size(); ++i)
            if (args[i] == flag) {
                at = i;
                break;
            }
        if (at < 0) continue;
        // The last required value sits at `at + required` and must be inside the list. For "app
        // --menubar-check a", 1 + 2 >= 3 skips the row, and a lower row may still match.
        if (at + row.required >= args.size()) continue;  // a missing value skips the row

        DevFlagMatch m;
        m.tool = row.tool;
        m.flag = flag;
        m.mode = row.mode;
        for (int k = 1; k <= row.required; ++k) m.values << args[at + k];
        switch (row.tool) {
        case DevTool::SettingsCheck:
        case DevTool::BannerCheck:
            m.look = named(args, QStringLiteral("--look"));
            break;
        case DevTool::EditorCheck:
            // An optional third value, beyond the two the table requires; when present it becomes
            // values[2].
            if (at + 3 < args.size()) m.values << args[at + 3];  // copy target
            m.look = named(args, QStringLiteral("--look"));
            break;
        case DevTool::ThumbnailCheck:
            if (at + 3 < args.size()) m.values << args[at + 3];
            break;
        case DevTool::RenderStoreFrames:
            m.cameraPicture = named(args, QStringLiteral("--camera-picture"));
            m.activate = args.contains(QStringLiteral("--activate-for-render"));
            break;
        case DevTool::PresentBench:
            m.real = args.contains(QStringLiteral("--real"));
            m.out = named(args, QStringLiteral("--out"));
            break;
        case DevTool::FrozenCheck:
        case DevTool::DisplayTruthProbe:
            m.out = named(args, QStringLiteral("--out"));
            break;
        case DevTool::DesktopClutterProbe: {
            // "--record" asks for takes wherever it stands, and names no
            // folder: the folder may follow it.
            qsizetype next = at + 1;
            if (next < args.size() && args[next] == QStringLiteral("--record")) ++next;
            // For "app --desktop-clutter-probe --record shots", `next` moves from 2 to 3 and the
            // folder is "shots". With nothing left to read, the folder stays empty.
            if (next < args.size()) m.folder = args[next];
            break;
        }
        case DevTool::KeystrokeProbe:
        case DevTool::CameraProbe:
            // The first argument after the flag is the folder, so options count only from the
            // second on, and giving one means giving a folder first. As a set they lose their
            // order and their duplicates.
            m.folder = at + 1 < args.size() ? args[at + 1] : QDir::tempPath();
            for (qsizetype i = at + 2; i < args.size(); ++i) m.options.insert(args[i]);
            break;
        default:
            break;
        }
        // These four tools are the ones reported as able to run before an application object
        // exists; every other tool keeps the need for one.
        m.needsApplication = !(row.tool == DevTool::Selftest || row.tool == DevTool::WriteTextPicture ||
                               row.tool == DevTool::WriteEdgePicture || row.tool == DevTool::PrefsImportPlan);
        return m;
    }
    return std::nullopt;
}

} // namespace tw
