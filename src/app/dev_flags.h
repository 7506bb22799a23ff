#pragma once
// The developer flags: which flag runs which tool, with which values.
// A pure function of the argument list, so precedence and position rules
// are testable without running anything.
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace tw {

enum class DevTool {
    Selftest = 1, RenderPreviews, RenderEditorStates, WriteTextPicture, WriteEdgePicture,
    MenubarCheck, SettingsCheck, BannerCheck, EditorCheck, ThumbnailCheck, RenderStoreFrames,
    TakeoverProbe, TakenOverProbe, WindowShadowProbe, InkProbe, ScrollGrabBench, FreezeBench,
    MoveBench, EditorDragBench, PresentBench, FrozenCheck, DisplayTruthProbe, OverlayPlacementProbe,
    ExclusionProbe, DesktopClutterProbe, KeystrokeProbe, CameraProbe, DndProbe, SandboxProbeChoose,
    SandboxProbe, PrefsImportPlan
};

// D: runs on the main thread and exits with its result; C: an interactive
// check that ends the process itself; T: an asynchronous task on the main
// thread that ends the process itself.
enum class DevMode { Direct, Check, Task };

struct DevFlagMatch {
    DevTool tool;
    QString flag;
    DevMode mode;
    QStringList values;               // the positional values read, in order
    std::optional<QString> look;      // "--look"
    std::optional<QString> out;       // "--out"
    std::optional<QString> cameraPicture;  // "--camera-picture"
    bool activate = false;            // "--activate-for-render"
    bool real = false;                // "--real"
    QString folder;                   // rows 25-27: the folder, when given
    QSet<QString> options;            // rows 26-27: arguments from +2 to the end
    bool needsApplication = true;     // whether the application object is made first
};

struct DevFlags {
    // `args` is the whole argument list, position 0 being the program path.
    static std::optional<DevFlagMatch> match(const QStringList& args);
    static QStringList allFlags();  // in table order
    static DevMode mode(DevTool t);
};

} // namespace tw
