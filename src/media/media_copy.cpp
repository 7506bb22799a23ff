// Copying movies: packets of another movie's tracks written as they are
// read, and a whole movie copied into one plain MP4, including what lies
// whole in one a kill cut short.
#include "media/media.h"
#include "media/media_internal.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw::media {

using detail::FileView;
using detail::kIoBufferSize;
using detail::PacketPtr;
using detail::quietLibraries;

namespace {

// How much of an MP4 file reads as whole boxes. A kill while the file was
// written in fragments may tear its last box: a torn sample box still
// holds whole samples before the tear, but a torn fragment index makes the
// whole file unreadable, so the file is read only up to it.
struct BoxExtent {
    int64_t readable = 0;     // bytes to read
    bool torn = false;        // the file ends inside a box
    bool tornSamples = false; // that box holds samples (read up to the end; the last may be torn)
};

BoxExtent boxExtent(int fd) {
    BoxExtent e;
    struct stat st;
    if (::fstat(fd, &st) != 0) return e;
    const int64_t size = st.st_size;
    int64_t at = 0;
    while (at < size) {
        uint8_t head[16];
        const ssize_t n = ::pread(fd, head, sizeof head, off_t(at));
        if (n < 8) {
            e.torn = true;
            break;
        }
        uint64_t length = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
        int headSize = 8;
        if (length == 1) {
            if (n < 16) {
                e.torn = true;
                break;
            }
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | head[i];
            headSize = 16;
        } else if (length == 0) {
            length = uint64_t(size - at);  // to the end of the file
        }
        if (length < uint64_t(headSize)) {
            e.torn = true;
            break;
        }
        if (length > uint64_t(size - at)) {
            e.torn = true;
            if (std::memcmp(head + 4, "mdat", 4) == 0) {
                e.tornSamples = true;
                at = size;
            }
            break;
        }
        at += int64_t(length);
    }
    e.readable = at;
    return e;
}

} // namespace

int MovieWriter::addCopy(const MovieReader& reader, int readerTrack) {
    if (d->status != Status::Unknown) return d->refuse(QStringLiteral("Tracks are added before writing starts."));
    AVStream* src = reader.impl().stream(readerTrack);
    if (!src) return d->refuse(QStringLiteral("The movie has no such track."));
    auto made = std::make_unique<Impl::Track>();
    Impl::Track& t = *made;
    t.kind = Impl::Kind::Copy;
    t.stream = avformat_new_stream(d->oc, nullptr);
    if (!t.stream || avcodec_parameters_copy(t.stream->codecpar, src->codecpar) < 0)
        return d->refuse(QStringLiteral("The movie encoder ran out of memory."));
    t.stream->codecpar->codec_tag = 0;  // the new file's muxer picks its own
    t.stream->time_base = src->time_base;
    t.stream->avg_frame_rate = src->avg_frame_rate;
    t.sourceTimeBase = src->time_base;
    d->tracks.push_back(std::move(made));
    return int(d->tracks.size()) - 1;
}

bool MovieWriter::writeCopy(int track, const MovieReader& reader) {
    if (d->status != Status::Writing || track < 0 || track >= int(d->tracks.size())) return false;
    Impl::Track& t = *d->tracks[size_t(track)];
    MovieReader::Impl& r = reader.impl();
    if (t.kind != Impl::Kind::Copy || !r.hasPacket) return false;
    if (av_packet_ref(d->packet.get(), r.packet.get()) < 0) return d->fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
    d->packet->pos = -1;
    return d->writeOut(t, d->packet.get(), t.sourceTimeBase);
}

// ---------------------------------------------------------------- copying a whole movie

struct MovieCopier {
    // Reads that fail one after another before the copy takes the source
    // for ended: a cut fragment names samples past the end of the file,
    // each of which fails once.
    static constexpr int kFailedReadsInARow = 64;

