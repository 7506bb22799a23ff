#pragma once
// What the editor remembers of how the user last worked: the drawing colour,
// each tool's style, the tool to open with, the crop ratio, whether Escape
// copies, the text form of picked colours and how often each shortcut hint
// was used. Everything lives in a settings store under "editor."; only the
// tool-style map is kept in memory, loaded once at creation.
#include "editor/model/annotation.h"
#include "editor/model/color_format.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tl/expected.hpp>

namespace tw {

class Defaults;

// The remembered style of one tool.
struct ToolStyle {
    double width = 3;           // stroke width, or the strength of a region tool
    double fillOpacity = 0;     // box or oval fill
    double cornerRadius = 0;    // of a box
    double opacity = 1;         // of the whole mark
    ArrowStyle arrowStyle = ArrowStyle::classic;
    TextLook textLook = TextLook::plain;
    double fontPoints = 18;
    bool handDrawn = false;     // sketchy outline of shapes
    bool textOnly = false;      // blur, mosaic or erase only over recognised text
    double zoom = 2.5;          // magnifier lens
    double dim = 0.55;          // spotlight darkness
    bool flatCap = false;       // marker ends
    bool snapToText = true;     // the marker snaps to text lines
    bool variableWidth = false; // pen width varies along the stroke
    int64_t smoothing = 0;      // pen smoothing level

    friend bool operator==(const ToolStyle&, const ToolStyle&) = default;

    // Every field at its default; the width by tool.
    static ToolStyle defaults(AnnotationTool tool);

    // Compact JSON text of an object with all 15 keys in field order.
    // Nothing when a number is not finite (JSON cannot hold it).
    std::optional<QByteArray> toJson() const;
    // "width" is required; any other key may be missing or null and then
    // takes its default. A value of the wrong type, or an arrow style or text
    // look that is no known word, fails naming the key.
    static tl::expected<ToolStyle, QString> fromJson(const QJsonValue& value);
};

class EditorMemory {
public:
    // Over `store`, which must outlive the memory.
    explicit EditorMemory(Defaults& store);
    EditorMemory(const EditorMemory&) = delete;
    EditorMemory& operator=(const EditorMemory&) = delete;

    // A memory over a throw-away in-memory store of its own, for editors
    // that are not shown and canvases not yet handed the real memory: it
    // neither reads nor changes the user's preferences, and leaves no file.
    static std::shared_ptr<EditorMemory> ephemeral();

    Defaults& defaults() const { return *store_; }

    // The remembered style, else ToolStyle::defaults(tool).
    ToolStyle style(AnnotationTool tool) const;
    // Keeps the style and writes the whole map back. A style holding a
    // number that is not finite is refused (nothing changes): it could not
    // be written, and writing must never cost the other tools their styles.
    void setStyle(const ToolStyle& style, AnnotationTool tool);

    // Adds one to the use counter of a hint ("editor.hint.<key>").
    void noteKeyUsed(const QString& key);
    int64_t hintUses(const QString& key) const;

    // Red (0.93, 0.21, 0.21, 1) when missing or unreadable.
    AnnotationRGBA color() const;
    void setColor(const AnnotationRGBA& c);
    // Width over height; none (a free crop) when missing or not a number.
    std::optional<double> cropRatio() const;
    void setCropRatio(std::optional<double> ratio);
    // One of the palette tools; crop otherwise.
    AnnotationTool lastTool() const;
    void setLastTool(AnnotationTool tool);
    // True when missing or not a Boolean.
    bool escapeCopies() const;
    void setEscapeCopies(bool on);
    // Hex when missing or not a known format.
    ColorFormat colorFormat() const;
    void setColorFormat(ColorFormat f);

private:
    void writeStyles();

    std::shared_ptr<Defaults> owned_;  // only for ephemeral memories
    Defaults* store_;
    std::map<AnnotationTool, ToolStyle> styles_;
    // Stored entries that did not load (unreadable, or under a name that is
    // no tool): written back as they were, so one bad entry costs nothing else.
    QJsonObject kept_;
};

namespace EditorKeys {
inline constexpr const char* toolStyles = "editor.toolStyles";
inline constexpr const char* color = "editor.color";
inline constexpr const char* cropRatio = "editor.cropRatio";
inline constexpr const char* lastTool = "editor.lastTool";
inline constexpr const char* escapeCopies = "editor.escapeCopies";
inline constexpr const char* colorFormat = "editor.colorFormat";
inline constexpr const char* hintPrefix = "editor.hint.";
inline constexpr const char* alwaysOnTop = "editor.alwaysOnTop";
} // namespace EditorKeys

} // namespace tw
