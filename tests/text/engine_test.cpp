// The recognition engine: settings it reads, its fallbacks and their log
// lines, "no text" against failure, and the JSON document.
#include "support/test_env.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"
#include "text/editor_vision.h"
#include "text/ocr_engine.h"
#include "text_pictures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QThread>
#include <gtest/gtest.h>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tw {
namespace {

// Collects the log lines written while it lives.
class LogLines {
public:
    // The sink holds a pointer to this object, so only one collector can be in use at a time: a
    // second would take over the sink, and its end would leave none set. The lock is there because
    // lines may be written from the threads that do the reading.
    LogLines() {
        Log::setSink([this](LogLevel level, const QString& line) {
            std::lock_guard<std::mutex> g(mu_);
            lines_ << line;
            // An error goes into both lists, so count() finds errors as well.
            if (level == LogLevel::Error) errors_ << line;
        });
    }
    // Taken off before the members are destroyed, since the sink writes to them.
    ~LogLines() { Log::setSink({}); }
    QStringList errors() const {
        std::lock_guard<std::mutex> g(mu_);
        return errors_;
    }
    int count(const QString& prefix) const {
        std::lock_guard<std::mutex> g(mu_);
        int n = 0;
        // The text may stand anywhere in the line, not just at its start, and a line that holds it
        // twice still counts once.
        for (const QString& l : lines_) n += l.contains(prefix);
        return n;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mu_;
    QStringList lines_, errors_;
};

// Gives each test its own empty in-memory settings as the standard ones, so neither the machine's
// settings nor another test's changes reach the engine. TearDown takes away those settings and the
// models folder that a test may have put in the environment.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults_ = Defaults::inMemory();
        Defaults::setStandard(defaults_);
    }
    void TearDown() override {
        Defaults::setStandard(nullptr);
        qunsetenv("TESSDATA_PREFIX");
    }
    // A models folder holding only the given ones, as TESSDATA_PREFIX.
    void onlyModels(const QStringList& models) {
        // Asked for before TESSDATA_PREFIX is changed, as the copies have to come from the folder
        // in use until then. A failed copy returns from this helper alone and leaves the variable
        // unset; the calling test goes on.
        const QString system = ocr::modelFolder();
        const QString dir = test::freshDir(QStringLiteral("models"));
        for (const QString& m : models)
            ASSERT_TRUE(QFile::copy(system + u'/' + m + QStringLiteral(".traineddata"),
                                    dir + u'/' + m + QStringLiteral(".traineddata")));
        qputenv("TESSDATA_PREFIX", QFile::encodeName(dir));
    }
    template <typename T> static T wait(QFuture<T> f) {
        // Gives the future up to a minute. If it is still not finished, result() below blocks
        // until it is.
        test::waitFor([&] { return f.isFinished(); }, 60000);
        return f.result();
    }
    // Kept so that tests can change settings while the engine reads them through the standard
    // defaults.
    std::shared_ptr<Defaults> defaults_;
};

const test::TextPicture& page() {
    // Drawn at the first call and then shared by the tests, so it must stay unchanged.
    static const test::TextPicture p =
        test::drawLines({QStringLiteral("Shipping label"), QStringLiteral("Order 5531 ready")}, 22);
    return p;
}

QImage blank() {
    QImage b(300, 200, QImage::Format_RGB32);
    b.fill(Qt::white);
    return b;
}

TEST_F(EngineTest, LanguagesComeFromTheSettingOrTheDefault) {
    // One engine is used throughout: each change to the settings shows at the next call, so the
    // values are looked up on every call and not kept from construction.
    OCREngine e;
    const QStringList def{QStringLiteral("ko-KR"), QStringLiteral("en-US")};
    EXPECT_EQ(OCREngine::defaultLanguages(), def);
    EXPECT_EQ(e.preferredLanguages(), def);  // missing
    defaults_->set(QStringLiteral("ocrLanguages"), PlistArray{});
    EXPECT_EQ(e.preferredLanguages(), def);  // empty list
    defaults_->set(QStringLiteral("ocrLanguages"), QStringLiteral("en-US"));
    EXPECT_EQ(e.preferredLanguages(), def);  // a string, not a list
    // One wrong element discards the whole list: "en-US" is not kept on its own, and the default
    // with Korean first comes back.
    defaults_->set(QStringLiteral("ocrLanguages"), PlistArray{PlistValue(QStringLiteral("en-US")), PlistValue(3)});
    EXPECT_EQ(e.preferredLanguages(), def);  // not all strings
    defaults_->set(QStringLiteral("ocrLanguages"), PlistArray{PlistValue(QStringLiteral("en-GB"))});
    // A list of strings is handed on as it stands.
    EXPECT_EQ(e.preferredLanguages(), QStringList{QStringLiteral("en-GB")});

    EXPECT_FALSE(e.languageCorrection());
    defaults_->set(QStringLiteral("ocrLanguageCorrection"), true);
    EXPECT_TRUE(e.languageCorrection());
}

