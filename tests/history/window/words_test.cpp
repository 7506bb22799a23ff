// The words of the History window: counts, empty states, row titles,
// dates and take lengths.
#include "history/window/history_words.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {

// Builds a record holding just the fields a test cares about; the rest, ts included, keep what
// CaptureRecord gives them, so a test that checks a date sets ts itself. Passing QString() gives a
// text that is present but null, while std::nullopt or {} gives no text at all, and the title
// cases below use both.
CaptureRecord record(const QString& kind, std::optional<QString> text = std::nullopt,
                     std::optional<QString> filePath = std::nullopt, std::optional<double> seconds = std::nullopt) {
    CaptureRecord r;
    r.kind = kind;
    r.text = std::move(text);
    r.filePath = std::move(filePath);
    r.seconds = seconds;
    return r;
}

} // namespace

// The singular noun is for exactly 1; zero takes the plural like 2 or 200. The filter picks the
// noun, so 1 reads "1 grab" under all but "1 picture" under pictures.
TEST(HistoryFilters, CountsReadAsNouns) {
    struct Case {
        HistoryKindFilter f;
        int64_t n;
        const char* want;
    } cases[] = {
        {HistoryKindFilter::all, 200, "200 grabs"},   {HistoryKindFilter::all, 199, "199 grabs"},
        {HistoryKindFilter::all, 1, "1 grab"},        {HistoryKindFilter::all, 0, "0 grabs"},
        {HistoryKindFilter::text, 37, "37 text grabs"}, {HistoryKindFilter::pictures, 1, "1 picture"},
        {HistoryKindFilter::takes, 2, "2 recordings"},
    };
    for (const auto& c : cases) EXPECT_EQ(HistoryFilters::count(c.f, c.n), QString::fromUtf8(c.want)) << c.want;
}

TEST(HistoryFilters, SegmentsKindsAndRawValues) {
    EXPECT_EQ(HistoryFilters::label(HistoryKindFilter::takes), QStringLiteral("Recordings"));
    // The all filter gives no list rather than an empty one, which keeps "no restriction" distinct
    // from "no kind matches".
    EXPECT_FALSE(HistoryFilters::kinds(HistoryKindFilter::all).has_value());
    // QStringList compares element by element, so these checks fix the order of the kinds as well
    // as their membership.
    EXPECT_EQ(*HistoryFilters::kinds(HistoryKindFilter::pictures),
              (QStringList{QStringLiteral("image"), QStringLiteral("stitch"), QStringLiteral("pin_image")}));
    EXPECT_EQ(*HistoryFilters::kinds(HistoryKindFilter::text), (QStringList{QStringLiteral("ocr"), QStringLiteral("pin_text")}));
    EXPECT_EQ(*HistoryFilters::kinds(HistoryKindFilter::takes), (QStringList{QStringLiteral("recording"), QStringLiteral("gif")}));
    // A raw value without a filter comes back as nullopt, leaving the fallback to the caller. A
    // segment number always yields a filter, so the out-of-range 7 below turns into all.
    EXPECT_FALSE(HistoryFilters::fromRaw(4).has_value());
    EXPECT_FALSE(HistoryFilters::fromRaw(-1).has_value());
    EXPECT_EQ(HistoryFilters::fromSegment(7), HistoryKindFilter::all);
    EXPECT_EQ(HistoryFilters::fromSegment(2), HistoryKindFilter::text);
}

