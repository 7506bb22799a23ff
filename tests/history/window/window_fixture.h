#pragma once
// A history of a few hundred real rows for the window tests: picture grabs
// with real PNG copies in the store's images folder, text grabs, and takes
// whose movie files exist (a few of them deleted), written through the store.
#include "history/history_store.h"

#include <QColor>
#include <QString>
#include <memory>
#include <vector>

namespace tw::test {

struct FixtureRow {
    int64_t id = 0;
    QString kind;
    QString text;
    QString imagePath;  // empty when none
    QString filePath;   // takes only
    QColor color;       // of the picture
    double ts = 0;
};

struct HistoryFixture {
    QString dir;  // the store's folder
    QString dbPath;
    std::shared_ptr<HistoryStore> store;
    std::vector<FixtureRow> rows;  // in insert order: oldest first

    // `count` rows; every 10th a text grab holding "invoice", every 25th
    // (from the 4th) a recording and (from the 8th) a GIF, the others picture
    // grabs, some with "meeting notes" or "budget report". The newest row
    // is 1 minute old; rows lie 10 minutes apart.
    static HistoryFixture make(int count);
    // An empty store.
    static HistoryFixture empty();

    const FixtureRow& newest() const { return rows.back(); }
    const FixtureRow* byId(int64_t id) const;
    // Picture rows and takes, newest first.
    std::vector<const FixtureRow*> ofKinds(const QStringList& kinds) const;
};

// The colour each picture copy is filled with.
QColor pictureColor(int index);

} // namespace tw::test
