/*
 * Writes two pictures as the two frames of a GIF. Both are centred on one white canvas size, then
 * encoded into a hidden temporary file beside the destination, which takes the final name by a
 * rename once it is finished. A failure after that file exists removes it and leaves the
 * destination alone.
 */
#include "editor/window/before_after_gif.h"

#include "media/gif_palette.h"
#include "media/media_gif.h"
#include "system/files.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace tw::BeforeAfterGIF {

namespace {

Error cannotCreate(const QString& detail) {
    return Error(Error::Code::failed, QStringLiteral("The GIF could not be created."), detail, kCannotCreate);
}

Error cannotWrite(const QString& detail) {
    return Error(Error::Code::failed, QStringLiteral("The GIF could not be written."), detail, kCannotWrite);
}

// The detail says more than the general text, so it is preferred when there is one.
QString describe(const Error& e) { return e.detail.isEmpty() ? e.text : e.detail; }

} // namespace

QImage framed(const QImage& picture, QSize size) {
    QImage canvas(size, QImage::Format_RGB32);
    // When the canvas cannot be made the picture is used as it is.
    if (canvas.isNull()) return picture.convertToFormat(QImage::Format_RGB32);
    // White shows round a smaller picture and through transparent parts. A 100 x 50 picture on a
    // 120 x 80 canvas lands at (10, 15).
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    p.drawImage(QPoint((size.width() - picture.width()) / 2, (size.height() - picture.height()) / 2), picture);
    p.end();
    return canvas;
}

Result<void> write(const QImage& before, const QImage& after, const QString& path, double seconds) {
    // Each side takes the larger of the two: 800 x 600 and 640 x 900 give 800 x 900.
    const int W = std::max(before.width(), after.width());
    const int H = std::max(before.height(), after.height());
    if (W <= 0 || H <= 0 || W > 65535 || H > 65535)
        return fail(cannotCreate(QStringLiteral("a GIF frame must be 1 to 65535 pixels each way")));
    const QImage frames[] = {framed(before, QSize(W, H)), framed(after, QSize(W, H))};
    for (const QImage& f : frames)
        if (f.size() != QSize(W, H)) return fail(cannotCreate(QStringLiteral("the frame could not be made")));

    // A new file beside the destination, made exclusively and never through
    // a link; a name someone else holds is passed over for another.
    const QFileInfo target(path);
    const QString stem = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.');
    QString temp;
    std::unique_ptr<media::GifWriter> writer;
    // Up to 100 names are tried, and just a name already taken leads to another try.
    for (int attempt = 0; !writer; ++attempt) {
        temp = stem + QString::number(QRandomGenerator::global()->generate() & 0xffffff, 16).rightJustified(6, u'0');
        auto created = media::GifWriter::create(temp, QSize(W, H), 0);
        if (created) {
            writer = std::move(*created);
        } else if (created.error().native != EEXIST || attempt == 99) {
            return fail(cannotCreate(describe(created.error())));
        }
    }
    // Closes the writer before unlinking its file. The reason arrives as a string of its own, so
    // it outlives the writer.
    auto drop = [&](const QString& why) {
        writer.reset();
        ::unlink(QFile::encodeName(temp).constData());
        return fail(cannotWrite(why));
    };

    // Hundredths of a second, held to 16 bits: 1.5 seconds gives 150, and a negative time gives 0.
    const int delay = int(std::clamp(std::lround(seconds * 100), 0L, 65535L));
    for (const QImage& frame : frames) {
        // Every row must land: a frame written in part is a failed GIF.
        if (!writer->addFrame(GifPalette::quantize(frame), QPoint(0, 0), delay))
            return drop(QStringLiteral("frame: ") + describe(writer->error()));
    }
    if (!writer->finish()) return drop(describe(writer->error()));
    writer.reset();
    // Both names are in one folder, so the rename replaces an older file in one step.
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        // Kept at once, before another call can change errno.
        const int e = errno;
        return drop(files::errnoText(e));
    }
    return {};
}

} // namespace tw::BeforeAfterGIF
