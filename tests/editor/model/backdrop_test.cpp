/*
 * Checks how a backdrop is kept in the settings store, how it is turned into JSON, and how much
 * ground it puts round a picture. persist writes the fields that differ from their defaults and
 * removes the others, and load puts the defaults back for whatever is absent or unusable. The JSON
 * form is stricter: a missing or wrong required key refuses the whole backdrop. The store tests
 * use a store in memory, so no test touches real settings or depends on another.
 */
#include "editor/model/backdrop.h"

#include "system/defaults.h"

#include <QStringList>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace tw;

namespace {
// Puts the shared prefix in front, so tests name only the last part of a key.
QString key(const char* k) { return QStringLiteral("editor.backdrop.") + QLatin1String(k); }
} // namespace

TEST(Backdrop, FreshBackdropStoresTwoKeysAndLoadsBackFromNothing) {
    auto store = Defaults::inMemory();
    Backdrop().persist(*store);
    QStringList keys = store->keys();
    // The store's order of keys is not relied on; the expected list is in sorted order too.
    keys.sort();
    // The switch and the style are written even at their defaults, while the other fields leave no
    // key.
    EXPECT_EQ(keys, (QStringList{key("enabled"), key("style")}));
    EXPECT_EQ(store->boolValue(key("enabled")), false);
    EXPECT_EQ(store->stringValue(key("style")), QStringLiteral("graphite"));
    EXPECT_EQ(Backdrop::load(*Defaults::inMemory()), Backdrop());
}

TEST(Backdrop, EveryFieldRoundTripsAndDefaultsAreRemovedAgain) {
    Backdrop b;
    b.enabled = true;
    b.padding = 0.2;
    b.cornerRadius = 0;
    b.shadowAmount = 0.4;
    b.style = BackdropStyle::custom;
    b.outerRadius = 12;
    b.noise = 0.3;
    b.groundBlur = 8;
    b.ratio = BackdropRatio::sixteenNine;
    b.customFrom = 0xFFFFFFFF;
    b.customTo = 0;
    b.customFill = BackdropFill::radial;
    b.imagePath = QStringLiteral("/tmp/ground.png");
    auto store = Defaults::inMemory();
    b.persist(*store);
    // One key for each field set above, as each differs from its default.
    EXPECT_EQ(store->keys().size(), 13);
    EXPECT_EQ(Backdrop::load(*store), b);
    // 0xFFFFFFFF does not fit a signed 32-bit integer, but a double holds it exactly.
    EXPECT_EQ(store->value(key("from"))->toReal(), 4294967295.0);  // stored as a double

    Backdrop fresh;
    fresh.enabled = true;
    // Persisting over the full store must delete the other 11 keys, or load would bring the old
    // values back.
    fresh.persist(*store);
    EXPECT_EQ(store->keys().size(), 2);
    EXPECT_EQ(Backdrop::load(*store), fresh);
}

TEST(Backdrop, OneKeyCarriesTheShadowSwitchAndAmount) {
    auto store = Defaults::inMemory();
    Backdrop off;
    off.shadow = false;
    off.shadowAmount = 0.7;
    off.persist(*store);
    // Off is stored as an amount of 0, so the 0.7 is lost.
    EXPECT_EQ(store->numberValue(key("shadow")), 0.0);
    Backdrop loaded = Backdrop::load(*store);
    EXPECT_FALSE(loaded.shadow);
    EXPECT_EQ(loaded.shadowAmount, 0);  // the earlier amount is not kept

    Backdrop zero;
    zero.shadowAmount = 0;
    zero.persist(*store);
    // The reverse holds as well: an amount of 0 comes back as switched off, even though the switch
    // was on when stored.
    EXPECT_FALSE(Backdrop::load(*store).shadow);

    struct Case {
        PlistValue stored;
        bool shadow;
        double amount;
    };
    // Any stored number becomes the amount, and the shadow is on only above 0, so -1 is kept but
    // off. Booleans count as 1 and 0. Text is no number and gives the defaults, on with amount 1.
    const Case cases[] = {{PlistValue(0.5), true, 0.5}, {PlistValue(-1.0), false, -1},
                          {PlistValue(int64_t(2)), true, 2}, {PlistValue(true), true, 1},
                          {PlistValue(false), false, 0},     {PlistValue("0.5"), true, 1}};
    for (const Case& c : cases) {
        store->set(key("shadow"), c.stored);
        const Backdrop b = Backdrop::load(*store);
        EXPECT_EQ(b.shadow, c.shadow);
        EXPECT_EQ(b.shadowAmount, c.amount);
    }
}