TEST_F(EngineTest, ReadsTextAndLinesWithBothSettings) {
    OCREngine e;
    // Correction may not alter a clear picture's text, so both settings expect the same string.
    for (bool correction : {false, true}) {
        defaults_->set(QStringLiteral("ocrLanguageCorrection"), correction);
        auto text = test::offGuiThread([&] { return e.recognizeSync(page().image); });
        ASSERT_TRUE(text) << text.error().description.toStdString();
        EXPECT_EQ(*text, QStringLiteral("Shipping label\nOrder 5531 ready"));
    }
    // Runs with correction still on, left so by the last turn of the loop.
    auto full = wait(e.recognizeFull(page().image));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->text, QStringLiteral("Shipping label\nOrder 5531 ready"));
    EXPECT_EQ(full->observations.size(), 2u);
    EXPECT_TRUE(full->codes.isEmpty());
    auto async = wait(e.recognize(page().image));
    ASSERT_TRUE(async);
    // The future-based calls must agree with each other and with the blocking call above.
    EXPECT_EQ(*async, full->text);
}

TEST_F(EngineTest, NoTextIsAnEmptyResultAfterOneAttempt) {
    LogLines log;
    OCREngine e;
    auto text = test::offGuiThread([&] { return e.recognizeSync(blank()); });
    // The same blank picture is reported in two ways: the text calls return an error marked as "no
    // text", while the observations call succeeds with an empty string.
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().isNoText());
    auto obs = test::offGuiThread([&] { return e.recognizeObservationsSync(blank()); });
    ASSERT_TRUE(obs);
    EXPECT_TRUE(obs->first.isEmpty());
    auto full = wait(e.recognizeFull(blank()));
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().isNoText());
    // No error line means that an empty page was not taken for a failed attempt, which would have
    // been logged.
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
}

TEST_F(EngineTest, AFullResultCarriesTheCodesFoundWithTheText) {
    QImage both(520, 300, QImage::Format_RGB32);
    both.fill(Qt::white);
    {
        QPainter p(&both);
        p.drawImage(0, 0, page().image);
        // The code covers x 260 to 500 and y 40 to 280, inside the 520 by 300 picture.
        p.drawImage(260, 40, test::drawCode(QStringLiteral("QRCode"), QStringLiteral("https://tarnwick.test/a"), 240, 240));
    }
    OCREngine e;
    auto full = wait(e.recognizeFull(both));
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->text.contains(QStringLiteral("Shipping label")));
    EXPECT_EQ(full->codes, QStringList{QStringLiteral("https://tarnwick.test/a")});
    EXPECT_EQ(wait(e.detectBarcodes(both)), full->codes);
    // For codes, finding nothing is a plain empty list; this call has no error to return.
    EXPECT_TRUE(e.detectBarcodesSync(blank()).isEmpty());
}

