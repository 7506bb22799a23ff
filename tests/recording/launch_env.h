#pragma once
// A launch's take recovery as the take file tests run it, in the test or in
// a worker process: folders of the test's, a real history store, the save
// folder and name pattern in an in-memory store, and a GIF take's GIF made
// beforehand and linked in where its export would write it (so the only
// large write of a launch is the move of the take's file).
#include "history/history_store.h"
#include "recording/ui/recording_flow.h"
#include "recording/ui/take_history.h"
#include "system/defaults.h"

#include <QFile>
#include <memory>
#include <unistd.h>

namespace tw::test {

struct LaunchFolders {
    QString work, save, recovery;
    QString gif; // what a GIF take's export stands for
};

// `defaults` must outlive the flow made from the result.
inline RecordingFlow::Env launchEnv(const LaunchFolders& f, Defaults& defaults, std::shared_ptr<HistoryStore> store,
                                    TakeHistory::Writer writer = {}, TakeHistory::Poster poster = {}) {
    defaults.set(QStringLiteral("saveFolder"), f.save);
    defaults.set(QStringLiteral("fileNamePattern"), QStringLiteral("take {method}"));
    RecordingFlow::Env e;
    e.defaults = &defaults;
    e.workFolder = [work = f.work] { return tl::expected<QString, QString>(work); };
    e.recoveryFolder = [recovery = f.recovery] { return recovery; };
    e.addToHistory = [store, writer, poster](SavedTake take, TakeHistory::RowTexts texts, bool withPoster) {
        return TakeHistory::add(std::move(take), std::move(texts), store, writer,
                                withPoster ? poster : TakeHistory::Poster{});
    };
    e.trimmedInHistory = [store, writer, poster](SavedTake take, bool withPoster) {
        return TakeHistory::trimmed(std::move(take), store, writer, withPoster ? poster : TakeHistory::Poster{});
    };
    e.hasHistoryRow = [store](const QString& path, const QDateTime& since) {
        return store->hasFile(path, double(since.toMSecsSinceEpoch()) / 1000.0);
    };
    e.exportGIF = [gif = f.gif](QString, QString to, int, int,
                                TakeSaver::Cancel) -> QCoro::Task<tl::expected<void, RecordingError>> {
        if (::link(QFile::encodeName(gif).constData(), QFile::encodeName(to).constData()) != 0)
            co_return tl::unexpected(RecordingError::exportFailed(QStringLiteral("no GIF")));
        co_return tl::expected<void, RecordingError>{};
    };
    return e;
}

} // namespace tw::test