// An empty shortcut selects the sentence that points to the tray menu; otherwise the shortcut's
// text is placed after "Press". The closing "Every grab lands here." belongs to the all filter,
// which is why pictures has the same action without it.
TEST(HistoryFilters, EmptyStatesNameTheActionOrItsMenuRow) {
    struct Case {
        HistoryKindFilter f;
        const char* shortcut;
        const char* want;
    } cases[] = {
        {HistoryKindFilter::all, "", "Choose Copy Area in the tray menu to copy an area. Every grab lands here."},
        {HistoryKindFilter::all, "Ctrl+Shift+2", "Press Ctrl+Shift+2 to copy an area. Every grab lands here."},
        {HistoryKindFilter::pictures, "Ctrl+Shift+2", "Press Ctrl+Shift+2 to copy an area."},
        {HistoryKindFilter::text, "", "Choose Copy Text in the tray menu to copy the text in an area."},
        {HistoryKindFilter::takes, "Ctrl+Shift+5", "Press Ctrl+Shift+5 to record an area."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryFilters::emptyDetail(c.f, QString::fromUtf8(c.shortcut)), QString::fromUtf8(c.want));
    EXPECT_EQ(HistoryFilters::emptyTitle(HistoryKindFilter::text), QStringLiteral("No text grabs yet"));
    // The search text is repeated inside curly quotes, and the filter's label follows only when a
    // filter narrows the list; under all the title ends at the closing quote.
    EXPECT_EQ(HistoryFilters::nothingMatchesTitle(HistoryKindFilter::text, QStringLiteral("zebra")),
              QString::fromUtf8("Nothing matches \u201Czebra\u201D in Text"));
    EXPECT_EQ(HistoryFilters::nothingMatchesTitle(HistoryKindFilter::all, QStringLiteral("zebra")),
              QString::fromUtf8("Nothing matches \u201Czebra\u201D"));
    // Takes are described as searched by file name, the same thing their row title shows, whereas
    // pictures are searched by the text found in them.
    EXPECT_EQ(HistoryFilters::nothingMatchesDetail(HistoryKindFilter::takes),
              QString::fromUtf8("Search reads each recording\u2019s file name."));
    EXPECT_EQ(HistoryFilters::nothingMatchesDetail(HistoryKindFilter::pictures),
              QStringLiteral("Search reads the text found in each grab, in any language."));
}

TEST(HistoryRows, Titles) {
    // One character over the default limit of 160: the title keeps 160 and adds an ellipsis, so it
    // is 161 long again. The case with exactly 160 stays whole.
    const QString long161 = QString(161, QLatin1Char('a'));
    struct Case {
        CaptureRecord r;
        QString want;
        // What primaryTitle must answer while the file is present. Absent, null and blank text all
        // read "No text found", but blank text still counts as primary, because the title's
        // trimming plays no part in that choice.
        bool primary;
    } cases[] = {
        {record(QStringLiteral("ocr"), QString()), QStringLiteral("No text found"), false},
        {record(QStringLiteral("ocr"), std::nullopt), QStringLiteral("No text found"), false},
        {record(QStringLiteral("ocr"), QStringLiteral("  \t ")), QStringLiteral("No text found"), true},
        {record(QStringLiteral("ocr"), long161), QString(160, QLatin1Char('a')) + QChar(0x2026), true},
        {record(QStringLiteral("ocr"), QString(160, QLatin1Char('a'))), QString(160, QLatin1Char('a')), true},
        {record(QStringLiteral("ocr"), QStringLiteral(" one\ntwo\r\nthree ")), QStringLiteral("one two\r three"), true},
        {record(QStringLiteral("recording"), QStringLiteral("ignored"), QStringLiteral("/home/u/Movies/Demo.mp4"), 65),
         QStringLiteral("Demo.mp4"), true},
    };
    for (const auto& c : cases) {
        // The summary trims both ends and turns each line feed into a space, leaving a carriage
        // return where it was: " one\ntwo\r\nthree " becomes "one two\r three". For a recording
        // the file name wins over any text.
        EXPECT_EQ(HistoryRows::summary(c.r), c.want) << c.want.toStdString();
        EXPECT_EQ(HistoryRows::primaryTitle(c.r, false), c.primary) << c.want.toStdString();
    }
    // A take whose movie is gone turns secondary.
    EXPECT_FALSE(HistoryRows::primaryTitle(record(QStringLiteral("gif"), {}, QStringLiteral("/x/a.gif")), true));
    // Characters, not code units: a flag of two code points counts once.
    const QString flags = QString::fromUtf8("\U0001F1F0\U0001F1F7\U0001F1F0\U0001F1F7\U0001F1F0\U0001F1F7");
    // Each flag is two code points, or four UTF-16 units, so the three flags make 12 units. A
    // limit of 2 keeps the first 8 units and adds the ellipsis; counting units would cut inside
    // the first flag.
    EXPECT_EQ(HistoryRows::summary(record(QStringLiteral("ocr"), flags), 2),
              QString::fromUtf8("\U0001F1F0\U0001F1F7\U0001F1F0\U0001F1F7\u2026"));
}

TEST(HistoryRows, KindTitlesAndSymbols) {
    EXPECT_EQ(HistoryRows::kindTitle(QStringLiteral("image")), QStringLiteral("Area or screen"));
    EXPECT_EQ(HistoryRows::kindTitle(QStringLiteral("pin_text")), QStringLiteral("Pinned text"));
    EXPECT_EQ(HistoryRows::kindTitle(QStringLiteral("stitch")), QStringLiteral("Scroll capture"));
    EXPECT_EQ(HistoryRows::kindTitle(QStringLiteral("gif")), QStringLiteral("GIF"));
    // A kind without words of its own is shown by its raw name, and the next check gives it a
    // dashed rectangle, so such a record still gets a readable row.
    EXPECT_EQ(HistoryRows::kindTitle(QStringLiteral("hologram")), QStringLiteral("hologram"));
    EXPECT_EQ(HistoryRows::kindSymbol(QStringLiteral("hologram")), QStringLiteral("rectangle.dashed"));
    EXPECT_EQ(HistoryRows::kindSymbol(QStringLiteral("recording")), QStringLiteral("record.circle"));
    EXPECT_EQ(HistoryRows::kindSymbol(QStringLiteral("pin_image")), QStringLiteral("pin"));
}

TEST(HistoryRows, FriendlyDatesIn24HoursAndEnglish) {
    // The zone and the present moment are both passed in, so the expected words don't depend on
    // the clock or zone of the machine running the test.
    const QTimeZone seoul("Asia/Seoul");
    // Stops the test when the system has no data for this zone, since the dates below would mean
    // nothing in an invalid one.
    ASSERT_TRUE(seoul.isValid());
    const QDateTime now(QDate(2024, 5, 17), QTime(14, 30), seoul);
    // Turns a wall-clock time in Seoul into seconds since the epoch, the form friendlyDate takes.
    auto at = [&](QDate d, QTime t) { return double(QDateTime(d, t, seoul).toSecsSinceEpoch()); };
    EXPECT_EQ(HistoryRows::friendlyDate(at(QDate(2024, 5, 17), QTime(9, 5)), now, seoul), QStringLiteral("Today 09:05"));
    EXPECT_EQ(HistoryRows::friendlyDate(at(QDate(2024, 5, 16), QTime(9, 5)), now, seoul),
              QStringLiteral("Yesterday 09:05"));
    // Older than yesterday but in the same year, the date leaves the year out; the next case falls
    // in the year before and carries it.
    EXPECT_EQ(HistoryRows::friendlyDate(at(QDate(2024, 3, 4), QTime(21, 5)), now, seoul), QStringLiteral("Mar 4, 21:05"));
    EXPECT_EQ(HistoryRows::friendlyDate(at(QDate(2023, 12, 31), QTime(0, 0)), now, seoul),
              QStringLiteral("Dec 31, 2023, 00:00"));
    // Midnight is a day's edge in the zone asked for, not in UTC.
    EXPECT_EQ(HistoryRows::friendlyDate(at(QDate(2024, 5, 17), QTime(0, 30)), now, seoul), QStringLiteral("Today 00:30"));
}

// Lengths round to the nearest second and are then held to at least one: 59.5 becomes 60 and reads
// "1:00", while 0.2 rounds to 0 and is raised to "0:01". Negative and NaN lengths end there too.
// Hours appear from 3600 on, with minutes padded: 3725 is 1 h, 2 min and 5 s, "1:02:05".
TEST(HistoryRows, TakeLengthsAndDetails) {
    struct Case {
        double s;
        const char* want;
    } cases[] = {{65, "1:05"}, {0.2, "0:01"}, {-4, "0:01"}, {59.5, "1:00"}, {3599.4, "59:59"}, {3600, "1:00:00"},
                 {3725, "1:02:05"}, {std::nan(""), "0:01"}};
    for (const auto& c : cases) EXPECT_EQ(HistoryRows::takeLength(c.s), QString::fromUtf8(c.want)) << c.s;

    const QTimeZone utc = QTimeZone::utc();
    const QDateTime now(QDate(2024, 5, 17), QTime(12, 0), utc);
    CaptureRecord take = record(QStringLiteral("recording"), {}, QStringLiteral("/m/Demo.mp4"), 65);
    take.ts = double(QDateTime(QDate(2024, 5, 17), QTime(9, 5), utc).toSecsSinceEpoch());
    // The parts run date, kind, length, joined by a middle dot with two spaces on either side.
    EXPECT_EQ(HistoryRows::detail(take, false, now, utc), QString::fromUtf8("Today 09:05  \u00B7  Recording  \u00B7  1:05"));
    // With the file missing, the notice takes the place of the length, although the record still
    // has its 65 seconds.
    EXPECT_EQ(HistoryRows::detail(take, true, now, utc),
              QString::fromUtf8("Today 09:05  \u00B7  Recording  \u00B7  File moved or deleted"));
    CaptureRecord pic = record(QStringLiteral("image"));
    pic.ts = take.ts;
    // A picture has no seconds, so its line ends after the kind with no trailing separator.
    EXPECT_EQ(HistoryRows::detail(pic, false, now, utc), QString::fromUtf8("Today 09:05  \u00B7  Area or screen"));
}
