// Listing and searching: full-text phrases, LIKE fallbacks, stamps, file
// names, kind filters, limits and order.
#include "history_test_util.h"

using namespace tw;
using namespace tw::test;

namespace {

class HistorySearch : public ::testing::Test {
protected:
    void SetUp() override {
        store = openStoreIn(freshDir());
        ASSERT_TRUE(store);
        auto add = [&](const char* kind, std::optional<QString> text, double ts, std::optional<QString> stamp = {},
                       std::optional<QString> file = {}) {
            return addRow(*store, QString::fromLatin1(kind), std::move(text), ts, std::move(stamp), std::move(file));
        };
        hello = add("image", QStringLiteral("hello world lower"), 100);
        hel = add("ocr", QStringLiteral("hel lower case"), 200);
        pct = add("image", QStringLiteral("growth x50% done"), 300);
        nopct = add("image", QStringLiteral("growth x50y units"), 310);
        under = add("image", QStringLiteral("name za_b here"), 320);
        nounder = add("image", QStringLiteral("name zaxb here"), 330);
        quoted = add("ocr", QStringLiteral("she said \"hi\" loudly"), 340);
        stamped = add("image", std::nullopt, 350, QStringLiteral("Invoice-2024 ACME"));
        both = add("image", QStringLiteral("acme rocket"), 360, QStringLiteral("acme"));
        take = add("recording", std::nullopt, 370, std::nullopt, QStringLiteral("/home/u/Movies/Demo.mp4"));
        quirk = add("it's", QStringLiteral("odd kind"), 380);
        sameA = add("gif", QStringLiteral("twin frame"), 400);
        sameB = add("gif", QStringLiteral("twin frame"), 400);
    }

    std::shared_ptr<HistoryStore> store;
    int64_t hello, hel, pct, nopct, under, nounder, quoted, stamped, both, take, quirk, sameA, sameB;
};

} // namespace

TEST_F(HistorySearch, Queries) {
    const std::optional<QStringList> all;
    struct Case {
        const char* query;
        std::optional<QStringList> kinds;
        int limit;
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"HELLO", all, 50, {hello}},                               // case does not matter to the index
        {"hel lo", all, 50, {hel}},                                // phrase, last word a prefix
        {"lowe", all, 50, {hel, hello}},                           // newest first
        {"said \"hi", all, 50, {quoted}},                          // a quote is doubled, no SQL error
        {"\"", all, 50, {quoted}},                                 // a lone quote falls back to LIKE
        {"50%", all, 50, {pct}},                                   // % is literal in the fallback
        {"a_b", all, 50, {under}},                                 // _ is literal in the fallback
        {"invoice-2024", all, 50, {stamped}},                      // stamp only, ASCII case-insensitive
        {"acme", all, 50, {both, stamped}},                        // text and stamp hit: once each
        {"demo", all, 50, {take}},                                 // the file's own name
        {"DEMO", all, 50, {take}},
        {"movies", all, 50, {}},                                   // a folder name alone does not count
        {"twin", all, 50, {sameB, sameA}},                         // equal times: larger id first
        {"odd", QStringList{QStringLiteral("it's")}, 50, {quirk}}, // a quote in a kind is harmless
        {"lower", QStringList{QStringLiteral("ocr")}, 50, {hel}},
        {"lower", QStringList{}, 50, {}},                          // an empty kind list matches nothing
        {"lower", all, 0, {}},
        {"acme", all, 1, {both}},                                  // the merge keeps at most limit
        {"no such words", all, 50, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(store->search(QString::fromUtf8(c.query), c.limit, c.kinds)), c.expected);
    }
}

TEST_F(HistorySearch, MergedResultIsOrderedAndCut) {
    // "acme" hits text (both) and stamps (stamped, both); add an older text
    // hit so the merge has to sort across the lists.
    const int64_t old = addRow(*store, QStringLiteral("image"), QStringLiteral("acme old"), 10);
    EXPECT_EQ(ids(store->search(QStringLiteral("acme"), 10)), std::vector<int64_t>({both, stamped, old}));
    EXPECT_EQ(ids(store->search(QStringLiteral("acme"), 2)), std::vector<int64_t>({both, stamped}));
}

TEST_F(HistorySearch, EachSourceKeepsItsNewestRows) {
    // Five stamp matches beyond the limit: only the newest of them count,
    // then merge with the text hits by time.
    std::vector<int64_t> tagged;
    for (int i = 0; i < 5; ++i)
        tagged.push_back(addRow(*store, QStringLiteral("image"), std::nullopt, 1000 + i, QStringLiteral("zz-tag")));
    const int64_t textOnly = addRow(*store, QStringLiteral("image"), QStringLiteral("zz tag note"), 1002.5);
    EXPECT_EQ(ids(store->search(QStringLiteral("zz-tag"), 3)), std::vector<int64_t>({tagged[4], tagged[3], textOnly}));
    EXPECT_EQ(ids(store->search(QStringLiteral("zz-tag"), 2, QStringList{QStringLiteral("ocr")})), std::vector<int64_t>{});
    EXPECT_EQ(ids(store->search(QStringLiteral("zz-tag"), 4, QStringList{QStringLiteral("image")})),
              std::vector<int64_t>({tagged[4], tagged[3], textOnly, tagged[2]}));
}

TEST_F(HistorySearch, BlankQueryListsRecent) {
    const auto recent = store->listRecent(5);
    ASSERT_TRUE(recent);
    EXPECT_EQ(ids(*recent), std::vector<int64_t>({sameB, sameA, quirk, take, both}));
    EXPECT_EQ(ids(store->search(QStringLiteral(" \n\t\u00a0\u2003"), 5)), ids(*recent));
    EXPECT_TRUE(store->listRecent(0)->empty());
    EXPECT_TRUE(store->listRecent(10, QStringList{})->empty());
    EXPECT_EQ(ids(*store->listRecent(10, QStringList{QStringLiteral("gif"), QStringLiteral("recording")})),
              std::vector<int64_t>({sameB, sameA, take}));
}