// Reads that do not end (a picture on a share that stopped answering, a
// clipboard owner that trickles), more than there are cores: a reading of
// the user's starts at once all the same, and hands its text back while
// they still hang. Each asynchronous entry point is asked in turn.
TEST_F(EngineTest, AReadingStartsAtOnceWhileEveryReadHangs) {
    // Let go however the test ends: a later test may read pictures too.
    struct HeldReads {
        std::mutex mu;
        std::condition_variable open;
        bool opened = false;
        void release() {
            {
                // The flag is set under the lock so that a waiting read cannot miss the change
                // between checking it and going to sleep. Calling release twice does no harm.
                std::lock_guard l(mu);
                opened = true;
            }
            open.notify_all();
        }
    };
    // Shared because each held read keeps its own copy, so the mutex and condition outlive the
    // test body if a read wakes late.
    const auto gate = std::make_shared<HeldReads>();
    // A scope guard built from unique_ptr: its deleter opens the gate and deletes nothing. It is
    // declared after gate and so destroyed first, while the pointer is still valid. Without it a
    // failed ASSERT would leave the reads hanging.
    const std::unique_ptr<HeldReads, std::function<void(HeldReads*)>> letGo(gate.get(),
                                                                            [](HeldReads* g) { g->release(); });
    // With 8 cores this holds 10 reads, so a pool with one thread per core would have none left
    // for the user's reading.
    const int held = QThread::idealThreadCount() + 2;
    // Later counts are relative to this, so reads already under way do not upset them.
    const int before = readsUnderWay();
    for (int i = 0; i < held; ++i)
        startRead([gate] {
            std::unique_lock l(gate->mu);
            // The condition is tested before sleeping and after each wake-up, so a read that
            // starts after the release passes straight through.
            gate->open.wait(l, [&] { return gate->opened; });
        });
    // The entry points are asked only once all the held reads are counted as under way.
    ASSERT_TRUE(test::waitFor([&] { return readsUnderWay() == before + held; }, 10000));

    // What each entry point was asked, read as a text once it is done.
    struct Asked {
        std::function<bool()> finished;
        std::function<QString()> text;
    };
    // Hides the different result types behind two plain functions, so one loop can serve all entry
    // points. Both closures copy the future, and the copies share one result. text() would block
    // on an unfinished future, so finished() has to be checked first.
    const auto asked = [](auto future, auto text) {
        return Asked{[future] { return future.isFinished(); }, [future, text] { return text(future.result()); }};
    };
    OCREngine e;
    const QString lines = QStringLiteral("Shipping label\nOrder 5531 ready");
    const QImage code = test::drawCode(QStringLiteral("QRCode"), QStringLiteral("held"), 200, 200);
    // ask is a function so that a reading starts when the loop reaches it and not when the table
    // is built.
    struct Entry {
        const char* name;
        std::function<Asked()> ask;
        QString expected;
    };
    const Entry entries[] = {
        {"recognizeFull",
         [&] {
             // An error turns into its description, so a failed reading shows its reason in the
             // comparison.
             return asked(e.recognizeFull(page().image), [](const tl::expected<OCREngine::OCRFullResult, OCRError>& r) {
                 return r ? r->text : r.error().description;
             });
         },
         lines},
        {"recognize",
         [&] {
             return asked(e.recognize(page().image),
                          [](const tl::expected<QString, OCRError>& r) { return r ? *r : r.error().description; });
         },
         lines},
        {"detectBarcodes",
         [&] { return asked(e.detectBarcodes(code), [](const QStringList& codes) { return codes.join(u','); }); },
         QStringLiteral("held")},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        QElapsedTimer clock;
        clock.start();
        // Once started, the reading lifts the count to before + held + 1. A quick one may have
        // ended before the count is looked at, so being finished is accepted as well.
        const Asked reading = entry.ask();
        // Under way, as the quit counts it, though every read hangs.
        ASSERT_TRUE(test::waitFor([&] { return readsUnderWay() > before + held || reading.finished(); }, 10000))
            << "not started after " << clock.elapsed() << " ms";
        EXPECT_TRUE(test::waitFor([&] { return reading.finished(); }, 60000));
        // Ends the test here, as text() below would otherwise wait for a result without a limit.
        ASSERT_TRUE(reading.finished()) << "the reading waited for the reads";
        EXPECT_EQ(reading.text(), entry.expected);
        // Exactly the held reads remain: this reading has left the count and none of the held ones
        // was let go, so it did finish beside them.
        EXPECT_EQ(readsUnderWay(), before + held) << "the reads ended meanwhile";
    }
    gate->release();
    // Waits for the held reads to drain so that they do not run on into later tests.
    EXPECT_TRUE(test::waitFor([&] { return readsUnderWay() == before; }, 10000));
}

