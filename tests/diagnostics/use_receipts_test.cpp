/*
 * Checks how use records are turned into JSON, kept as a capped list under a key in a defaults
 * store, and read back. append() reads the existing list, adds the new record, drops the oldest
 * beyond twenty and stores the result as text; records() parses that text into typed records. The
 * tests use in-memory stores of their own, so only the build override is shared, and the test that
 * sets it also clears it.
 */
#include "diagnostics/use_receipts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tw;

namespace {
const QString kKey = QStringLiteral("journey.editor");

// Parses the stored text without the record types, so entries are counted as they lie in the
// store. A missing key gives an empty array.
QJsonArray stored(Defaults& d, const QString& key) {
    return QJsonDocument::fromJson(d.stringValue(key).value_or(QString()).toUtf8()).array();
}

EditorUseRecord editor(double at) {
    EditorUseRecord r;
    r.at = at;
    return r;
}
} // namespace

TEST(UseReceipts, KeepsTheNewestTwentyInOrder) {
    auto d = Defaults::inMemory();
    UseReceipts::append(editor(0), kKey, *d);
    EXPECT_EQ(stored(*d, kKey).size(), 1);
    // With record 0 this makes 21 appends, one over the limit, so 0 is dropped and 1 to 20 remain.
    for (int i = 1; i <= 20; ++i) UseReceipts::append(editor(i), kKey, *d);
    const auto list = UseReceipts::records<EditorUseRecord>(kKey, *d);
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front().at, 1);
    EXPECT_EQ(list.back().at, 20);
    // Stored as text, not data.
    EXPECT_TRUE(d->value(kKey)->isString());
}

TEST(UseReceipts, UnreadableListsAreReplacedByTheNewRecord) {
    // Each text has one flaw: not JSON, a missing required key, a string or a fraction where a
    // whole number belongs, a boolean for an optional number, or an object in place of the list.
    // Any one of them discards the old list.
    const char* bad[] = {
        "not json",
        R"([{"at":1,"marks":0,"handedMarks":0,"copies":0,"saves":0,"pins":0}])",  // no outcome
        R"([{"at":1,"marks":"0","handedMarks":0,"copies":0,"saves":0,"pins":0,"outcome":"closed"}])",
        R"([{"at":1,"marks":0.5,"handedMarks":0,"copies":0,"saves":0,"pins":0,"outcome":"closed"}])",
        R"([{"at":1,"openMs":true,"marks":0,"handedMarks":0,"copies":0,"saves":0,"pins":0,"outcome":"closed"}])",
        R"({"at":1})",
    };
    for (const char* text : bad) {
        auto d = Defaults::inMemory();
        d->set(kKey, PlistValue(QString::fromUtf8(text)));
        UseReceipts::append(editor(7), kKey, *d);
        const auto list = UseReceipts::records<EditorUseRecord>(kKey, *d);
        ASSERT_EQ(list.size(), 1u) << text;
        EXPECT_EQ(list[0].at, 7);
    }
    // Unknown keys and null optionals are fine.
    auto d = Defaults::inMemory();
    d->set(kKey, PlistValue(QStringLiteral(
                     R"([{"at":1,"openMs":null,"x":[1],"marks":2,"handedMarks":0,"copies":0,"saves":0,"pins":0,"outcome":"closed"}])")));
    const auto list = UseReceipts::records<EditorUseRecord>(kKey, *d);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].marks, 2);
    EXPECT_FALSE(list[0].openMs);
}

TEST(UseReceipts, AbsentOptionalsAreLeftOut) {
    RecordingUseRecord r;
    r.at = 3;
    r.gif = true;
    r.fps = 15;
    QJsonObject o = receipts::toJson(r);
    // The outcome is written though it was never set, while unset optionals leave no key.
    // QJsonObject returns its keys sorted.
    EXPECT_EQ(o.keys(), QStringList({QStringLiteral("at"), QStringLiteral("fps"), QStringLiteral("gif"),
                                     QStringLiteral("outcome")}));
    r.endedEarly = true;
    // An optional set to false is a value and is written, unlike one that is unset.
    r.computerAudio = false;
    o = receipts::toJson(r);
    EXPECT_EQ(o.value(QStringLiteral("endedEarly")), QJsonValue(true));
    EXPECT_EQ(o.value(QStringLiteral("computerAudio")), QJsonValue(false));
    const auto back = receipts::fromJson<RecordingUseRecord>(o);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
}

TEST(UseReceipts, BuildIsOmittedWhenTheProgramHasNone) {
    // An empty inner optional overrides the build with none; the bare nullopt below removes the
    // override, and build() has a value again.
    UseReceipts::setBuildForTesting(std::optional<QString>());
    EditorUseRecord r;
    r.build = UseReceipts::build();
    EXPECT_FALSE(receipts::toJson(r).contains(QStringLiteral("build")));
    UseReceipts::setBuildForTesting(std::nullopt);
    EXPECT_TRUE(UseReceipts::build().has_value());
}

TEST(EditorUseRecord, DidCountsOnlyItsThreeWords) {
    EditorUseRecord r;
    r.did(QStringLiteral("closed"));
    r.did(QStringLiteral("opened"));
    // Other words change neither the counts nor the outcome.
    EXPECT_EQ(r, EditorUseRecord{});
    r.did(QStringLiteral("saved"));
    r.did(QStringLiteral("saved"));
    r.did(QStringLiteral("pinned"));
    EXPECT_EQ(r.saves, 2);
    EXPECT_EQ(r.pins, 1);
    // The outcome is the last counted word, so pinned replaces saved while both saves stay
    // counted.
    EXPECT_EQ(r.outcome, QStringLiteral("pinned"));
}

TEST(EditorUseRecord, SecondsRoundToOneDecimalHalfAway) {
    // A half goes up, 0.05 to 0.1 and 12.35 to 12.4, and 7.96 carries into the next whole second.
    // Zero is stored as a value, not left unset.
    struct Case { double in, out; } cases[] = {{12.34, 12.3}, {0.05, 0.1}, {12.35, 12.4}, {0, 0}, {7.96, 8.0}};
    for (const auto& c : cases) {
        EditorUseRecord r;
        r.setSeconds(c.in);
        EXPECT_DOUBLE_EQ(*r.seconds, c.out) << c.in;
    }
}
