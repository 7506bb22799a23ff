/*
 * Writes and reads animated GIFs through giflib, with its input and output going through callbacks
 * here. The writer must be created, given its frames and then finished: giflib's bytes collect in
 * a buffer that is flushed to an exclusively created file, and the first failure sticks, so later
 * calls return false. The reader is one loop over the file's records that hands each image to a
 * callback; inspect lets it run to the end, while composedFrame draws the images on a canvas and
 * stops at the wanted one.
 */
#include "platform/media_gif.h"

#include "platform/files.h"

#include <QFile>

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace tw::media {

namespace {

QString writeSentence(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR: return QStringLiteral("The folder for the GIF does not exist.");
    case EACCES:
    case EPERM:
    case EROFS: return QStringLiteral("The GIF can not be written in that folder.");
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return QStringLiteral("There is not enough disk space for the GIF.");
    case EEXIST: return QStringLiteral("A file already exists at the output location.");
    default: return QStringLiteral("The GIF could not be written (%1).").arg(QString::fromLocal8Bit(strerror(err)));
    }
}

// Keeps the raw errno and the system's text beside the sentence meant for the user.
Error writeError(int err) {
    return Error(Error::codeOfErrno(err), writeSentence(err), QString::fromLocal8Bit(strerror(err)), err);
}

// Shared by the reader for a file that can not be opened and for one giflib can not parse.
const Error kUnreadable(Error::Code::invalid, QStringLiteral("The GIF can not be read."));

} // namespace

// ---------------------------------------------------------------- writer

struct GifWriter::Impl {
    int fd = -1;
    int lastErrno = 0;
    GifFileType* gif = nullptr;
    QSize canvas;
    std::vector<GifByteType> buffer;  // bytes not yet written to the file

    ~Impl() {
        if (gif) EGifCloseFile(gif, nullptr);  // its writes go to a closed handle and fail quietly
        if (fd >= 0) ::close(fd);
    }

    // Writes the whole buffer, going on after short writes and interrupted calls. On failure the
    // errno stays in lastErrno, which makes output refuse further bytes, so a half-written buffer
    // is not sent again by it.
    bool flush() {
        size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                lastErrno = errno;
                return false;
            }
            done += size_t(n);
        }
        buffer.clear();
        return true;
    }

    // giflib's write callback. Returning fewer bytes than asked, here 0, makes the giflib call
    // that led here fail, which is how a full disk reaches addFrame.
    static int output(GifFileType* gif, const GifByteType* bytes, int size) {
        auto* self = static_cast<Impl*>(gif->UserData);
        if (self->fd < 0 || self->lastErrno) return 0;
        self->buffer.insert(self->buffer.end(), bytes, bytes + size);
        // giflib writes in small pieces; gathering 256 KiB first saves system calls. A write error
        // can therefore show up several frames after the one whose bytes it concerns, or not until
        // finish.
        if (self->buffer.size() >= 256 * 1024 && !self->flush()) return 0;
        return size;
    }
};

GifWriter::GifWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
GifWriter::~GifWriter() = default;

