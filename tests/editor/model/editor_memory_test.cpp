// The editor's remembered preferences, tool styles and hint counters.
#include "editor/model/editor_hints.h"
#include "editor/model/editor_memory.h"
#include "system/defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// Checks how EditorMemory keeps preferences, per-tool ToolStyles and hint counters in a Defaults
// store, and how EditorHints builds its lines from those counters. Plain values are read from the
// store at each call, whereas styles are loaded when an EditorMemory is made and written back as
// one JSON object keyed by tool name. A test that plants style data must therefore do so before
// making the memory, while one that plants a plain value may do it afterwards. To see what was
// really stored for styles, tests make a second EditorMemory on the same store.
std::shared_ptr<Defaults> store() { return Defaults::inMemory(); }

// Takes raw text, so a test can plant broken JSON as easily as good.
void storeStyles(Defaults& d, const char* json) { d.set(QStringLiteral("editor.toolStyles"), PlistValue(QByteArray(json))); }

// The key must already hold data, since the result is dereferenced unchecked. Data that is no JSON
// object comes back as an empty one.
QJsonObject storedStyles(const Defaults& d) {
    return QJsonDocument::fromJson(*d.dataValue(QStringLiteral("editor.toolStyles"))).object();
}

} // namespace

TEST(EditorMemory, AFreshStoreGivesTheDefaults) {
    auto d = store();
    EditorMemory m(*d);
    EXPECT_EQ(m.color(), (AnnotationRGBA{0.93, 0.21, 0.21, 1.0}));
    EXPECT_EQ(m.lastTool(), AnnotationTool::crop);
    EXPECT_TRUE(m.escapeCopies());
    EXPECT_EQ(m.colorFormat(), ColorFormat::hex);
    EXPECT_FALSE(m.cropRatio());
    const ToolStyle marker = m.style(AnnotationTool::highlighter);
    EXPECT_EQ(marker.width, 30);
    EXPECT_TRUE(marker.snapToText);
    // The fallbacks are handed out without being stored, so a missing key stays missing until a
    // setter runs.
    EXPECT_TRUE(d->keys().isEmpty()) << "reading writes nothing";
}

TEST(EditorMemory, BuiltInWidthsByTool) {
    const std::pair<AnnotationTool, double> widths[] = {
        {AnnotationTool::pen, 5},  {AnnotationTool::arrow, 6},       {AnnotationTool::rect, 5},
        {AnnotationTool::ellipse, 5}, {AnnotationTool::highlighter, 30}, {AnnotationTool::blur, 14},
        {AnnotationTool::mosaic, 14}, {AnnotationTool::line, 5},       {AnnotationTool::text, 3},
        {AnnotationTool::step, 3}, {AnnotationTool::measure, 3},     {AnnotationTool::select, 3},
    };
    // Width is the field that varies by tool here, from 3 to 30; the others checked below are the
    // same for each tool in the table.
    for (const auto& [tool, width] : widths) {
        const ToolStyle s = ToolStyle::defaults(tool);
        EXPECT_EQ(s.width, width) << rawValue(tool).toStdString();
        EXPECT_EQ(s.zoom, 2.5);
        EXPECT_EQ(s.dim, 0.55);
        EXPECT_EQ(s.fontPoints, 18);
        EXPECT_EQ(s.opacity, 1.0);
        EXPECT_TRUE(s.snapToText);
    }
}

TEST(EditorMemory, LastToolReadsOnlyPaletteTools) {
    auto d = store();
    EditorMemory m(*d);
    // A stored name must match exactly and belong to a tool that may be restored, otherwise crop
    // is the answer. AnnotationTool has both select and overlay, yet neither is restored, and
    // Arrow fails on its capital letter.
    const std::pair<const char*, AnnotationTool> cases[] = {
        {"select", AnnotationTool::crop}, {"overlay", AnnotationTool::crop}, {"brush", AnnotationTool::crop},
        {"measure", AnnotationTool::measure}, {"mosaic", AnnotationTool::mosaic}, {"Arrow", AnnotationTool::crop},
    };
    for (const auto& [raw, tool] : cases) {
        d->set(QStringLiteral("editor.lastTool"), PlistValue(QString::fromLatin1(raw)));
        EXPECT_EQ(m.lastTool(), tool) << raw;
    }
    m.setLastTool(AnnotationTool::pen);
    EXPECT_EQ(d->stringValue(QStringLiteral("editor.lastTool")), QStringLiteral("pen"));
    // A number where a string belongs counts as no stored tool.
    d->set(QStringLiteral("editor.lastTool"), PlistValue(int64_t(3)));
    EXPECT_EQ(m.lastTool(), AnnotationTool::crop);
}

