// Screens of photos and textures hold no text of their own: Copy Text and
// the History's reading give "No text found" for them and read nothing of
// them, however they were cropped; a tray icon in a corner adds nothing,
// a clock in a panel adds its own words and is read alone, not the photo
// around it. Text laid over a picture (a heading, a meme's caption, thin
// light text on a pastel) is always looked for. The cost is counted, not
// timed: the engine's runs and the pixels it is given.
#include "photo_screens.h"
#include "reading/ocr.h"
#include "reading/ocr_page.h"
#include "reading/ocr_strokes.h"
#include "screen_pages.h"
#include "system/defaults.h"
#include "text/ocr_engine.h"
#include "text_pictures.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace tw {
namespace {

class PhotoScreens : public ::testing::Test {
protected:
    void SetUp() override { Defaults::setStandard(Defaults::inMemory()); }
    void TearDown() override { Defaults::setStandard(nullptr); }
};

struct Reading {
    QStringList words; // what Copy Text keeps, word by word
    int runs = 0;
    int64_t pixels = 0;
};

// The picture read as Copy Text and the History read it (the History's
// reading yields to the user's work and reads on fewer threads, the same
// parts of the same picture), off the GUI thread, with its cost.
Reading readOf(const QImage& picture, bool background) {
    ocr::TextRequest request;
    request.languages = OCREngine::defaultLanguages();
    request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    request.background = background;
    request.engineRuns = std::make_shared<std::atomic<int>>(0);
    request.pixelsRead = std::make_shared<std::atomic<int64_t>>(0);
    const auto read = test::offGuiThread([&] { return OCREngine::perform(request, picture); });
    EXPECT_TRUE(read) << read.error().description.toStdString();
    Reading out;
    if (read) {
        const QString text = OCREngine::summarize(OCREngine::tidy(*read, OCREngine::codesIn(picture))).first;
        out.words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    out.runs = request.engineRuns->load();
    out.pixels = request.pixelsRead->load();
    return out;
}

struct Crop {
    const char* how;
    QImage picture;
};

// Tight, as a selection a little too wide takes it (3 and 10 px of a
// viewer's ground around), and moved by 3 px.
std::vector<Crop> cropsOf(const QImage& picture) {
    return {{"tight", picture},
            {"3 px around", test::withMargin(picture, 3)},
            {"10 px around", test::withMargin(picture, 10)},
            {"shifted 3 px", test::shifted(picture, 3)}};
}

void printRow(const std::string& name, const Reading& r, int64_t area) {
    std::printf("%-46s %6d %9.2f%%  %s\n", name.c_str(), r.runs, 100.0 * double(r.pixels) / double(area),
                r.words.isEmpty() ? "No text found" : qPrintable(r.words.join(QLatin1Char(' '))));
}

void printHeader() {
    std::printf("%-46s %6s %10s  %s\n", "picture", "runs", "area read", "copied");
}

// Scenes a photo or a video frame shows: their sharp parts are no text, the
// tray icon in a corner is none either; the clock in a panel is read on
// its own, by itself and nothing around it. The History's reading reads
// the same parts.
TEST_F(PhotoScreens, PhotoScreensAreReadOnlyWhereTheirWordsStand) {
    struct Screen {
        std::string name;
        QImage picture;
    };
    std::vector<Screen> screens;
    for (unsigned seed : {1u, 2u})
        for (const test::SceneKind& s : test::scenes())
            screens.push_back(
                {std::string(s.name) + " " + std::to_string(seed), test::scene(s.scene, 1920, 1080, seed)});
    screens.push_back({"soft hills and grain", test::photoLike(1920, 1080, 3)});
    printHeader();
    const QString clock = QStringLiteral("14:32");
    for (const Screen& s : screens) {
        for (const Crop& c : cropsOf(s.picture)) {
            const int64_t area = int64_t(c.picture.width()) * c.picture.height();
            {
                const Reading r = readOf(c.picture, false);
                printRow(s.name + ", " + c.how, r, area);
                EXPECT_TRUE(r.words.isEmpty()) << s.name << ", " << c.how;
                EXPECT_EQ(r.runs, 0) << s.name << ", " << c.how;
            }
            {
                const QImage icon = test::withTrayIcon(c.picture);
                const Reading r = readOf(icon, true);
                printRow(s.name + " + tray icon, " + c.how, r, area);
                EXPECT_TRUE(r.words.isEmpty()) << s.name << " + tray icon, " << c.how;
                EXPECT_EQ(r.runs, 0) << s.name << " + tray icon, " << c.how;
            }
            for (const bool background : {false, true}) {
                const QImage panel = test::withClockPanel(c.picture, clock);
                const Reading r = readOf(panel, background);
                printRow(s.name + " + clock, " + c.how + (background ? ", History" : ""), r, area);
                EXPECT_EQ(r.words, QStringList{clock}) << s.name << " + clock, " << c.how;
                // The clock's part, and at most a part or two of a sharp
                // scene that looks like large letters: a few looks at a
                // hundredth or two of the picture.
                EXPECT_LE(r.runs, 12) << s.name << " + clock, " << c.how;
                EXPECT_LT(double(r.pixels), 0.02 * double(area)) << s.name << " + clock, " << c.how;
            }
        }
    }
}

// Textures: colour noise, a grid of app icons, leaves. No text, and no
// reading of the whole.
TEST_F(PhotoScreens, TexturesHoldNoText) {
    struct Texture {
        std::string name;
        QImage picture;
    };
    std::vector<Texture> textures;
    for (unsigned seed : {1u, 2u}) {
        const std::string n = " " + std::to_string(seed);
        textures.push_back({"colour noise" + n, test::colourNoise(800, 600, seed)});
        textures.push_back({"an icon grid" + n, test::iconGrid(800, 600, seed)});
        textures.push_back({"a leaf texture" + n, test::leafTexture(800, 600, seed)});
    }
    textures.push_back({"a leaf texture, a screen of it", test::leafTexture(1920, 1080, 3)});
    textures.push_back({"an icon grid, a screen of it", test::iconGrid(1920, 1080, 3)});
    printHeader();
    for (const Texture& t : textures)
        for (const Crop& c : cropsOf(t.picture)) {
            const int64_t area = int64_t(c.picture.width()) * c.picture.height();
            const Reading r = readOf(c.picture, false);
            printRow(t.name + ", " + c.how, r, area);
            EXPECT_TRUE(r.words.isEmpty())
                << t.name << ", " << c.how << ": " << r.words.join(QLatin1Char(' ')).toStdString();
            EXPECT_LT(double(r.pixels), 0.25 * double(area)) << t.name << ", " << c.how;
        }
}

// Text laid over a picture is looked for where it stands, at every crop:
// its strokes are found, and the parts read take it in.
TEST_F(PhotoScreens, TextOverPicturesIsAlwaysLookedFor) {
    printHeader();
    for (const test::TextOverPicture& t :
         {test::headingOverDarkenedPhoto(), test::outlinedCaption(), test::lightTextOnPastel()}) {
        for (const Crop& c : cropsOf(t.image)) {
            const int by = std::string(c.how) == "tight" ? 0 : std::string(c.how) == "10 px around" ? 10 : 3;
            const QRect text = t.text.translated(by, by);
            const ocr::TextReach reach = ocr::whereTextStands(ocr::greyOf(c.picture));
            const std::string name = std::string(t.name) + ", " + c.how;
            ASSERT_NE(reach.kind, ocr::TextReach::Kind::none) << name;
            if (reach.kind == ocr::TextReach::Kind::parts) {
                // Every line's middle lies in a part read.
                QRect taken;
                for (const QRect& p : reach.parts)
                    if (p.intersects(text)) taken = taken.united(p.intersected(text));
                EXPECT_GE(taken.width(), text.width() * 9 / 10) << name;
                EXPECT_GE(taken.height(), text.height() * 9 / 10) << name;
            }
            // What it reads of them is printed: pages over pictures are
            // prepared for the reader elsewhere.
            const int64_t area = int64_t(c.picture.width()) * c.picture.height();
            printRow(name, readOf(c.picture, false), area);
        }
    }
}

} // namespace
} // namespace tw