Result<std::unique_ptr<GifWriter>> GifWriter::create(const QString& path, QSize canvas,
                                                                       std::optional<int> loopCount, int mode) {
    if (canvas.width() < 1 || canvas.height() < 1 || canvas.width() > 65535 || canvas.height() > 65535)
        return fail(Error(Error::Code::invalid, QStringLiteral("A GIF is 1 to 65535 pixels on each side.")));
    auto impl = std::make_unique<Impl>();
    impl->canvas = canvas;
    // O_EXCL and O_NOFOLLOW make sure the file is a new one made by this call, which is also why
    // undo below may delete it.
    impl->fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (impl->fd < 0) {
        // Saved at once, before another call can change errno.
        const int e = errno;
        return fail(writeError(e));
    }
    // Written under a temporary's name (a trim), the file is known for one
    // still being written while this writer lives.
    files::holdAsWriter(impl->fd);
    auto undo = [&](const QString& text) {
        // A system error recorded by flush says more than the general text, so it goes first.
        const int e = impl->lastErrno;
        ::unlink(QFile::encodeName(path).constData());
        return fail(e ? writeError(e) : Error(Error::Code::failed, text));
    };
    int err = 0;
    impl->gif = EGifOpen(impl.get(), &Impl::output, &err);
    if (!impl->gif) return undo(QStringLiteral("The GIF output could not be created."));
    // Has to come before the screen descriptor, which writes the version into the header; the
    // extensions used here belong to GIF89a.
    EGifSetGifVersion(impl->gif, true);
    // There is no global colour table, so each frame has to bring its own, as addFrame does.
    if (EGifPutScreenDesc(impl->gif, canvas.width(), canvas.height(), 8, 0, nullptr) != GIF_OK)
        return undo(QStringLiteral("The GIF output could not be created."));
    if (loopCount) {
        // The application extension browsers and players know as looping.
        const GifByteType loop[3] = {1, GifByteType(*loopCount & 0xff), GifByteType((*loopCount >> 8) & 0xff)};
        // The count goes low byte first after the block's id 1: a count of 300 is stored as 1, 44,
        // 1, and walk puts it together again as 44 + 256.
        if (EGifPutExtensionLeader(impl->gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(impl->gif, 11, "NETSCAPE2.0") != GIF_OK ||
            EGifPutExtensionBlock(impl->gif, 3, loop) != GIF_OK || EGifPutExtensionTrailer(impl->gif) != GIF_OK)
            return undo(QStringLiteral("The GIF output could not be created."));
    }
    return std::unique_ptr<GifWriter>(new GifWriter(std::move(impl)));
}

// Writes one frame as a graphics control extension, an image descriptor with its own colour table,
// and the rows. A picture refused for its shape also sets the error, so after it neither another
// frame nor finish will succeed.
bool GifWriter::addFrame(const IndexedPicture& p, QPoint at, int delay) {
    auto fail = [this](const QString& text) {
        if (error_.text.isEmpty())
            error_ = d->lastErrno ? writeError(d->lastErrno) : Error(Error::Code::failed, text);
        return false;
    };
    if (!d->gif || !error_.text.isEmpty()) return false;
    const QRect frame(at, QSize(p.width, p.height));
    // The frame has to lie wholly inside the canvas, and the index count must match the size,
    // because the row copy below relies on it.
    if (p.width < 1 || p.height < 1 || !QRect(QPoint(0, 0), d->canvas).contains(frame) || p.palette.empty() ||
        p.palette.size() > 256 || p.indices.size() != size_t(p.width) * size_t(p.height))
        return fail(QStringLiteral("A GIF frame could not be made."));
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    // The file has 16 bits for the delay, so 70000 would become 65535 and a negative value 0.
    gcb.DelayTime = std::clamp(delay, 0, 65535);
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // A colour table holds a power of two entries; the rest stay black.
    int entries = 2;
    while (entries < int(p.palette.size())) entries *= 2;
    // Five colours give a table of 8 with three black entries, and a single colour gives a table
    // of 2. GifMakeMapObject refuses a count that is not a power of two.
    std::vector<GifColorType> colours(size_t(entries), GifColorType{0, 0, 0});
    for (size_t i = 0; i < p.palette.size(); ++i)
        colours[i] = GifColorType{GifByteType(p.palette[i] >> 16), GifByteType(p.palette[i] >> 8), GifByteType(p.palette[i])};
    ColorMapObject* map = GifMakeMapObject(entries, colours.data());
    if (!map) return fail(QStringLiteral("There is not enough memory for the GIF."));
    bool ok = EGifPutExtension(d->gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
              EGifPutImageDesc(d->gif, at.x(), at.y(), p.width, p.height, false, map) == GIF_OK;
    // EGifPutLine takes a writable line and may change it, so it gets a copy and the caller's
    // picture stays as it was.
    std::vector<GifPixelType> row(size_t(p.width));
    for (int y = 0; ok && y < p.height; ++y) {
        std::copy_n(p.indices.data() + size_t(y) * size_t(p.width), size_t(p.width), row.data());
        ok = EGifPutLine(d->gif, row.data(), p.width) == GIF_OK;
    }
    // giflib made its own copy for the image descriptor, so this one is freed whether or not the
    // frame was written.
    GifFreeMapObject(map);
    if (!ok) return fail(QStringLiteral("The GIF could not be written."));
    ++frames_;
    return true;
}

// The order matters: closing giflib's handle still sends the trailer through output into the
// buffer, so the flush comes after it, then the sync, then the close. After a failure the file
// stays on disk and error() tells why.
bool GifWriter::finish() {
    if (!d->gif || !error_.text.isEmpty()) return false;
    int err = 0;
    const int closed = EGifCloseFile(d->gif, &err);  // writes the trailer and frees the handle
    // Keeps the destructor from closing the handle again and makes a second finish return false.
    d->gif = nullptr;
    bool ok = closed == GIF_OK && d->flush();
    // EINVAL and EROFS are what fsync gives for a file that does not support syncing, so they do
    // not count as a failed write.
    if (ok && ::fsync(d->fd) != 0 && errno != EINVAL && errno != EROFS) {
        d->lastErrno = errno;
        ok = false;
    }
    // The descriptor is given up before close, since it must not be closed a second time by the
    // destructor even if close reports an error.
    const int fd = std::exchange(d->fd, -1);
    // An error from close is kept only if nothing failed before it, so the first cause is the one
    // reported.
    if (::close(fd) != 0 && errno != EINTR && ok) {
        d->lastErrno = errno;
        ok = false;
    }
    if (!ok)
        error_ = d->lastErrno ? writeError(d->lastErrno)
                              : Error(Error::Code::failed, QStringLiteral("The GIF could not be finalized."));
    return ok;
}

// ---------------------------------------------------------------- reader

namespace {

// One image of a GIF as it is read, before it is drawn.
struct GifImage {
    QRect rect;
    GraphicsControlBlock gcb;
    // Owned by the giflib handle; null when the file has neither a local nor a global table.
    const ColorMapObject* map = nullptr;
    // Refers to walk's own buffer, which the next image overwrites, so a callback must not keep
    // it.
    const std::vector<GifPixelType>& pixels;
};

int readBytes(GifFileType* gif, GifByteType* out, int size) {
    auto* file = static_cast<QFile*>(gif->UserData);
    const qint64 n = file->read(reinterpret_cast<char*>(out), size);
    // A read error becomes 0 bytes, which giflib takes as a short read and so as a failure.
    return n < 0 ? 0 : int(n);
}

// Reads the file record by record; `onImage` sees every image in order and
// answers whether to go on. The loop count is reported through `info`.
Result<void> walk(const QString& path, GifInfo& info,
                                    const std::function<bool(const GifImage&)>& onImage) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return tl::unexpected(kUnreadable);
    int err = 0;
    GifFileType* gif = DGifOpen(&file, &readBytes, &err);
    if (!gif) return tl::unexpected(kUnreadable);
    struct Closer {
        GifFileType* g;
        // Runs on every return from walk, and before the QFile that giflib reads from is
        // destroyed, as that was declared earlier.
        ~Closer() { DGifCloseFile(g, nullptr); }
    } closer{gif};
    // Set before the first image is reported, because composedFrame sizes its canvas from it.
    info.size = QSize(gif->SWidth, gif->SHeight);
    // The product is taken in 64 bits, as 65535 x 65535 does not fit an int. A canvas of 16384 x
    // 16384 is exactly at the limit and passes.
    if (gif->SWidth < 1 || gif->SHeight < 1 || int64_t(gif->SWidth) * gif->SHeight > gif::kMaxPixels)
        return fail(Error(Error::Code::invalid, QStringLiteral("The GIF is too large.")));
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    std::vector<GifPixelType> pixels;
    while (true) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return tl::unexpected(kUnreadable);
        // The trailer is the regular end. A file cut off before it is an error even if its images
        // were good, unless the callback stopped the walk earlier.
        if (type == TERMINATE_RECORD_TYPE) return {};
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) return tl::unexpected(kUnreadable);
            bool looping = false;
            // block[0] is the length of the data that follows. The values are held in gcb until
            // the next image takes them.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) DGifExtensionToGCB(block[0], block + 1, &gcb);
            if (code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0)
                looping = true;
            // The remaining sub-blocks are read for any kind of extension, so that the next record
            // starts at the right place; giflib gives null at the end.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) return tl::unexpected(kUnreadable);
                if (looping && block && block[0] >= 3 && block[1] == 1) info.loopCount = block[2] | (block[3] << 8);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) != GIF_OK) return tl::unexpected(kUnreadable);
        const GifImageDesc& desc = gif->Image;
        if (desc.Width < 1 || desc.Height < 1 || int64_t(desc.Width) * desc.Height > gif::kMaxPixels)
            return fail(Error(Error::Code::invalid, QStringLiteral("The GIF is too large.")));
        pixels.assign(size_t(desc.Width) * size_t(desc.Height), 0);
        // Interlaced images arrive in four passes of rows.
        const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        // With a height of 10 the passes fill rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7
        // and 9.
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass)
            for (int y = desc.Interlace ? starts[pass] : 0; y < desc.Height; y += desc.Interlace ? steps[pass] : 1)
                if (DGifGetLine(gif, pixels.data() + size_t(y) * size_t(desc.Width), desc.Width) != GIF_OK)
                    return tl::unexpected(kUnreadable);
        // Counted before the callback runs, so inside it the current image has the index
        // frameCount - 1.
        ++info.frameCount;
        info.delays.push_back(gcb.DelayTime);
        const GifImage image{QRect(desc.Left, desc.Top, desc.Width, desc.Height), gcb,
                             desc.ColorMap ? desc.ColorMap : gif->SColorMap, pixels};
        // Stopping early is a success; info then covers just the images read so far.
        if (!onImage(image)) return {};
        // A graphics control extension applies to one image, so the next one starts from the
        // defaults again.
        gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    }
}

} // namespace