TEST(EditorMemory, ValuesAreReadFromTheStoreOnEveryAccess) {
    auto d = store();
    EditorMemory m(*d);
    m.setColor({0.1, 0.2, 0.3, 0.4});
    EXPECT_EQ(m.color(), (AnnotationRGBA{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(QJsonDocument::fromJson(*d->dataValue(QStringLiteral("editor.color"))).object().keys(),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("g"), QStringLiteral("r")}));
    // A colour is taken whole or not at all: with b and a missing, the stored r and g are not
    // mixed with the default's other channels.
    d->set(QStringLiteral("editor.color"), PlistValue(QByteArray("{\"r\":1,\"g\":1}")));
    EXPECT_EQ(m.color(), (AnnotationRGBA{0.93, 0.21, 0.21, 1.0})) << "a colour lacking a channel is unreadable";
    // JSON has no way to write NaN. The old value goes too, so the next read gives the default
    // colour; setStyle, by contrast, keeps the last good style.
    m.setColor({std::nan(""), 0, 0, 1});
    EXPECT_FALSE(d->contains(QStringLiteral("editor.color"))) << "a colour that cannot be encoded removes the key";

    m.setCropRatio(16.0 / 9);
    EXPECT_EQ(m.cropRatio(), 16.0 / 9);
    // A whole number serves as a ratio, but text such as 1.5 in quotes is not converted.
    d->set(QStringLiteral("editor.cropRatio"), PlistValue(int64_t(2)));
    EXPECT_EQ(m.cropRatio(), 2.0);
    d->set(QStringLiteral("editor.cropRatio"), PlistValue(QStringLiteral("1.5")));
    EXPECT_FALSE(m.cropRatio());
    // No ratio is stored as the absence of the key, not as a special number.
    m.setCropRatio(std::nullopt);
    EXPECT_FALSE(d->contains(QStringLiteral("editor.cropRatio")));

    // If zero were taken as false, this would read false; it is ignored instead and the default,
    // true, stands.
    d->set(QStringLiteral("editor.escapeCopies"), PlistValue(int64_t(0)));
    EXPECT_TRUE(m.escapeCopies()) << "only a Boolean counts";
    m.setEscapeCopies(false);
    EXPECT_FALSE(m.escapeCopies());

    d->set(QStringLiteral("editor.colorFormat"), PlistValue(QStringLiteral("hsl")));
    EXPECT_EQ(m.colorFormat(), ColorFormat::hex);
    m.setColorFormat(ColorFormat::oklch);
    EXPECT_EQ(d->stringValue(QStringLiteral("editor.colorFormat")), QStringLiteral("oklch"));
    EXPECT_EQ(EditorMemory(*d).colorFormat(), ColorFormat::oklch);
}

TEST(ToolStyleJson, WritesAllFifteenKeysInOrderAndReadsThemBack) {
    ToolStyle s = ToolStyle::defaults(AnnotationTool::arrow);
    s.arrowStyle = ArrowStyle::tapered;
    s.textLook = TextLook::callout;
    // These fields are moved off their defaults, so one lost on the way out or back would make the
    // comparison with s fail.
    s.handDrawn = s.flatCap = s.variableWidth = true;
    s.smoothing = 4;
    s.fillOpacity = 0.25;
    const QByteArray j = *s.toJson();
    // The bytes are compared directly because a QJsonObject sorts its keys and would hide a change
    // of order. Whole numbers are written without a fraction, 6 and not 6.0.
    EXPECT_EQ(j, QByteArray("{\"width\":6,\"fillOpacity\":0.25,\"cornerRadius\":0,\"opacity\":1,\"arrowStyle\":\"tapered\","
                            "\"textLook\":\"callout\",\"fontPoints\":18,\"handDrawn\":true,\"textOnly\":false,\"zoom\":2.5,"
                            "\"dim\":0.55,\"flatCap\":true,\"snapToText\":true,\"variableWidth\":true,\"smoothing\":4}"));
    EXPECT_EQ(ToolStyle::fromJson(QJsonDocument::fromJson(j).object()), s);
    // Infinity cannot be written in JSON, so the result is empty rather than a text with one field
    // missing or altered.
    s.width = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(s.toJson());
}

TEST(ToolStyleJson, OnlyWidthIsRequired) {
    // A null zoom counts as a missing one and gets 2.5. The same null in width fails below,
    // because width has no fallback.
    const auto s = ToolStyle::fromJson(QJsonDocument::fromJson("{\"width\":7,\"zoom\":null}").object());
    ASSERT_TRUE(s) << s.error().toStdString();
    ToolStyle expected;
    expected.width = 7;
    EXPECT_EQ(*s, expected);
    // These literals pin the fallbacks themselves; the comparison with expected would still pass
    // if the defaults in ToolStyle changed.
    EXPECT_TRUE(s->snapToText);
    EXPECT_EQ(s->zoom, 2.5);
    EXPECT_EQ(s->dim, 0.55);
    EXPECT_EQ(s->fontPoints, 18);
    EXPECT_EQ(s->opacity, 1.0);
    EXPECT_EQ(s->smoothing, 0);
    // An optional field may be absent, but a present value of the wrong kind rejects the whole
    // style: an unknown name, 1 for a Boolean, or 1.5 for the whole number smoothing.
    for (const char* bad : {"{}", "{\"width\":null}", "{\"width\":\"5\"}", "{\"width\":5,\"arrowStyle\":\"fancy\"}",
                            "{\"width\":5,\"textLook\":\"bold\"}", "{\"width\":5,\"handDrawn\":1}",
                            "{\"width\":5,\"smoothing\":1.5}", "[5]"}) {
        // Calling object() on the array document would give an empty object, and [5] would then
        // fail for lacking width instead of for being an array.
        const auto r = ToolStyle::fromJson(QJsonDocument::fromJson(bad).isObject()
                                               ? QJsonValue(QJsonDocument::fromJson(bad).object())
                                               : QJsonValue(QJsonDocument::fromJson(bad).array()));
        EXPECT_FALSE(r) << bad;
    }
}

TEST(EditorMemory, StylesLoadEntryByEntryAndKeepWhatDidNotLoad) {
    auto d = store();
    // The pen entry lacks its width and the arrow names an unknown style: both
    // are skipped, the box loads, and the unknown tool name is kept too.
    storeStyles(*d, R"({"pen":{"fillOpacity":0.5},"rect":{"width":9},"arrow":{"width":4,"arrowStyle":"fancy"},)"
                    R"("brush":{"width":2}})");
    EditorMemory m(*d);
    EXPECT_EQ(m.style(AnnotationTool::rect).width, 9);
    EXPECT_EQ(m.style(AnnotationTool::pen), ToolStyle::defaults(AnnotationTool::pen));
    EXPECT_EQ(m.style(AnnotationTool::arrow), ToolStyle::defaults(AnnotationTool::arrow));

    ToolStyle text = ToolStyle::defaults(AnnotationTool::text);
    text.fontPoints = 32;
    // Storing one tool's style rewrites the object for all tools, so entries that did not load
    // must be carried along or this call would erase them.
    m.setStyle(text, AnnotationTool::text);
    const QJsonObject written = storedStyles(*d);
    EXPECT_EQ(written.value(QStringLiteral("pen")).toObject(), QJsonDocument::fromJson(R"({"fillOpacity":0.5})").object())
        << "the bad entry goes back as it was";
    EXPECT_EQ(written.value(QStringLiteral("arrow")).toObject().value(QStringLiteral("arrowStyle")).toString(),
              QStringLiteral("fancy"));
    EXPECT_EQ(written.value(QStringLiteral("brush")).toObject().value(QStringLiteral("width")).toDouble(), 2);
    EXPECT_EQ(written.value(QStringLiteral("rect")).toObject().value(QStringLiteral("width")).toDouble(), 9);
    EXPECT_EQ(written.value(QStringLiteral("text")).toObject().value(QStringLiteral("fontPoints")).toDouble(), 32);
    // The entry is written in full, with all fifteen fields, though only fontPoints differs from
    // the defaults.
    EXPECT_EQ(written.value(QStringLiteral("text")).toObject().size(), 15);

    // Storing a good style for a tool replaces its kept bad entry.
    ToolStyle pen = ToolStyle::defaults(AnnotationTool::pen);
    pen.smoothing = 2;
    m.setStyle(pen, AnnotationTool::pen);
    // Read through a new memory, so this sees the stored entry. Had the kept one without a width
    // won, the style would be the default with smoothing 0.
    EXPECT_EQ(EditorMemory(*d).style(AnnotationTool::pen), pen);
    EXPECT_EQ(EditorMemory(*d).style(AnnotationTool::rect).width, 9);
}

TEST(EditorMemory, UnreadableStyleDataGivesNoStylesAndIsReplacedOnWrite) {
    // None of these is an object at the top level, so there are no entries to carry along and the
    // first write leaves blur alone.
    for (const char* bad : {"not json", "[1,2]", "\"pen\""}) {
        auto d = store();
        storeStyles(*d, bad);
        EditorMemory m(*d);
        EXPECT_EQ(m.style(AnnotationTool::pen), ToolStyle::defaults(AnnotationTool::pen)) << bad;
        m.setStyle(ToolStyle::defaults(AnnotationTool::blur), AnnotationTool::blur);
        EXPECT_EQ(storedStyles(*d).keys(), QStringList{QStringLiteral("blur")}) << bad;
    }
}

TEST(EditorMemory, AStyleThatCannotBeWrittenChangesNothing) {
    auto d = store();
    EditorMemory m(*d);
    ToolStyle good = ToolStyle::defaults(AnnotationTool::rect);
    good.cornerRadius = 6;
    m.setStyle(good, AnnotationTool::rect);
    ToolStyle bad = good;
    bad.width = std::nan("");
    m.setStyle(bad, AnnotationTool::rect);
    // The refused style must reach neither the loaded styles, checked here, nor the store, checked
    // through a new memory on the next line.
    EXPECT_EQ(m.style(AnnotationTool::rect), good);
    EXPECT_EQ(EditorMemory(*d).style(AnnotationTool::rect), good);
}

TEST(EditorMemory, ASecondMemorySeesStylesOnlyWhenMadeAgain) {
    auto d = store();
    // Both load their styles here, before the write below, so second goes on giving the built-in
    // line width of 5.
    EditorMemory first(*d), second(*d);
    ToolStyle s = ToolStyle::defaults(AnnotationTool::line);
    s.width = 11;
    first.setStyle(s, AnnotationTool::line);
    EXPECT_EQ(second.style(AnnotationTool::line).width, 5);
    EXPECT_EQ(EditorMemory(*d).style(AnnotationTool::line).width, 11);
    first.setEscapeCopies(false);
    EXPECT_FALSE(second.escapeCopies()) << "other values are read from the store each time";
}

TEST(EditorMemory, EphemeralMemoriesAreApartAndLeaveTheRealStoreAlone) {
    // Only the key names of the real store are compared at the end, so this notices keys added or
    // removed, not changed values.
    const QStringList before = Defaults::standard().keys();
    auto a = EditorMemory::ephemeral();
    auto b = EditorMemory::ephemeral();
    ASSERT_NE(&a->defaults(), &b->defaults());
    EXPECT_NE(&a->defaults(), &Defaults::standard());
    EXPECT_TRUE(a->defaults().filePath().isEmpty()) << "no file behind it";
    a->setColor({0, 0, 1, 1});
    a->setStyle(ToolStyle::defaults(AnnotationTool::pen), AnnotationTool::pen);
    a->noteKeyUsed(QStringLiteral("shift"));
    EXPECT_EQ(b->color(), (AnnotationRGBA{0.93, 0.21, 0.21, 1.0}));
    EXPECT_EQ(b->hintUses(QStringLiteral("shift")), 0);
    EXPECT_EQ(Defaults::standard().keys(), before);
}

TEST(EditorHints, ThreeUsesRetireAHintEverywhere) {
    auto d = store();
    EditorMemory m(*d);
    EXPECT_EQ(EditorHints::line(AnnotationTool::arrow, false, false, m),
              QStringLiteral("Shift keeps it straight   Space moves it while drawing"));
    // Each call adds one to editor.hint.shift, and at three the hints tied to that key are left
    // out.
    for (int i = 0; i < 3; ++i) m.noteKeyUsed(QStringLiteral("shift"));
    EXPECT_EQ(d->intValue(QStringLiteral("editor.hint.shift")), 3);
    EXPECT_EQ(EditorHints::line(AnnotationTool::arrow, false, false, m), QStringLiteral("Space moves it while drawing"));
    // The count belongs to the key, not the tool: uses noted once retire the Shift hint for line
    // and ellipse as well.
    EXPECT_EQ(EditorHints::line(AnnotationTool::line, false, false, m), QStringLiteral("Space moves it while drawing"));
    EXPECT_EQ(EditorHints::line(AnnotationTool::ellipse, false, false, m), QStringLiteral("Space moves it while drawing"));
    for (int i = 0; i < 3; ++i) m.noteKeyUsed(QStringLiteral("space"));
    EXPECT_EQ(EditorHints::line(AnnotationTool::rect, false, false, m), QString());
}

TEST(EditorHints, RegionHintsComeFirstFourAtMost) {
    auto d = store();
    EditorMemory m(*d);
    // With both flags set the region hints win, and the hints for a selected mark do not appear.
    EXPECT_EQ(EditorHints::line(AnnotationTool::pen, true, true, m),
              QStringLiteral("Enter crops   Delete erases   B blurs   M mosaics"));
    m.noteKeyUsed(QStringLiteral("b"));
    m.noteKeyUsed(QStringLiteral("b"));
    // Two uses are not enough; B goes with the third use below.
    EXPECT_EQ(EditorHints::line(AnnotationTool::pen, true, false, m),
              QStringLiteral("Enter crops   Delete erases   B blurs   M mosaics"));
    m.noteKeyUsed(QStringLiteral("b"));
    // Retired hints are dropped before the line is cut to four, so A, the fifth, moves up. Cutting
    // first would leave only three.
    EXPECT_EQ(EditorHints::line(AnnotationTool::pen, true, false, m),
              QStringLiteral("Enter crops   Delete erases   M mosaics   A fits to content"));
    EXPECT_EQ(EditorHints::line(AnnotationTool::pen, false, true, m),
              QStringLiteral("Delete removes it   Alt-drag copies it   Arrow keys nudge"));
    // Delete erases and Delete removes it share one counter, so retiring the key here also takes
    // it out of the region line.
    for (int i = 0; i < 3; ++i) m.noteKeyUsed(QStringLiteral("delete"));
    EXPECT_EQ(EditorHints::line(AnnotationTool::pen, false, true, m), QStringLiteral("Alt-drag copies it   Arrow keys nudge"));
    EXPECT_FALSE(EditorHints::line(AnnotationTool::pen, true, false, m).contains(QLatin1String("Delete")));
}

TEST(EditorHints, ToolsWithoutHintsAndTheCheatSheet) {
    auto d = store();
    EditorMemory m(*d);
    EXPECT_EQ(EditorHints::line(AnnotationTool::step, false, false, m), QString());
    EXPECT_EQ(EditorHints::line(AnnotationTool::overlay, false, false, m), QString());
    // hints() takes no memory and so gives the list before any counter is applied; line() is the
    // one that filters.
    EXPECT_EQ(EditorHints::hints(AnnotationTool::crop, false, false), EditorHints::hints(AnnotationTool::select, false, false));
    // A Hint pairs the counter's key name with the text shown, so changing the name would detach
    // the hint from uses already counted.
    EXPECT_EQ(EditorHints::hints(AnnotationTool::measure, false, false).back(),
              (EditorHints::Hint{QStringLiteral("arrows"), QStringLiteral("Arrow keys change the sensitivity")}));
    QStringList groups;
    for (const auto& g : EditorHints::cheatSheet()) groups << g.group;
    EXPECT_EQ(groups, (QStringList{QStringLiteral("Tools"), QStringLiteral("Selection"), QStringLiteral("Marks"),
                                   QStringLiteral("Looking"), QStringLiteral("Color"), QStringLiteral("Ruler"),
                                   QStringLiteral("Output")}));
    EXPECT_EQ(EditorHints::cheatSheet().front().keys.size(), 15u);
    EXPECT_EQ(EditorHints::cheatSheet().back().keys.back(),
              std::make_pair(QStringLiteral("Ctrl-W"), QStringLiteral("Close, and copy as Esc does")));
}
