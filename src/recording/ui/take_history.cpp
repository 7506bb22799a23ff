#include "recording/ui/take_history.h"

#include "history/history_store.h"
#include "system/log.h"

#include <QDateTime>
#include <QFile>

namespace tw {

QString TakeHistory::kind(const SavedTake& take) {
    return take.gif ? QString(HistoryKind::gif) : QString(HistoryKind::recording);
}

QCoro::Task<> TakeHistory::add(SavedTake take, RowTexts texts, std::shared_ptr<HistoryStore> store, Writer writer,
                               Poster poster, Refused refused) {
    if (!store) co_return;
    const QString word = kind(take);
    std::optional<QString> imagePath;
    if (poster) {
        QCoro::Task<std::optional<QImage>> making = poster(take);
        const std::optional<QImage> picture = co_await making;
        if (picture && !picture->isNull() && writer) imagePath = writer(*picture, word);
    }
    const double ts = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const auto row = store->insert(word, std::nullopt, imagePath, texts.rect, texts.screen, texts.stamp,
                                   take.url.toLocalFile(), take.seconds, ts);
    if (row) co_return;
    twLog.error("history insert failed: %{public}s", row.error().description);
    // No row points at the poster: it would only take room.
    if (imagePath) QFile::remove(*imagePath);
    if (refused) refused(row.error());
}

QCoro::Task<> TakeHistory::trimmed(SavedTake take, std::shared_ptr<HistoryStore> store, Writer writer, Poster poster,
                                   Refused refused) {
    if (!store) co_return;
    std::optional<QString> imagePath;
    bool made = false;
    if (poster) {
        // The file at the take's path is the trimmed one by now.
        QCoro::Task<std::optional<QImage>> making = poster(take);
        const std::optional<QImage> picture = co_await making;
        made = picture && !picture->isNull() && writer;
        if (made) imagePath = writer(*picture, kind(take));
    }
    // A poster that was made but could not be written (a full disk) leaves
    // the row its old one: a row without a picture would say less.
    const auto updated = made && !imagePath ? store->updateTakeLength(take.url.toLocalFile(), take.seconds)
                                            : store->updateTake(take.url.toLocalFile(), imagePath, take.seconds);
    if (updated) co_return;
    twLog.error("history take update failed: %s", updated.error().description);
    // No row points at the new poster: it would only take room.
    if (imagePath) QFile::remove(*imagePath);
    if (refused) refused(updated.error());
}

} // namespace tw
