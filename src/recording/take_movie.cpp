#include "recording/take_movie.h"

#include "media/media.h"
#include "recording/queue_future.h"
#include "system/log.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::TakeMovie {

namespace {

const QByteArray kCopyPrefix = QByteArrayLiteral(".tarnwick-plain-");
const QByteArray kCopySuffix = QByteArrayLiteral(".mp4");

} // namespace

bool isCopyName(const QByteArray& name) { return name.startsWith(kCopyPrefix) && name.endsWith(kCopySuffix); }

tl::expected<Plain, QString> makePlain(const QString& path, bool acceptCut) {
    // Rewritten in place or replaced, it must be ours alone: a link, or a
    // second name of a file elsewhere, would have that file written.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return tl::unexpected(QStringLiteral("The movie is not a file of Tarnwick's own."));
    // Where the form allows, only the headers are written: the time does
    // not grow with the take's length.
    const Result<media::CopiedMovie> inPlace = media::makePlainInPlace(path, acceptCut);
    if (inPlace) {
        if (inPlace->cutShort && !acceptCut) return tl::unexpected(QStringLiteral("The movie ends inside its last fragment."));
        return Plain{inPlace->pictures, inPlace->cutShort};
    }
    // Otherwise (a form it does not know, or a file that cannot grow by
    // its index) the movie is left as it was, and a copy is tried.
    if (!inPlace.error().is(Error::Code::unsupported))
        twLog.error("recording: the movie could not be made plain in place: %s", inPlace.error().text);
    const QString copy = QFileInfo(path).absolutePath() + QLatin1Char('/') + QString::fromLatin1(kCopyPrefix) +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QString::fromLatin1(kCopySuffix);
    const QByteArray copyName = QFile::encodeName(copy);
    const Result<media::CopiedMovie> copied = media::copyMovie(path, copy);
    if (!copied) return tl::unexpected(copied.error().text);
    if (copied->cutShort && !acceptCut) {
        ::unlink(copyName.constData());
        return tl::unexpected(QStringLiteral("The movie ends inside its last fragment."));
    }
    // One rename: the movie is the old one or the new one, never a torn one.
    if (std::rename(copyName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int e = errno;
        ::unlink(copyName.constData());
        return tl::unexpected(QStringLiteral("The movie could not be put in place (%1).").arg(QString::fromLocal8Bit(strerror(e))));
    }
    return Plain{copied->pictures, copied->cutShort};
}

std::optional<double> seconds(const QString& movie) {
    auto opened = media::MovieReader::open(movie);
    if (!opened) return std::nullopt;
    const media::Nanos length = (*opened)->movieDuration();
    if (length <= 0) return std::nullopt;
    return double(length) / double(media::kSecond);
}

QCoro::Task<tl::expected<Plain, QString>> makePlainLater(QString path, bool acceptCut) {
    auto queue = std::make_shared<SerialQueue>("tw.rec.plain");
    QFuture<tl::expected<Plain, QString>> work = onQueue(*queue, [path, acceptCut] { return makePlain(path, acceptCut); });
    const tl::expected<Plain, QString> result = co_await work;
    co_return result;
}

} // namespace tw::TakeMovie
