#pragma once
// The settings several subsystems share, read afresh from the defaults store
// at every call, each with its value for absent and unreadable contents.
// Nothing here caches a setting; every accessor is safe on any thread.
#include "core/distribution.h"
#include "core/save_format.h"
#include "core/scoped_folder.h"
#include "core/stamp.h"
#include "system/defaults.h"
#include "system/geometry.h"
#include "system/plist.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <array>
#include <functional>
#include <optional>

namespace tw {

// Where after-grab cards stack. The order matters (see isTop).
enum class ThumbnailPlacement { TopCenter, TopLeft, TopRight, BottomLeft, BottomCenter, BottomRight };
inline constexpr std::array<ThumbnailPlacement, 6> kAllThumbnailPlacements{
    ThumbnailPlacement::TopCenter,  ThumbnailPlacement::TopLeft,      ThumbnailPlacement::TopRight,
    ThumbnailPlacement::BottomLeft, ThumbnailPlacement::BottomCenter, ThumbnailPlacement::BottomRight};
QString rawValue(ThumbnailPlacement p);
std::optional<ThumbnailPlacement> thumbnailPlacementFromRaw(const QString& raw);
bool isTop(ThumbnailPlacement p);
// The lower-left origin of a card of `size` placed in `rect` (a visible frame,
// y up) with `inset`; only the centred horizontal value is rounded.
Point origin(ThumbnailPlacement p, Size size, const Rect& rect, double inset);

// Where the quick editor opens.
enum class QuickEditPlacement { Center, AtThumbnail };
QString rawValue(QuickEditPlacement p);
std::optional<QuickEditPlacement> quickEditPlacementFromRaw(const QString& raw);

// The keys of the shared settings.
namespace settings_key {
inline constexpr QLatin1String saveFolder{"saveFolder"};
inline constexpr QLatin1String saveFolderBookmark{"saveFolderBookmark"};
inline constexpr QLatin1String keptSaveFolders{"keptSaveFolders"};
inline constexpr QLatin1String fileNamePattern{"fileNamePattern"};
inline constexpr QLatin1String saveFormat{"saveFormat"};
inline constexpr QLatin1String saveEveryGrab{"saveEveryGrab"};
inline constexpr QLatin1String showThumbnail{"showThumbnail"};
inline constexpr QLatin1String thumbnailSeconds{"thumbnailSeconds"};
inline constexpr QLatin1String thumbnailSwipeToClose{"thumbnailSwipeToClose"};
inline constexpr QLatin1String thumbnailPlacement{"thumbnailPlacement"};
inline constexpr QLatin1String quickEditPlacement{"quickEditPlacement"};
inline constexpr QLatin1String stampEnabled{"stampEnabled"};
inline constexpr QLatin1String stampPattern{"stampPattern"};
inline constexpr QLatin1String stampPreset{"stampPreset"};
inline constexpr QLatin1String stampSize{"stampSize"};
inline constexpr QLatin1String stampPadding{"stampPadding"};
inline constexpr QLatin1String stampPosition{"stampPosition"};
inline constexpr QLatin1String stampStyle{"stampStyle"};
inline constexpr QLatin1String stampInk{"stampInk"};
inline constexpr QLatin1String lastArea{"lastArea"};
} // namespace settings_key

struct AppSettings {
    static constexpr std::array<int, 4> thumbnailSecondsChoices{3, 6, 12, 0};
    static constexpr int kKeptFolderLimit = 16;
    static constexpr const char* kDefaultFileNamePattern = "tarnwick {stamp}-{ss} {method} {app}";
    static constexpr const char* kDefaultStampPattern = "{stamp}-{ss}";

    // The folder for saved grabs; never empty. Direct build: "saveFolder"
    // ("~" read as the home folder), else the Desktop folder. Store build:
    // the folder of "saveFolderBookmark", else the Pictures folder.
    static QString saveFolder(Defaults& defaults = Defaults::standard(),
                              Distribution distribution = currentDistribution());
    // Stores the path and, when the folder can be bookmarked, its bookmark
    // (and keeps it among the kept folders); otherwise removes the bookmark.
    static void setSaveFolder(const QString& folder, Defaults& defaults = Defaults::standard());
    // A new kept-folder list: {path, bookmark} first, then every entry of
    // `list` whose "path" is not `path`, cut to `limit` entries.
    static PlistArray keptFolders(const QString& path, const QByteArray& bookmark, const PlistArray& list,
                                  int limit);
    using Resolver = std::function<std::optional<ResolvedFolder>(const QByteArray&)>;
    // Opens every kept folder of the store build; the number open afterwards.
    static int openKeptFolderScopes(Defaults& defaults = Defaults::standard(),
                                    Distribution distribution = currentDistribution(),
                                    const Resolver& resolve = &ScopedFolder::resolve);

    static QString fileNamePattern(const Defaults& defaults = Defaults::standard());
    static QString stampPattern(const Defaults& defaults = Defaults::standard());
    static bool showThumbnail(const Defaults& defaults = Defaults::standard());
    static double thumbnailSeconds(const Defaults& defaults = Defaults::standard());
    static bool thumbnailSwipeToClose(const Defaults& defaults = Defaults::standard());
    static ThumbnailPlacement thumbnailPlacement(const Defaults& defaults = Defaults::standard());
    static QuickEditPlacement quickEditPlacement(const Defaults& defaults = Defaults::standard());
    static StampSize stampSize(const Defaults& defaults = Defaults::standard());
    static StampPadding stampPadding(const Defaults& defaults = Defaults::standard());
    // The last chosen area in global points; nothing when absent or smaller
    // than 1 point either way.
    static std::optional<Rect> lastArea(const Defaults& defaults = Defaults::standard());
    // The application's version, "dev" when the build carries none.
    static QString version();

    // The other keys of the table, for the delivery and the stamp renderer.
    static SaveFormat saveFormat(const Defaults& defaults = Defaults::standard());
    static bool saveEveryGrab(const Defaults& defaults = Defaults::standard());
    static bool stampEnabled(const Defaults& defaults = Defaults::standard());
    static StampPosition stampPosition(const Defaults& defaults = Defaults::standard());
    static StampStyle stampStyle(const Defaults& defaults = Defaults::standard());
    static StampInk stampInk(const Defaults& defaults = Defaults::standard());

    // The user's Desktop and Pictures folders (XDG user dirs), else
    // ~/Desktop and ~/Pictures.
    static QString desktopFolder();
    static QString picturesFolder();

    // The rectangle notation "{{x, y}, {w, h}}" of "lastArea", and its
    // lenient reader (missing numbers count as 0).
    static QString rectString(const Rect& r);
    static Rect rectFromString(const QString& text);
    // Trims tabs and Unicode space separators at both ends; line breaks stay.
    static QString trimSpaces(const QString& text);
};

} // namespace tw