namespace gif {

// Decodes the pixels of every image too, so damage in the image data fails here as well.
Result<GifInfo> inspect(const QString& path) {
    GifInfo info;
    auto walked = walk(path, info, [](const GifImage&) { return true; });
    if (!walked) return tl::unexpected(walked.error());
    return info;
}

Result<QImage> composedFrame(const QString& path, int index) {
    if (index < 0) return fail(Error(Error::Code::invalid, QStringLiteral("The GIF has no such frame.")));
    GifInfo info;
    QImage canvas;
    QImage shown;
    auto walked = walk(path, info, [&](const GifImage& image) {
        // Made at the first image because the size is not known before walk has read the header.
        if (canvas.isNull()) {
            canvas = QImage(info.size, QImage::Format_ARGB32);
            canvas.fill(Qt::transparent);
        }
        // Copied before drawing, since this disposal mode brings back what was there before the
        // frame.
        const QImage before = image.gcb.DisposalMode == DISPOSE_PREVIOUS ? canvas.copy() : QImage();
        // A frame may reach past the canvas. One at left 90 and 20 wide on a canvas of 100 draws x
        // 90 to 99 from source columns 0 to 9, while the source rows stay 20 apart.
        const QRect drawn = image.rect & canvas.rect();
        const int colours = image.map ? image.map->ColorCount : 0;
        for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
            const GifPixelType* src = image.pixels.data() + size_t(y - image.rect.y()) * size_t(image.rect.width());
            for (int x = drawn.left(); x <= drawn.right(); ++x) {
                const int i = src[x - image.rect.x()];
                // Transparent pixels leave what earlier frames drew. An index past the table is
                // skipped too, and without a table colours is 0, so the null map is not touched.
                if (i == image.gcb.TransparentColor || i >= colours) continue;
                const GifColorType& c = image.map->Colors[i];
                line[x] = qRgb(c.Red, c.Green, c.Blue);
            }
        }
        // Taken before the frame is disposed of, because disposal happens when its time is over
        // and only shapes the frames after it.
        if (info.frameCount - 1 == index) {
            shown = canvas.copy();
            return false;
        }
        if (image.gcb.DisposalMode == DISPOSE_BACKGROUND) {
            // Clears the frame's area to transparent, not to the file's background colour.
            for (int y = drawn.top(); y <= drawn.bottom(); ++y)
                std::fill_n(reinterpret_cast<QRgb*>(canvas.scanLine(y)) + drawn.left(), drawn.width(), QRgb(0));
        } else if (image.gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
        return true;
    });
    if (!walked) return tl::unexpected(walked.error());
    // The walk reached the end of the file with fewer than index + 1 images.
    if (shown.isNull()) return fail(Error(Error::Code::invalid, QStringLiteral("The GIF has no such frame.")));
    return shown;
}

} // namespace gif
} // namespace tw::media
