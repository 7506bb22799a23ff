// The one-time import of Pikora's editor settings, read from fixture files.
#include "editor/model/backdrop.h"
#include "editor/model/editor_memory.h"
#include "editor/model/pikora_settings_import.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/plist.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tw;
namespace Import = PikoraSettingsImport;

namespace {

// memory is built from *target, so target must stay declared before it. The source has its own
// store, which lets a test tell what was imported from what was already there.
struct Fixture {
    std::shared_ptr<Defaults> target = Defaults::inMemory();
    EditorMemory memory{*target};
    std::shared_ptr<Defaults> source = Defaults::inMemory();

    void run() { Import::run(memory, source.get(), *target); }
    Backdrop backdrop() const { return Backdrop::load(*target); }
};

QString bdr(const char* json) { return QString::fromUtf8(json); }

} // namespace

// The null source still sets the done flag. The orange put into the source afterwards is therefore
// never picked up, and the colour stays at its default.
TEST(PikoraImport, RunsOnceAndMarksItselfFirst) {
    Fixture f;
    Import::run(f.memory, nullptr, *f.target);
    EXPECT_EQ(f.target->boolValue(QStringLiteral("editor.pikoraImportDone")), true) << "set even without a source";
    f.source->set(QStringLiteral("defaultColor"), PlistValue(QStringLiteral("#FF8800")));
    f.run();
    EXPECT_EQ(f.memory.color(), (AnnotationRGBA{0.93, 0.21, 0.21, 1.0})) << "the second run reads nothing";
}

TEST(PikoraImport, DrawingColour) {
    const std::pair<const char*, std::optional<AnnotationRGBA>> cases[] = {
        {"#FF8800", AnnotationRGBA{1, 136 / 255.0, 0, 1}},
        {" ff8800", AnnotationRGBA{1, 136 / 255.0, 0, 1}},
        {"#FF880080", std::nullopt},
        {"orange", std::nullopt},
    };
    // Each case needs a fresh Fixture, because the flag set by the first run would make the next
    // run do nothing. The accepted texts show that a leading space and a missing # are tolerated
    // (0x88 is 136, so green is 136/255), while eight digits are refused.
    for (const auto& [text, colour] : cases) {
        Fixture f;
        f.source->set(QStringLiteral("defaultColor"), PlistValue(QString::fromLatin1(text)));
        f.run();
        EXPECT_EQ(f.memory.color(), colour.value_or(AnnotationRGBA{0.93, 0.21, 0.21, 1.0})) << text;
    }
    Fixture number;
    number.source->set(QStringLiteral("defaultColor"), PlistValue(int64_t(0xFF8800)));
    number.run();
    EXPECT_FALSE(number.target->contains(QStringLiteral("editor.color"))) << "only a text is read";
}

TEST(PikoraImport, EscapeCopies) {
    Fixture absent;
    // false is stored beforehand so that an import which wrote a value for the absent key would
    // show.
    absent.target->set(QStringLiteral("editor.escapeCopies"), PlistValue(false));
    absent.run();
    EXPECT_EQ(absent.target->boolValue(QStringLiteral("editor.escapeCopies")), false) << "untouched";
    const std::pair<PlistValue, bool> cases[] = {
        {PlistValue(false), false}, {PlistValue(true), true}, {PlistValue(int64_t(1)), true},
        {PlistValue(QStringLiteral("YES")), true}, {PlistValue(QStringLiteral("maybe")), false},
    };
    for (const auto& [value, expected] : cases) {
        Fixture f;
        f.source->set(QStringLiteral("copyOnEsc"), value);
        f.run();
        EXPECT_EQ(f.target->boolValue(QStringLiteral("editor.escapeCopies")), expected);
    }
}

TEST(PikoraImport, BackdropLookIsStoredButLeftOff) {
    Fixture f;
    // The frame is stored as on before the import, so the later check on enabled proves that the
    // import switches it off and doesn't just leave a default.
    Backdrop on;
    on.enabled = true;
    on.persist(*f.target);
    f.source->set(QStringLiteral("bdrConfig"), PlistValue(bdr(R"({"padding":80,"innerRadius":9,"shadowIntensity":0,)"
                                                              R"("outerRadius":4,"noise":0.2})")));
    f.run();
    const Backdrop b = f.backdrop();
    // Padding isn't carried over in plain proportion: 20 becomes 0.1 below, yet 80 becomes 0.3 and
    // not 0.4. An outer radius of 4 arrives as 8.
    EXPECT_DOUBLE_EQ(b.padding, 0.3);
    EXPECT_EQ(b.cornerRadius, 18);
    EXPECT_EQ(b.outerRadius, 8);
    EXPECT_DOUBLE_EQ(b.noise, 0.2);
    EXPECT_EQ(b.shadowAmount, 0);
    EXPECT_FALSE(b.shadow);
    EXPECT_FALSE(b.enabled);
    EXPECT_EQ(b.style, BackdropStyle::graphite) << "no colours, no style change";

    Fixture twenty;
    twenty.source->set(QStringLiteral("bdrConfig"), PlistValue(bdr(R"({"padding":20,"shadowIntensity":0.5,"innerRadius":"9"})")));
    twenty.run();
    EXPECT_DOUBLE_EQ(twenty.backdrop().padding, 0.1);
    EXPECT_EQ(twenty.backdrop().shadowAmount, 0.5);
    EXPECT_TRUE(twenty.backdrop().shadow);
    EXPECT_EQ(twenty.backdrop().cornerRadius, 18) << "a text where a number belongs is left alone (the default stays)";
}

