// The mosaic scramble: cell sampling on the picture's grid, the source map,
// the two mixes, and the same result on every run and thread.
#include "editor/model/mosaic_scramble.h"

#include <QCryptographicHash>
#include <QImage>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace tw;

namespace {

// A piece whose pixel at (x, y), y counted up from the bottom, is colour(x, y).
QImage piece(int w, int h, const std::function<QRgb(int, int)>& colour) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, h - 1 - y, colour(x, y));
    return img;
}

QRgb at(const QImage& img, int x, int y) { return img.pixel(x, img.height() - 1 - y); }

// Every pixel a colour of its own.
QRgb distinct(int x, int y) { return qRgba(x * 7 % 256, y * 11 % 256, (x * y) % 256, 255); }

QByteArray digest(const QImage& img) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (int y = 0; y < img.height(); ++y)
        h.addData(QByteArrayView(reinterpret_cast<const char*>(img.constScanLine(y)), img.width() * 4));
    return h.result().toHex();
}

} // namespace

TEST(MosaicScramble, OneCellShowsItsCentreColour) {
    const QImage p = piece(5, 5, distinct);
    const auto out = MosaicScramble::scrambled(p, Rect(0, 0, 5, 5), 8, 42);
    ASSERT_TRUE(out);
    // The cell's centre (4, 4) lies inside the piece.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(at(*out, x, y), distinct(4, 4));
    EXPECT_EQ(MosaicScramble::sources(1, 1, 42), (std::vector<int64_t>{0}));
}

TEST(MosaicScramble, CellsLieOnThePicturesOwnGrid) {
    // The piece starts at picture x = 10 with cells of 8: its first cell is
    // picture columns 8..15, read at picture x = 12 (piece x = 2); the second
    // is 16..23, read at picture x = 20 (piece x = 10).
    const QImage p = piece(14, 1, [](int x, int) { return qRgba(x * 10, 0, 0, 255); });
    const auto out = MosaicScramble::scrambled(p, Rect(10, 0, 14, 1), 8, 7);
    ASSERT_TRUE(out);
    const std::vector<int64_t> map = MosaicScramble::sources(2, 1, 7);
    const QRgb cells[2] = {at(p, 2, 0), at(p, 10, 0)};
    for (int x = 0; x < 14; ++x) EXPECT_EQ(at(*out, x, 0), cells[map[x < 6 ? 0 : 1]]) << x;
    // A cell whose centre falls outside the piece reads the nearest pixel inside.
    const auto cut = MosaicScramble::scrambled(piece(3, 3, distinct), Rect(0, 0, 3, 3), 8, 7);
    ASSERT_TRUE(cut);
    EXPECT_EQ(at(*cut, 0, 0), distinct(2, 2));
}

TEST(MosaicScramble, AnywhereMixUpTo400CellsNearbyAbove) {
    for (const auto& [w, h] : {std::pair{20, 20}, std::pair{20, 21}, std::pair{1, 3}}) {
        const QImage p = piece(w, h, distinct);
        const uint64_t seed = 0x1234;
        const auto out = MosaicScramble::scrambled(p, Rect(0, 0, w, h), 1, seed);
        ASSERT_TRUE(out);
        std::vector<uint32_t> colours;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) colours.push_back(at(p, x, y));
        if (w * h > 400) MosaicScramble::mixedNearby(colours, w, h, seed);
        else MosaicScramble::mixed(colours, seed);
        const auto map = MosaicScramble::sources(w, h, seed);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(at(*out, x, y), colours[size_t(map[size_t(y * w + x)])]) << w << "x" << h;
    }
    // Fewer than four cells keep their colours.
    std::vector<uint32_t> three{1, 2, 3};
    MosaicScramble::mixed(three, 99);
    EXPECT_EQ(three, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(MosaicScramble, MixesAreByteWiseMeansOfThreeCells) {
    std::vector<uint32_t> colours(30);
    for (size_t i = 0; i < colours.size(); ++i) colours[i] = uint32_t(i % 2 ? 0xFF00FF00u : 0x00FF00FFu);
    MosaicScramble::mixed(colours, 5);
    for (uint32_t c : colours)
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t byte = (c >> shift) & 0xFF;
            EXPECT_TRUE(byte == 0 || byte == 85 || byte == 170 || byte == 255) << std::hex << c;
        }
    std::vector<uint32_t> flat(600, 0x80402010u);
    MosaicScramble::mixedNearby(flat, 30, 20, 5);
    EXPECT_EQ(flat, std::vector<uint32_t>(600, 0x80402010u));
}

TEST(MosaicScramble, SourcesArePermutationsOfNearbyCells) {
    for (const auto& [cols, rows] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{40, 25}}) {
        const auto map = MosaicScramble::sources(cols, rows, 77);
        ASSERT_EQ(map.size(), size_t(cols * rows));
        EXPECT_EQ(std::set<int64_t>(map.begin(), map.end()).size(), map.size()) << "every cell once";
        for (int64_t k = 0; k < int64_t(map.size()); ++k) {
            EXPECT_LE(std::abs(map[size_t(k)] % cols - k % cols), 6);
            EXPECT_LE(std::abs(map[size_t(k)] / cols - k / cols), 6);
        }
    }
    EXPECT_TRUE(MosaicScramble::sources(0, 5, 1).empty());
    EXPECT_NE(MosaicScramble::sources(40, 25, 77), MosaicScramble::sources(40, 25, 78));
}

TEST(MosaicScramble, SameOnEveryRunAndEveryThread) {
    const QImage p = piece(301, 233, distinct);
    const Rect rect(37, 11, 301, 233);
    const auto first = MosaicScramble::scrambled(p, rect, 9, 0xDEADBEEFull);
    ASSERT_TRUE(first);
    // Pinned: a change of the generator, the map or either mix shows here.
    EXPECT_EQ(digest(*first).toStdString(), "8d77d10558abf2acfe97e6ce58ea1f4437e7221c34049d565898d44b078f5169");
    std::vector<QImage> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = *MosaicScramble::scrambled(p, rect, 9, 0xDEADBEEFull); });
    for (auto& t : threads) t.join();
    for (const QImage& r : results) EXPECT_EQ(r, *first);
    EXPECT_NE(*MosaicScramble::scrambled(p, rect, 9, 0xDEADBEF0ull), *first) << "another seed scrambles otherwise";
}

TEST(MosaicScramble, NothingToScramble) {
    EXPECT_FALSE(MosaicScramble::scrambled(QImage(), Rect(0, 0, 1, 1), 8, 1));
    EXPECT_FALSE(MosaicScramble::scrambled(piece(4, 4, distinct), Rect(0, 0, 4, 4), 0, 1));
}
