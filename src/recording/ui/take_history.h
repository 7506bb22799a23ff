#pragma once
// The history row of a saved take: kind "recording" or "gif", the saved
// file's path, the take's length, its stamp, area and screen texts, and a
// poster picture in the images folder when one can be made; after a trim
// the same row takes the new poster and length. The take and its card do
// not depend on the row: a row or a change the store refuses is logged and
// handed to the caller to say, and its poster goes with it.
#include "recording/saved_take.h"

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tw {

class HistoryStore;
struct HistoryError;

namespace TakeHistory {

// The texts of a take's row; an absent one is stored as NULL.
struct RowTexts {
    std::optional<QString> stamp;
    std::optional<QString> rect;
    std::optional<QString> screen;
};

// Writes a picture of the given kind into the images folder; its path.
using Writer = std::function<std::optional<QString>(const QImage& picture, const QString& kind)>;
// A frame of the take to show for it; nothing when none can be made.
using Poster = std::function<QCoro::Task<std::optional<QImage>>(SavedTake take)>;
// Told (GUI thread) why the store refused a take's row.
using Refused = std::function<void(const HistoryError& error)>;

// The kind word of a take's row and poster.
QString kind(const SavedTake& take);
// Inserts the take's row. GUI thread; nothing without a store.
QCoro::Task<> add(SavedTake take, RowTexts texts, std::shared_ptr<HistoryStore> store, Writer writer,
                  Poster poster = {}, Refused refused = {});
// After a trim: the newest row of the take's file gets a poster of the
// trimmed file and the kept length, and its old poster goes when it is the
// store's own; when the new poster cannot be written the old one stays. A take whose row is gone changes nothing. GUI thread;
// nothing without a store; a change the store refuses is logged, its new
// poster goes, and it is handed to `refused` to say.
QCoro::Task<> trimmed(SavedTake take, std::shared_ptr<HistoryStore> store, Writer writer, Poster poster = {},
                      Refused refused = {});

} // namespace TakeHistory
} // namespace tw
