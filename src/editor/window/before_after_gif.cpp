#include "editor/window/before_after_gif.h"

#include "platform/files.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <QPainter>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>
#include <vector>

namespace tw::BeforeAfterGIF {

namespace {

Error cannotCreate(const QString& detail) {
    return Error(Error::Code::failed, QStringLiteral("The GIF could not be created."), detail, kCannotCreate);
}

Error cannotWrite(const QString& detail) {
    return Error(Error::Code::failed, QStringLiteral("The GIF could not be written."), detail, kCannotWrite);
}

// One frame in at most 256 colours.
struct Indexed {
    std::vector<GifByteType> pixels;
    std::vector<GifColorType> colours;
};

bool quantise(const QImage& rgb, Indexed& out) {
    const unsigned w = unsigned(rgb.width()), h = unsigned(rgb.height());
    const size_t n = size_t(w) * h;
    std::vector<GifByteType> r(n), g(n), b(n);
    for (unsigned y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(int(y)));
        for (unsigned x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            r[i] = GifByteType(qRed(line[x]));
            g[i] = GifByteType(qGreen(line[x]));
            b[i] = GifByteType(qBlue(line[x]));
        }
    }
    int size = 256;
    out.pixels.assign(n, 0);
    out.colours.assign(256, GifColorType{0, 0, 0});
    if (GifQuantizeBuffer(w, h, &size, r.data(), g.data(), b.data(), out.pixels.data(), out.colours.data()) != GIF_OK)
        return false;
    return true;
}

// Closes the giflib handle (and with it the file) whatever happens.
struct GifCloser {
    GifFileType* gif = nullptr;
    ~GifCloser() {
        if (gif) EGifCloseFile(gif, nullptr);
    }
};

QString gifError(int code) {
    const char* s = GifErrorString(code);
    return s ? QString::fromLatin1(s) : QStringLiteral("giflib error %1").arg(code);
}

} // namespace

QImage framed(const QImage& picture, QSize size) {
    QImage canvas(size, QImage::Format_RGB32);
    // When the canvas cannot be made the picture is used as it is.
    if (canvas.isNull()) return picture.convertToFormat(QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    p.drawImage(QPoint((size.width() - picture.width()) / 2, (size.height() - picture.height()) / 2), picture);
    p.end();
    return canvas;
}

Result<void> write(const QImage& before, const QImage& after, const QString& path, double seconds) {
    const int W = std::max(before.width(), after.width());
    const int H = std::max(before.height(), after.height());
    if (W <= 0 || H <= 0 || W > 65535 || H > 65535)
        return fail(cannotCreate(QStringLiteral("a GIF frame must be 1 to 65535 pixels each way")));
    const QImage frames[] = {framed(before, QSize(W, H)), framed(after, QSize(W, H))};
    for (const QImage& f : frames)
        if (f.size() != QSize(W, H)) return fail(cannotCreate(QStringLiteral("the frame could not be made")));

    // A new file beside the destination, made exclusively and never through a link.
    const QFileInfo target(path);
    QByteArray tmpl = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                        QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(cannotCreate(files::errnoText(errno)));
    // Readable like any saved picture (a temporary file starts as the owner's alone).
    ::fchmod(fd, 0644);
    const QString temp = QFile::decodeName(tmpl);
    auto drop = [&temp] { ::unlink(QFile::encodeName(temp).constData()); };

    int err = 0;
    GifCloser closer;
    closer.gif = EGifOpenFileHandle(fd, &err);
    if (!closer.gif) {
        ::close(fd);
        drop();
        return fail(cannotCreate(gifError(err)));
    }
    GifFileType* gif = closer.gif;
    EGifSetGifVersion(gif, true);
    auto failed = [&](const QString& what) {
        const QString why = what + QStringLiteral(": ") + gifError(gif->Error);
        EGifCloseFile(gif, nullptr);
        closer.gif = nullptr;
        drop();
        return fail(cannotWrite(why));
    };
    if (EGifPutScreenDesc(gif, W, H, 8, 0, nullptr) != GIF_OK) return failed(QStringLiteral("screen"));
    // The looping extension: 0 repeats for ever.
    static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, sizeof app, app) != GIF_OK ||
        EGifPutExtensionBlock(gif, sizeof loop, loop) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK)
        return failed(QStringLiteral("loop"));

    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.UserInputFlag = false;
    gcb.DelayTime = int(std::clamp(std::lround(seconds * 100), 0L, 65535L));
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType control[4];
    const size_t controlLength = EGifGCBToExtension(&gcb, control);
    for (const QImage& frame : frames) {
        Indexed indexed;
        if (!quantise(frame, indexed)) return failed(QStringLiteral("palette"));
        ColorMapObject* map = GifMakeMapObject(256, indexed.colours.data());
        if (!map) return failed(QStringLiteral("palette"));
        const bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(controlLength), control) == GIF_OK &&
                        EGifPutImageDesc(gif, 0, 0, W, H, false, map) == GIF_OK;
        GifFreeMapObject(map);
        // Every row must land: a frame written in part is a failed GIF.
        if (!ok) return failed(QStringLiteral("frame"));
        for (int y = 0; y < H; ++y)
            if (EGifPutLine(gif, indexed.pixels.data() + size_t(y) * size_t(W), W) != GIF_OK)
                return failed(QStringLiteral("frame row"));
    }
    closer.gif = nullptr;
    if (EGifCloseFile(gif, &err) != GIF_OK) {
        drop();
        return fail(cannotWrite(gifError(err)));
    }
    if (::rename(tmpl.constData(), QFile::encodeName(path).constData()) != 0) {
        const int e = errno;
        drop();
        return fail(cannotWrite(files::errnoText(e)));
    }
    return {};
}

} // namespace tw::BeforeAfterGIF