TEST_F(EngineTest, UnknownLanguagesReadEnglishAtTheFastLevel) {
    LogLines log;
    // No model belongs to this code, so the accurate reading fails and the English fallback
    // delivers the text.
    defaults_->set(QStringLiteral("ocrLanguages"), PlistArray{PlistValue(QStringLiteral("xx-YY"))});
    OCREngine e;
    auto text = test::offGuiThread([&] { return e.recognizeSync(page().image); });
    ASSERT_TRUE(text) << text.error().description.toStdString();
    EXPECT_EQ(*text, QStringLiteral("Shipping label\nOrder 5531 ready"));
    // The reason is a library message, logged in the clear.
    EXPECT_EQ(log.count(QStringLiteral("accurate text failed on the CPU too: ")), 1);
    // The fallback lies inside the first attempt. As it succeeded, the attempt as a whole did not
    // fail and no second one is logged.
    EXPECT_EQ(log.count(QStringLiteral("configured-languages attempt failed")), 0);
}

TEST_F(EngineTest, AFailedFirstAttemptIsReadAgainWithEveryInstalledLanguage) {
    // Without the English model the fast fallback fails too. That makes the whole first attempt
    // fail and brings on the second, which finds Korean among the installed languages.
    onlyModels({QStringLiteral("kor")});
    LogLines log;
    defaults_->set(QStringLiteral("ocrLanguages"), PlistArray{PlistValue(QStringLiteral("xx-YY"))});
    const auto korean = test::drawLines({QStringLiteral("회의 메모")}, 28, QStringLiteral("WenQuanYi Micro Hei"));
    OCREngine e;
    auto text = test::offGuiThread([&] { return e.recognizeSync(korean.image); });
    ASSERT_TRUE(text) << text.error().description.toStdString();
    EXPECT_EQ(*text, QStringLiteral("회의 메모"));
    // One line for two attempts: the first failed at the accurate level, the second read the text
    // there.
    EXPECT_EQ(log.count(QStringLiteral("accurate text failed on the CPU too: ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("ocr configured-languages attempt failed: ")),
              1);

    auto obs = test::offGuiThread([&] { return e.recognizeObservationsSync(korean.image); });
    ASSERT_TRUE(obs);
    EXPECT_EQ(obs->first, QStringLiteral("회의 메모"));
    // This call logs its own wording, with "observations" in it, so the line counted above does
    // not match here.
    EXPECT_EQ(log.count(QStringLiteral("ocr observations configured-languages attempt failed: ")),
              1);
}

TEST_F(EngineTest, AFailedAccurateReadingFallsToEnglishAtTheFastLevel) {
    onlyModels({QStringLiteral("eng")});
    LogLines log;
    ocr::TextRequest r;
    // Korean is asked for while only English is installed, so the accurate reading cannot run.
    // perform is called directly, without the second attempt that the engine's other calls make.
    r.languages = {QStringLiteral("ko-KR")};
    auto read = test::offGuiThread([&] { return OCREngine::perform(r, page().image); });
    ASSERT_TRUE(read) << read.error().description.toStdString();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].text, QStringLiteral("Shipping label"));
    EXPECT_EQ(log.count(QStringLiteral("accurate text failed on the CPU too: ")), 1);
    // A fast request has nothing below it.
    r.level = ocr::Level::fast;
    // The request still names Korean and differs only in its level. At the fast level the failure
    // is returned, though the English model is there.
    EXPECT_FALSE(test::offGuiThread([&] { return OCREngine::perform(r, page().image); }));
}