TEST(Backdrop, LoadFallsBackFieldByField) {
    auto store = Defaults::inMemory();
    // Stored names must match in case: Ocean falls back to graphite here, and ocean is accepted
    // further down.
    store->set(key("style"), PlistValue("Ocean"));
    store->set(key("padding"), PlistValue("0.3"));  // text is no number
    store->set(key("corners"), PlistValue(true));   // a Boolean counts as one
    store->set(key("ratio"), PlistValue("Square"));
    store->set(key("fill"), PlistValue("linear"));
    store->set(key("image"), PlistValue(int64_t(4)));
    Backdrop b = Backdrop::load(*store);
    EXPECT_EQ(b.style, BackdropStyle::graphite);
    EXPECT_EQ(b.padding, 0.08);
    EXPECT_EQ(b.cornerRadius, 1);
    EXPECT_EQ(b.ratio, BackdropRatio::autoRatio);
    EXPECT_EQ(b.customFill, BackdropFill::linear);
    EXPECT_FALSE(b.imagePath);
    store->set(key("style"), PlistValue("ocean"));
    store->set(key("ratio"), PlistValue("nineSixteen"));
    b = Backdrop::load(*store);
    EXPECT_EQ(b.style, BackdropStyle::ocean);
    EXPECT_EQ(b.ratio, BackdropRatio::nineSixteen);

    struct Colour {
        PlistValue stored;
        uint32_t want;
    };
    // The fraction is dropped and the result must fit 32 bits: -0.5 becomes 0 and 4294967295.5 the
    // largest value, while -1 and 4294967296 are out of range. Those, NaN, infinity and text give
    // the default colour.
    const Colour colours[] = {
        {PlistValue(16777215.9), 0xFFFFFF},
        {PlistValue(-0.5), 0},
        {PlistValue(-1.0), 0x6F898B},
        {PlistValue(4294967295.5), 0xFFFFFFFF},
        {PlistValue(4294967296.0), 0x6F898B},
        {PlistValue(std::numeric_limits<double>::quiet_NaN()), 0x6F898B},
        {PlistValue(std::numeric_limits<double>::infinity()), 0x6F898B},
        {PlistValue("255"), 0x6F898B},
        {PlistValue(int64_t(255)), 255},
    };
    for (const Colour& c : colours) {
        store->set(key("from"), c.stored);
        store->set(key("to"), c.stored);
        b = Backdrop::load(*store);
        EXPECT_EQ(b.customFrom, c.want);
        EXPECT_EQ(b.customTo, c.want);
    }
}

TEST(Backdrop, GroundInsets) {
    struct Case {
        bool enabled;
        double padding;
        BackdropRatio ratio;
        Size picture;
        Size want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the first row 0.08 * 500 gives 40 on each side. For the square the padded 1080 by 580
    // grows to 1080 high, so the vertical inset is (1080 - 500) / 2 = 290. At nine to sixteen the
    // height is 1080 * 16 / 9 = 1920 and the inset 710.
    const Case cases[] = {
        {true, 0.08, BackdropRatio::autoRatio, Size(1000, 500), Size(40, 40)},
        {true, 0.08, BackdropRatio::square, Size(1000, 500), Size(40, 290)},
        {true, 0.08, BackdropRatio::nineSixteen, Size(1000, 500), Size(40, 710)},
        {true, 0.08, BackdropRatio::sixteenNine, Size(1000, 1000), Size(531, 80)},  // W = round(1160 * 16/9) = 2062
        {false, 0.5, BackdropRatio::square, Size(1000, 500), Size(0, 0)},
        {true, nan, BackdropRatio::autoRatio, Size(1000, 500), Size(0, 0)},
        {true, nan, BackdropRatio::square, Size(1000, 500), Size(0, 250)},  // the ratio still applies
        {true, -1, BackdropRatio::autoRatio, Size(1000, 500), Size(0, 0)},
        {true, 0.001, BackdropRatio::autoRatio, Size(1000, 500), Size(1, 1)},  // 0.5 rounds away from zero
        {true, 0.08, BackdropRatio::fourThree, Size(0, 500), Size(0, 0)},
    };
    for (const Case& c : cases) {
        Backdrop b;
        b.enabled = c.enabled;
        b.padding = c.padding;
        b.ratio = c.ratio;
        const Size got = b.groundInsets(c.picture);
        EXPECT_EQ(got, c.want) << rawValue(c.ratio).toStdString() << " " << c.padding << " -> " << got.width << " x "
                               << got.height;
    }
}

TEST(Backdrop, StylesRatiosAndJson) {
    const auto [from, to] = colors(BackdropStyle::graphite);
    EXPECT_EQ(from, (AnnotationRGBA{0x2B / 255.0, 0x2D / 255.0, 0x31 / 255.0, 1}));
    EXPECT_EQ(to, (AnnotationRGBA{0x45 / 255.0, 0x48 / 255.0, 0x4F / 255.0, 1}));
    EXPECT_EQ(colors(BackdropStyle::ember).second, rgbColor(0xFF3B30));
    int presets = 0;
    for (BackdropStyle s : kAllBackdropStyles) {
        // The Boolean adds 1 for each preset.
        presets += isPreset(s);
        EXPECT_EQ(backdropStyleFromRaw(rawValue(s)), s);
    }
    EXPECT_EQ(presets, 8);
    for (BackdropStyle s : kBackdropPresets) EXPECT_TRUE(isPreset(s));
    EXPECT_EQ(rawValue(BackdropRatio::autoRatio), QStringLiteral("auto"));
    EXPECT_EQ(ratioValue(BackdropRatio::fourFive), 0.8);
    // The automatic ratio has no number, so callers must test the result before using it.
    EXPECT_FALSE(ratioValue(BackdropRatio::autoRatio));

    Backdrop b;
    b.style = BackdropStyle::image;
    b.imagePath = QStringLiteral("/x.png");
    b.customFrom = 0xFFFFFFFF;
    const QJsonObject o = b.toJson();
    // Read as a 64-bit integer because the value is beyond the range of int.
    EXPECT_EQ(o.value(QStringLiteral("customFrom")).toInteger(), 0xFFFFFFFFLL);
    EXPECT_EQ(Backdrop::fromJson(o), b);
    QJsonObject bad = o;
    bad.remove(QStringLiteral("noise"));
    // Unlike load, fromJson does not fill in a missing field.
    EXPECT_FALSE(Backdrop::fromJson(bad));
    bad = o;
    bad[QStringLiteral("ratio")] = QStringLiteral("Square");
    EXPECT_FALSE(Backdrop::fromJson(bad));
    bad = o;
    bad.remove(QStringLiteral("imagePath"));
    // The image path is the exception: without it the backdrop is still read, only with no path.
    EXPECT_FALSE(Backdrop::fromJson(bad)->imagePath);
}