TEST(PikoraImport, BackdropColours) {
    struct Case {
        const char* colors;
        std::optional<uint32_t> colour;
    };
    // The first entry that isn't empty counts, so ",#AABBCC" still gives a colour, and a stray
    // leading character does no harm. "#ABC" is read as the plain number 0x000ABC, not widened to
    // six digits, and anything above 0xFFFFFF is refused.
    const Case cases[] = {
        {"#AABBCC,#DDEEFF", 0xAABBCC}, {",#AABBCC", 0xAABBCC}, {"xAABBCC", 0xAABBCC}, {"#", std::nullopt},
        {"", std::nullopt},            {"#GGHHII", std::nullopt}, {"#AABBCCDD", std::nullopt}, {"#1000000", std::nullopt},
        {"#FFFFFF", 0xFFFFFF},         {"#ABC", 0xABC},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.source->set(QStringLiteral("bdrConfig"),
                      PlistValue(QStringLiteral("{\"colors\":\"%1\"}").arg(QString::fromLatin1(c.colors))));
        f.run();
        const Backdrop b = f.backdrop();
        if (c.colour) {
            // One imported colour fills both ends of the custom ground, which goes with the flat
            // fill.
            EXPECT_EQ(b.customFrom, *c.colour) << c.colors;
            EXPECT_EQ(b.customTo, *c.colour) << c.colors;
            EXPECT_EQ(b.customFill, BackdropFill::flat);
            EXPECT_EQ(b.style, BackdropStyle::custom);
        } else {
            EXPECT_EQ(b.customFrom, Backdrop::kDefaultCustomColor) << c.colors;
            EXPECT_EQ(b.style, BackdropStyle::graphite) << c.colors;
        }
    }
}

TEST(PikoraImport, BrokenBackdropTextKeepsTheRest) {
    // An object that is never closed, an array and a bare string: each fails as a backdrop, for
    // not being a complete JSON object.
    for (const char* text : {"{\"padding\": 20", "[1,2]", "\"text\""}) {
        Fixture f;
        f.source->set(QStringLiteral("defaultColor"), PlistValue(QStringLiteral("#00FF00")));
        f.source->set(QStringLiteral("copyOnEsc"), PlistValue(false));
        f.source->set(QStringLiteral("bdrConfig"), PlistValue(QString::fromLatin1(text)));
        f.run();
        EXPECT_EQ(f.memory.color(), (AnnotationRGBA{0, 1, 0, 1}));
        EXPECT_FALSE(f.memory.escapeCopies());
        // A bad text must not leave a half-written backdrop behind, so no key under that prefix
        // may exist, while the colour and the Escape setting are still taken over.
        EXPECT_TRUE(f.target->keys().filter(QStringLiteral("editor.backdrop.")).isEmpty()) << text;
    }
}

TEST(PikoraImport, ReadsItsPropertyListFromTheGivenFolder) {
    EXPECT_FALSE(Import::readSource(QString())) << "no folder configured";
    const QString dir = test::freshDir(QStringLiteral("pikora"));
    EXPECT_FALSE(Import::readSource(dir)) << "no file";
    const PlistDict prefs{{QStringLiteral("defaultColor"), PlistValue(QStringLiteral("#336699"))},
                          {QStringLiteral("copyOnEsc"), PlistValue(false)},
                          {QStringLiteral("bdrConfig"), PlistValue(QStringLiteral("{\"padding\":20}"))}};
    // Both formats go through the same path; Truncate clears what the previous pass wrote.
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        QFile file(QDir(dir).filePath(QStringLiteral("cc.qvaren.pikora.plist")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(writePlist(PlistValue(prefs), format));
        // Closing flushes the buffered bytes, so readSource() finds the whole file.
        file.close();
        const auto source = Import::readSource(dir);
        ASSERT_TRUE(source);
        Fixture f;
        Import::run(f.memory, source.get(), *f.target);
        EXPECT_EQ(f.memory.color().rgb8(), (RGB8{0x33, 0x66, 0x99}));
        EXPECT_FALSE(f.memory.escapeCopies());
        EXPECT_DOUBLE_EQ(f.backdrop().padding, 0.1);
        EXPECT_FALSE(f.backdrop().enabled);
    }
    // Overwrites the good file with a property list whose root is an array: it parses, but holds
    // no keys to read, so no source comes back.
    QFile notDict(QDir(dir).filePath(QStringLiteral("cc.qvaren.pikora.plist")));
    ASSERT_TRUE(notDict.open(QIODevice::WriteOnly | QIODevice::Truncate));
    notDict.write(writePlist(PlistValue(PlistArray{PlistValue(1)})));
    notDict.close();
    EXPECT_FALSE(Import::readSource(dir));
}