TEST_F(EngineTest, MissingModelsAreAFailureNeverNothingFound) {
    qputenv("TESSDATA_PREFIX", QFile::encodeName(test::freshDir(QStringLiteral("empty-models"))));
    LogLines log;
    OCREngine e;
    auto text = test::offGuiThread([&] { return e.recognizeSync(page().image); });
    ASSERT_FALSE(text);
    EXPECT_FALSE(text.error().isNoText());
    EXPECT_EQ(text.error().description, QStringLiteral("No text recognition language is installed."));
    // Counted before the next readings, which fail as well and could add lines of their own.
    EXPECT_EQ(log.count(QStringLiteral("ocr configured-languages attempt failed")), 1);

    auto full = wait(e.recognizeFull(page().image));
    ASSERT_FALSE(full);
    EXPECT_FALSE(full.error().isNoText());
    // A picture without text fails the same way: the engine cannot tell.
    auto none = test::offGuiThread([&] { return e.recognizeSync(blank()); });
    ASSERT_FALSE(none);
    EXPECT_FALSE(none.error().isNoText()) << "a blank page must not hide missing models";

    auto all = test::offGuiThread([&] { return EditorVision::readAllText(page().image); });
    // The editor's reading passes the engine's failure on instead of giving an empty text, so a
    // caller can tell the user.
    ASSERT_FALSE(all);
    EXPECT_FALSE(all.error().isNoText());
    EXPECT_FALSE(test::offGuiThread([&] { return EditorVision::readSensitiveBoxes(page().image); }));
    EXPECT_FALSE(test::offGuiThread([&] { return EditorVision::readLines(page().image); }));
    // The plain form turns the failure into an empty list. A caller that needs to know the
    // difference has to use readLines.
    EXPECT_TRUE(test::offGuiThread([&] { return EditorVision::lines(page().image); }).empty());
    // Codes need no models.
    EXPECT_EQ(
        test::offGuiThread([&] {
            // The text part fails as before, yet the payload is still returned.
            return EditorVision::allText(test::drawCode(QStringLiteral("QRCode"), QStringLiteral("still"), 200, 200));
        }),
        QStringLiteral("still"));
}

TEST_F(EngineTest, JSONDocumentKeysOrderAndEscaping) {
    // Empty lists keep their keys, the keys come in alphabetical order, and a slash is written
    // with a backslash before it.
    EXPECT_EQ(OCREngine::makeJSONResult(QStringLiteral("a/b"), {}, {}),
              QStringLiteral(R"({"boxes":[],"codes":[],"text":"a\/b"})"));

    ocr::TextObservation o;
    o.text = QStringLiteral("Say \"hi\"\tnow");
    o.imageSize = Size(1000, 500);
    // Bounds are the box divided by the picture's size and rounded to four decimals: 123.456 /
    // 1000 = 0.123456 becomes 0.1235, and 12.5 / 500 = 0.025 stays.
    o.box = Rect(123.456, 250, 500, 12.5);  // x 0.123456, y 0.5, w 0.5, h 0.025
    // An observation without text is still listed, and its full-size bounds show that whole
    // numbers are written as 1 and 0 without decimals.
    ocr::TextObservation empty;
    empty.imageSize = Size(10, 10);
    empty.box = Rect(0, 0, 10, 10);
    const QString json = OCREngine::makeJSONResult(QStringLiteral("l1\nl2 한"), {o, empty},
                                                   {QStringLiteral("https://x.test/a"), QStringLiteral("\\")});
    // The boxes keep the order they were given in. Quotes, tabs, newlines and backslashes are
    // escaped, while the Korean letter stays as it is.
    EXPECT_EQ(json, QStringLiteral(R"({"boxes":[{"bounds":{"height":0.025,"width":0.5,"x":0.1235,"y":0.5},)"
                                   R"("text":"Say \"hi\"\tnow"},{"bounds":{"height":1,"width":1,"x":0,"y":0},)"
                                   R"("text":""}],"codes":["https:\/\/x.test\/a","\\"],"text":"l1\nl2 한"})"));

    // Halves go away from zero at the fourth decimal.
    ocr::TextObservation half;
    half.text = QStringLiteral("h");
    // A power of two makes 512 / 16384 = 0.03125 exact in binary, so it is a true tie. Rounding
    // ties to the even digit would give 0.0312, which is how x tells the two rules apart; the
    // width gives 0.9688 under either.
    half.imageSize = Size(16384, 1);
    half.box = Rect(512, 0, 16384 - 512, 1);  // x 0.03125 -> 0.0313, w 0.96875 -> 0.9688
    EXPECT_TRUE(OCREngine::makeJSONResult({}, {half}, {}).contains(QStringLiteral(R"("width":0.9688,"x":0.0313)")));

    // Text with no UTF-8 form gives the empty document.
    LogLines log;
    // 0xD800 is half of a surrogate pair and stands for no character alone. The result is still
    // valid JSON but without the usual keys, and the failure is logged once.
    EXPECT_EQ(OCREngine::makeJSONResult(QString(QChar(0xD800)), {}, {}), QStringLiteral("{}"));
    EXPECT_EQ(log.count(QStringLiteral("ocr json serialization failed")), 1);
}

} // namespace
} // namespace tw
