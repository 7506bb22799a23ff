/*
 * Builds real History stores on disk for the window tests and remembers what was written, so a
 * test can compare what the window shows with what went in. make() starts from empty(), then
 * creates each row's files before inserting the row and keeps the id the store returned. The index
 * alone decides a row's kind, text, files and colour, so a test can count on index 28 being a
 * recording with a poster. The remembered rows don't follow later changes to the store.
 */
#include "window_fixture.h"

#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace tw::test {

// Steps of 47 degrees keep neighbouring rows clearly apart in hue: index 7 gives 329, index 8
// wraps from 376 to 16.
QColor pictureColor(int index) { return QColor::fromHsv((index * 47) % 360, 200, 220); }

HistoryFixture HistoryFixture::empty() {
    HistoryFixture f;
    f.dir = freshDir(QStringLiteral("history"));
    f.dbPath = f.dir + QStringLiteral("/history.sqlite");
    auto s = HistoryStore::open(f.dbPath);
    EXPECT_TRUE(s.has_value());
    // On failure the store pointer stays null and the test is already marked failed; make() then
    // returns without rows.
    if (s) f.store = *s;
    return f;
}

HistoryFixture HistoryFixture::make(int count) {
    HistoryFixture f = empty();
    if (!f.store) return f;
    QDir(f.dir).mkpath(QStringLiteral("images"));
    QDir(f.dir).mkpath(QStringLiteral("Movies"));
    const double now = double(QDateTime::currentSecsSinceEpoch());
    for (int i = 0; i < count; ++i) {
        FixtureRow r;
        // The last index is always 60 seconds old. With a count of 3 the ages are 1260, 660 and 60
        // seconds.
        r.ts = now - 60.0 - double(count - 1 - i) * 600.0;
        std::optional<double> seconds;
        // This and the branch for every tenth row never want the same index: here the index ends
        // in 3 or 8, or in 7 or 2, never in 0.
        if (i % 25 == 3 || i % 25 == 7) {
            const bool gif = i % 25 == 7;
            r.kind = gif ? QStringLiteral("gif") : QStringLiteral("recording");
            r.filePath = f.dir + QStringLiteral("/Movies/Take %1.%2").arg(i).arg(gif ? QStringLiteral("gif") : QStringLiteral("mp4"));
            QFile movie(r.filePath);
            EXPECT_TRUE(movie.open(QIODevice::WriteOnly));
            movie.write("take");
            seconds = 65;
        } else if (i % 10 == 0) {
            r.kind = QStringLiteral("ocr");
            r.text = QStringLiteral("invoice number %1\ntotal due").arg(i);
        } else {
            r.kind = QStringLiteral("image");
            // When the remainder is 2 the text stays empty and is stored as null, which gives the
            // tests pictures without text.
            if (i % 3 == 0) r.text = QStringLiteral("meeting notes %1").arg(i);
            else if (i % 3 == 1) r.text = QStringLiteral("budget report %1").arg(i);
        }
        // Every row but the takes' every other one has a picture copy.
        if (r.filePath.isEmpty() || i % 2 == 0) {
            r.color = pictureColor(i);
            QImage pic(320, 180, QImage::Format_RGB32);
            pic.fill(r.color);
            QPainter p(&pic);
            p.fillRect(0, 0, 40, 180, Qt::white);  // a band, so orientation shows
            p.end();
            r.imagePath = f.dir + QStringLiteral("/images/%1-image.png").arg(i);
            EXPECT_TRUE(pic.save(r.imagePath));
        }
        auto id = f.store->insert(r.kind, r.text.isEmpty() && r.kind != QLatin1String("ocr") ? std::nullopt : std::optional(r.text),
                                  r.imagePath.isEmpty() ? std::nullopt : std::optional(r.imagePath),
                                  QStringLiteral("10,20 320x180"), QStringLiteral("display1 1920x1080"),
                                  QStringLiteral("stamp %1").arg(i),
                                  r.filePath.isEmpty() ? std::nullopt : std::optional(r.filePath), seconds, r.ts);
        EXPECT_TRUE(id.has_value());
        // A failed insert still adds its row, with id -1, so rows[i] stays the row of index i.
        r.id = id.value_or(-1);
        f.rows.push_back(r);
    }
    return f;
}

const FixtureRow* HistoryFixture::byId(int64_t id) const {
    // The pointer goes into rows, so it is valid only while the fixture lives and rows is not
    // changed.
    for (const auto& r : rows)
        if (r.id == id) return &r;
    return nullptr;
}

std::vector<const FixtureRow*> HistoryFixture::ofKinds(const QStringList& kinds) const {
    std::vector<const FixtureRow*> out;
    // rows is oldest first; walking it backwards gives the order in which the window lists them.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (kinds.contains(it->kind)) out.push_back(&*it);
    return out;
}

} // namespace tw::test