TEST_F(HistorySearch, RecordsReadBackEveryColumn) {
    auto id = store->insert(QStringLiteral("recording"), QStringLiteral("frames"), QStringLiteral("/i/p.png"),
                            QStringLiteral("0,0 640x480"), QStringLiteral("display1 1920x1080"),
                            QStringLiteral("stamp"), QStringLiteral("/m/clip.mp4"), 3.5, 999);
    ASSERT_TRUE(id);
    const auto rows = store->listRecent(1);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const CaptureRecord& r = rows->front();
    EXPECT_EQ(r.id, *id);
    EXPECT_EQ(r.ts, 999);
    EXPECT_EQ(r.kind, QStringLiteral("recording"));
    EXPECT_EQ(r.text, QStringLiteral("frames"));
    EXPECT_EQ(r.imagePath, QStringLiteral("/i/p.png"));
    EXPECT_EQ(r.rect, QStringLiteral("0,0 640x480"));
    EXPECT_EQ(r.screen, QStringLiteral("display1 1920x1080"));
    EXPECT_EQ(r.filePath, QStringLiteral("/m/clip.mp4"));
    EXPECT_EQ(r.seconds, 3.5);
    // Absent values read back as absent.
    const auto stampedRow = store->search(QStringLiteral("invoice"), 1);
    ASSERT_EQ(stampedRow.size(), 1u);
    EXPECT_FALSE(stampedRow[0].text || stampedRow[0].filePath || stampedRow[0].seconds || stampedRow[0].imagePath);
}

// A page of a common word equals the head of its whole result list: the
// stamp and file-name matches interleave with the text hits by time
// (equal times included), whatever the page size and kind filter.
TEST(HistorySearchPages, APageIsTheHeadOfTheWholeList) {
    auto s = openStoreIn(freshDir());
    ASSERT_TRUE(s);
    const char* kinds[] = {"image", "ocr", "recording"};
    // Rows come in threes sharing one time: a text hit first, then a file
    // and a stamp hit with larger ids, so every page's last text hit has
    // newer stamp and file hits beside it at the same time.
    for (int i = 0; i < 900; ++i) {
        const double ts = 1000 + i / 3;
        std::optional<QString> text, stamp, file;
        if (i % 3 == 0 || i % 5 == 0)
            text = QStringLiteral("%1 note %2").arg(i % 2 ? QStringLiteral("a") : QStringLiteral("the")).arg(i);
        if (i % 3 == 1) file = QStringLiteral("/home/u/Videos/then %1.mp4").arg(i);
        if (i % 3 == 2) stamp = QStringLiteral("THE-%1").arg(i);
        addRow(*s, QString::fromLatin1(kinds[(i / 3) % 3]), text, ts, stamp, file);
    }
    for (const char* query : {"the", "note", "then"}) {
        for (const std::optional<QStringList>& only :
             {std::optional<QStringList>(),
              std::optional<QStringList>(QStringList{QStringLiteral("ocr"), QStringLiteral("image")})}) {
            const std::vector<int64_t> whole = ids(s->search(QString::fromLatin1(query), 100000, only));
            ASSERT_GT(whole.size(), 50u);
            for (const int page : {1, 2, 7, 50, 200}) {
                SCOPED_TRACE(std::string(query) + " page " + std::to_string(page) + (only ? " ocr+image" : ""));
                EXPECT_EQ(ids(s->search(QString::fromLatin1(query), page, only)),
                          std::vector<int64_t>(whole.begin(),
                                               whole.begin() + std::min<qsizetype>(page, qsizetype(whole.size()))));
            }
        }
    }
}

// The substring match must agree with SQLite's LIKE on the escaped query,
// which is what the stored-data semantics were defined by.
TEST(HistorySearchMatch, AgreesWithLike) {
    const QString dir = freshDir();
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    const QStringList stamps = {QStringLiteral("Report 50% DONE"), QStringLiteral("report 50 done"),
                                QStringLiteral("a_b"), QStringLiteral("axb"), QStringLiteral("C:\\path\\file"),
                                QStringLiteral("Ärger über Öl"), QStringLiteral("ärger"), QStringLiteral("straße"),
                                QStringLiteral("STRASSE"), QStringLiteral("日本語テキスト"), QString()};
    double ts = 1;
    for (const QString& st : stamps) addRow(*s, QStringLiteral("image"), std::nullopt, ts++, st);
    addRow(*s, QStringLiteral("image"), std::nullopt, ts++);  // NULL stamp

    const QStringList queries = {"report", "REPORT 50", "50%", "0% d", "a_b", "_", "%", "\\path", "\\",
                                 "ärger", "Ärger", "ÄRGER", "über ö", "ß", "strasse", "本語", "x"};
    for (const QString& q : queries) {
        SCOPED_TRACE(q.toStdString());
        QString esc = q;
        esc.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('%'), QStringLiteral("\\%"));
        esc.replace(QLatin1Char('_'), QStringLiteral("\\_")).replace(QLatin1Char('\''), QStringLiteral("''"));
        const QStringList like = rawQuery(dir + QStringLiteral("/history.sqlite"),
                                          QStringLiteral("SELECT id FROM captures WHERE IFNULL(stamp,'') LIKE '%%1%' "
                                                         "ESCAPE '\\' ORDER BY ts DESC, id DESC")
                                              .arg(esc));
        QStringList got;
        for (int64_t id : ids(s->search(q, 100))) got << QString::number(id);
        EXPECT_EQ(got, like);
    }
}
