#pragma once
// A take's movie once its writer is done with it, or as a kill left it: it
// was recorded in fragments, each on disk once whole, so that it plays up to
// a kill; here it becomes one plain MP4 with its index at the end, the form
// players and editors expect. Its samples stay where they lie and only its
// headers are written; a movie of another form is copied beside it under a
// hidden name, the copy taking its place in one rename. Either way a kill
// meanwhile leaves a movie that plays.
#include <QString>
#include <cstdint>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>

namespace tw::TakeMovie {

struct Plain {
    int64_t pictures = 0;  // video frames the movie holds
    bool cutShort = false; // the movie was cut short (its writer killed): it holds what lay whole in it
};

// Rewrites the movie at `path` in place. A movie that turns out cut short
// is left as it was and the call fails, unless `acceptCut`. The error is
// the sentence to show. Any thread; blocks.
tl::expected<Plain, QString> makePlain(const QString& path, bool acceptCut);
// The same on a queue of its own, so a long take holds no shared thread.
QCoro::Task<tl::expected<Plain, QString>> makePlainLater(QString path, bool acceptCut);

// The movie's length as its file states it, as a player shows it; nothing
// when the file cannot be read. Any thread; blocks.
std::optional<double> seconds(const QString& movie);

// Whether a file in the work folder is one of the copies made here (a kill
// may leave one).
bool isCopyName(const QByteArray& name);

} // namespace tw::TakeMovie