    // Opens the whole boxes of a movie file.
    static Result<std::unique_ptr<MovieReader>> openWhole(const QString& path, BoxExtent& extent) {
        quietLibraries();
        const Error unreadable(Error::Code::invalid, QStringLiteral("The movie can not be read."));
        auto impl = std::make_unique<MovieReader::Impl>();
        impl->view = std::make_unique<FileView>();
        FileView& v = *impl->view;
        v.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (v.fd < 0) {
            const int e = errno;
            return tl::unexpected(Error::fromErrno(e, unreadable.text));
        }
        struct stat st;
        if (::fstat(v.fd, &st) != 0 || !S_ISREG(st.st_mode)) return tl::unexpected(unreadable);
        extent = boxExtent(v.fd);
        v.limit = extent.readable;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        impl->viewIo = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, &v, &FileView::read, nullptr, &FileView::seek)
                              : nullptr;
        if (!impl->viewIo) {
            av_free(buffer);
            return tl::unexpected(Error(QStringLiteral("The movie encoder ran out of memory.")));
        }
        impl->ic = avformat_alloc_context();
        if (!impl->ic) return tl::unexpected(Error(QStringLiteral("The movie encoder ran out of memory.")));
        impl->ic->pb = impl->viewIo;
        impl->ic->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Only the MP4 family, chosen by name.
        if (avformat_open_input(&impl->ic, nullptr, av_find_input_format("mov"), nullptr) < 0) return tl::unexpected(unreadable);
        if (avformat_find_stream_info(impl->ic, nullptr) < 0) return tl::unexpected(unreadable);
        impl->decoders.resize(impl->ic->nb_streams);
        impl->videoDecoders.resize(impl->ic->nb_streams);
        return std::unique_ptr<MovieReader>(new MovieReader(std::move(impl)));
    }

    static Result<CopiedMovie> copy(const QString& from, const QString& to) {
        BoxExtent extent;
        auto opened = openWhole(from, extent);
        if (!opened) return tl::unexpected(opened.error());
        MovieReader& reader = **opened;
        MovieReader::Impl& r = reader.impl();
        if (reader.tracks(MovieReader::Kind::Video).isEmpty())
            return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));

        auto created = MovieWriter::create(to);
        if (!created) return tl::unexpected(created.error());
        MovieWriter& writer = **created;
        const QByteArray target = QFile::encodeName(to);
        const auto undo = [&](Error e) {
            writer.cancel();
            ::unlink(target.constData());
            return tl::unexpected(std::move(e));
        };
        const auto writerError = [&](const QString& fallback) {
            Error e = writer.error();
            if (e.text.isEmpty()) e = Error(fallback);
            return e;
        };
        std::vector<int> trackOf(size_t(reader.trackCount()), -1);
        std::vector<int64_t> lastDts(size_t(reader.trackCount()), INT64_MIN);
        for (int i = 0; i < reader.trackCount(); ++i) {
            if (reader.kind(i) == MovieReader::Kind::Other) continue;
            trackOf[size_t(i)] = writer.addCopy(reader, i);
            if (trackOf[size_t(i)] < 0) return undo(writerError(QStringLiteral("The movie could not be copied.")));
        }
        if (!writer.start()) return undo(writerError(QStringLiteral("The movie could not be copied.")));

        // Each track's last packet waits for the next: a file written in
        // fragments states the true end of each track, but gives its last
        // sample a whole frame's (or sound block's) length. The end is
        // taken from the track when it comes sooner, never later.
        std::vector<PacketPtr> held(size_t(reader.trackCount()));
        const auto writeHeld = [&](int i, bool last) {
            PacketPtr& p = held[size_t(i)];
            if (!p) return true;
            AVStream* st = r.ic->streams[i];
            const int64_t at = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
            if (last && at != AV_NOPTS_VALUE && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
                const int64_t end = (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0) + st->duration;
                if (end > at && (p->duration <= 0 || end - at < p->duration)) p->duration = end - at;
            }
            av_packet_unref(r.packet.get());
            av_packet_move_ref(r.packet.get(), p.get());
            r.hasPacket = true;
            p.reset();
            return writer.writeCopy(trackOf[size_t(i)], reader);
        };

        CopiedMovie out;
        out.cutShort = extent.torn;
        int failedReads = 0;
        while (true) {
            av_packet_unref(r.packet.get());
            r.hasPacket = false;
            const int ret = av_read_frame(r.ic, r.packet.get());
            if (ret == AVERROR_EOF) break;
            if (ret < 0) {
                // A sample past the end of a cut file; the ones after it may
                // still lie whole in the file.
                out.cutShort = true;
                if (ret == AVERROR(ENOMEM) || ++failedReads >= kFailedReadsInARow) break;
                continue;
            }
            failedReads = 0;
            r.hasPacket = true;
            const AVPacket* p = r.packet.get();
            if (p->stream_index < 0 || p->stream_index >= int(trackOf.size())) continue;
            const int track = trackOf[size_t(p->stream_index)];
            if (track < 0) continue;
            // In a torn sample box, the sample that reaches the tear may be
            // torn itself.
            if ((p->flags & AV_PKT_FLAG_CORRUPT) ||
                (extent.tornSamples && p->pos >= 0 && p->pos + p->size >= extent.readable)) {
                out.cutShort = true;
                continue;
            }
            int64_t& last = lastDts[size_t(p->stream_index)];
            if (p->dts != AV_NOPTS_VALUE) {
                if (p->dts <= last) continue;  // the muxer takes only growing times
                last = p->dts;
            }
            const int index = p->stream_index;
            if (reader.kind(index) == MovieReader::Kind::Video) ++out.pictures;
            PacketPtr next(av_packet_alloc());
            if (!next) return undo(Error(QStringLiteral("The movie encoder ran out of memory.")));
            av_packet_move_ref(next.get(), r.packet.get());
            r.hasPacket = false;
            if (!writeHeld(index, false)) return undo(writerError(QStringLiteral("The movie could not be copied.")));
            held[size_t(index)] = std::move(next);
        }
        for (int i = 0; i < reader.trackCount(); ++i)
            if (!writeHeld(i, true)) return undo(writerError(QStringLiteral("The movie could not be copied.")));
        if (!writer.finish(std::nullopt)) return undo(writerError(QStringLiteral("The movie could not be copied.")));
        return out;
    }
};

Result<CopiedMovie> copyMovie(const QString& from, const QString& to) { return MovieCopier::copy(from, to); }

} // namespace tw::media
