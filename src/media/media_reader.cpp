// The movie reader: a movie's tracks and what the file states of them, its
// packets in file order, seeking to keyframes, and its sound and pictures
// decoded.
#include "media/media.h"
#include "media/media_internal.h"

#include "media/media_scaler.h"

#include <QFile>

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace tw::media {

using detail::quietLibraries;
using detail::Resampler;
using detail::toNanos;
using detail::toTicks;

// Decoders go first, then the demuxer, then the custom I/O context, since closing the demuxer can
// still touch the I/O it reads through. avio_context_free() leaves the buffer alone, so that is
// freed separately, and through viewIo->buffer because the library may have swapped the buffer it
// was first given.
MovieReader::Impl::~Impl() {
    decoders.clear();
    videoDecoders.clear();
    if (ic) avformat_close_input(&ic);
    if (viewIo) {
        av_freep(&viewIo->buffer);
        avio_context_free(&viewIo);
    }
}

// Pulls every decoded picture out as an opaque RGB image.
Result<std::vector<TimedPicture>> MovieReader::Impl::receivePictures(int track, VideoDecoder& vd) {
    // One packet can give no picture or several, so this loops until the decoder wants more input
    // (EAGAIN) or is drained (EOF). Draining it fully on each call is what leaves room for the
    // next packet. An error drops the pictures already gathered in this call.
    std::vector<TimedPicture> out;
    AVStream* st = stream(track);
    const Error broken(Error::Code::invalid, QStringLiteral("The movie's pictures can not be decoded."));
    while (true) {
        const int ret = avcodec_receive_frame(vd.dec.get(), frame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) return tl::unexpected(broken);
        // The library's own estimate comes first, as it can fill in stamps that the file lacks or
        // gets wrong. A picture with no stamp at all gets time 0, whereas receive() marks such
        // sound with -1.
        const int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        TimedPicture picture;
        picture.time = stamp == AV_NOPTS_VALUE ? 0 : toNanos(stamp, st->time_base);
        const int w = frame->width, h = frame->height;
        // Each picture gets its own buffer, so results stay valid after the shared frame is reused
        // for the next one.
        picture.image = scalerTarget(QSize(w, h));
        if (picture.image.isNull()) {
            av_frame_unref(frame.get());
            return fail(Error(Error::Code::invalid, QStringLiteral("There is not enough memory to decode the movie.")));
        }
        // Exact rounding and full chroma interpolation: the same file
        // always gives the same pixels, as close to the source as the
        // format allows.
        vd.sws = sws_getCachedContext(vd.sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGRA,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT, nullptr,
                                      nullptr, nullptr);
        if (!vd.sws) {
            av_frame_unref(frame.get());
            return tl::unexpected(broken);
        }
        // Set for every picture, not just when the scaler is built, because the cached scaler is
        // kept while size and pixel format stay the same, though the colour tags may differ.
        // Anything not tagged BT.709, untagged pictures included, is converted as BT.601, and only
        // a JPEG range tag counts as full range. The output is full range, with brightness 0 and
        // contrast and saturation at 1.0, which is 1 << 16 in 16.16 fixed point.
        const int space = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        sws_setColorspaceDetails(vd.sws, sws_getCoefficients(space), fullRange, sws_getCoefficients(space), 1, 0,
                                 1 << 16, 1 << 16);
        // BGRA is packed, so only the first plane is used.
        uint8_t* dst[4] = {picture.image.bits(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {int(picture.image.bytesPerLine()), 0, 0, 0};
        sws_scale(vd.sws, frame->data, frame->linesize, 0, h, dst, dstStride);
        av_frame_unref(frame.get());
        out.push_back(std::move(picture));
    }
    return out;
}

// Pulls every decoded frame out as interleaved floats.
Result<std::vector<TimedSound>> MovieReader::Impl::receive(int track, SoundDecoder& sd) {
    std::vector<TimedSound> out;
    AVStream* st = stream(track);
    while (true) {
        int ret = avcodec_receive_frame(sd.dec.get(), frame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
        const int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        TimedSound piece;
        // -1 means the time is unknown; 0 would be a real position.
        piece.time = stamp == AV_NOPTS_VALUE ? -1 : toNanos(stamp, st->time_base);
        if (!sd.resampler.prepare(frame->sample_rate, frame->ch_layout.nb_channels, AVSampleFormat(frame->format),
                                  sd.outLayout, AV_SAMPLE_FMT_FLT, sd.outRate)) {
            av_frame_unref(frame.get());
            return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
        }
        SwrContext* swr = sd.resampler.swr.get();
        // An upper bound that also counts samples the resampler still holds from earlier frames.
        // For example, 1024 samples going from 44100 to 48000 Hz make about 1115, plus what was
        // held. The buffer is sized for that and cut to the real count after converting.
        const int cap = swr_get_out_samples(swr, frame->nb_samples);
        piece.sound.sampleRate = sd.outRate;
        piece.sound.channels = sd.outLayout.nb_channels;
        piece.sound.samples.resize(qsizetype(std::max(cap, 0)) * piece.sound.channels);
        uint8_t* dst = reinterpret_cast<uint8_t*>(piece.sound.samples.data());
        // Counts here are per channel, while the vector holds them interleaved, hence the
        // multiplications by channels. extended_data is used because data has only eight plane
        // pointers, too few for planar sound with more channels.
        const int got = swr_convert(swr, &dst, cap, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        av_frame_unref(frame.get());
        if (got < 0) return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
        piece.sound.samples.resize(qsizetype(got) * piece.sound.channels);
        // The resampler may swallow a short frame whole. Nothing is returned then, and those
        // samples come out with a later piece or in the tail that decodeSound() fetches on flush.
        if (got > 0) out.push_back(std::move(piece));
    }
    return out;
}

MovieReader::MovieReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
MovieReader::~MovieReader() = default;

Result<std::unique_ptr<MovieReader>> MovieReader::open(const QString& path) {
    quietLibraries();
    auto impl = std::make_unique<Impl>();
    // The "file:" prefix added below keeps a colon in the name from being read as a protocol:
    // "http:a.mp4" stays a local file. The whitelist holds the demuxer to the same protocol for
    // anything the movie itself refers to.
    const QByteArray name = QFile::encodeName(path);
    // Only MP4-family files are opened, by name, and only as local files.
    const AVInputFormat* mp4 = av_find_input_format("mov");
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    int ret = avformat_open_input(&impl->ic, ("file:" + name).constData(), mp4, &opts);
    // Opening takes out the options it used and leaves the rest, so the dictionary is freed on
    // success and failure alike.
    av_dict_free(&opts);
    if (ret < 0) {
        // A missing file keeps its own error so that callers can tell it from a file that is no
        // readable movie. On failure the library has already freed the context and nulled the
        // pointer, so the destructor skips it.
        if (ret == AVERROR(ENOENT)) return tl::unexpected(Error::fromErrno(ENOENT, QStringLiteral("The movie can not be read.")));
        return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie can not be read.")));
    }
    ret = avformat_find_stream_info(impl->ic, nullptr);
    if (ret < 0) return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie can not be read.")));
    // One slot per track, indexed by track number. A slot stays null until openSound() or
    // openVideo() fills it, and the decode methods treat null as not opened.
    impl->decoders.resize(impl->ic->nb_streams);
    impl->videoDecoders.resize(impl->ic->nb_streams);
    return std::unique_ptr<MovieReader>(new MovieReader(std::move(impl)));
}

int MovieReader::trackCount() const { return int(d->ic->nb_streams); }

// Cover art is stored as a video stream with the attached picture flag. It counts as Other, so it
// is neither listed as video nor accepted by openVideo().
MovieReader::Kind MovieReader::kind(int track) const {
    AVStream* st = d->stream(track);
    if (!st) return Kind::Other;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return Kind::Video;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return Kind::Audio;
    return Kind::Other;
}

QList<int> MovieReader::tracks(Kind k) const {
    QList<int> out;
    for (int i = 0; i < trackCount(); ++i)
        if (kind(i) == k) out.push_back(i);
    return out;
}

Nanos MovieReader::duration(int track) const {
    AVStream* st = d->stream(track);
    if (!st) return 0;
    // The track's own length is preferred. If the file gives none, the whole movie's length stands
    // in, and 0 means that neither is known.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return toNanos(st->duration, st->time_base);
    return d->ic->duration > 0 ? av_rescale(d->ic->duration, kSecond, AV_TIME_BASE) : 0;
}

// Goes by the frame count held for the track, without reading packets. An index that names no
// track counts as empty too.
bool MovieReader::isEmpty(int track) const {
    AVStream* st = d->stream(track);
    return !st || st->nb_frames == 0;
}

Nanos MovieReader::movieDuration() const {
    // The container's length is in units of 1/AV_TIME_BASE second, so 2500000 becomes 2.5 times
    // kSecond. An unknown length is not positive and gives 0.
    return d->ic->duration > 0 ? av_rescale(d->ic->duration, kSecond, AV_TIME_BASE) : 0;
}

// The size as stored, before any display matrix is applied. A track that is not video gives an
// invalid QSize.
QSize MovieReader::videoSize(int track) const {
    AVStream* st = d->stream(track);
    if (!st || kind(track) != Kind::Video) return {};
    return QSize(st->codecpar->width, st->codecpar->height);
}

double MovieReader::frameRate(int track) const {
    AVStream* st = d->stream(track);
    if (!st) return 0;
    // The average rate wins, and the library's guess at the base rate is used only when there is
    // no average. 30000/1001 gives about 29.97, and 0 means unknown.
    const AVRational r = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    return r.num > 0 && r.den > 0 ? av_q2d(r) : 0;
}

bool MovieReader::isTransformed(int track) const {
    AVStream* st = d->stream(track);
    if (!st) return false;
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // No matrix, or one too short for nine 32-bit values, counts as not transformed. The values
    // are copied out because the side data is a plain byte array.
    if (!data || size < 9 * sizeof(int32_t)) return false;
    int32_t m[9];
    std::memcpy(m, data, sizeof m);
    // The identity in 16.16 (and 2.30 for the last column) fixed point.
    const int32_t identity[9] = {1 << 16, 0, 0, 0, 1 << 16, 0, 0, 0, 1 << 30};
    // Any difference counts, not just rotation: a flip, a scale or an offset makes this true as
    // well.
    return std::memcmp(m, identity, sizeof m) != 0;
}

int64_t MovieReader::bitRate(int track) const {
    AVStream* st = d->stream(track);
    return st && st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : 0;
}

// Steps through the packets of all tracks in file order. The packet stays current for
// decodeSound() and decodeVideo() until the next read or seek. The end of the file is an empty
// optional, not an error; otherwise the value is the packet's track.
Result<std::optional<int>> MovieReader::readPacket() {
    av_packet_unref(d->packet.get());
    d->hasPacket = false;
    const int ret = av_read_frame(d->ic, d->packet.get());
    if (ret == AVERROR_EOF) return std::optional<int>();
    if (ret < 0) return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie stopped decoding.")));
    d->hasPacket = true;
    return std::optional<int>(d->packet->stream_index);
}

Result<void> MovieReader::openSound(int track, int sampleRate, int channels) {
    AVStream* st = d->stream(track);
    if (!st || kind(track) != Kind::Audio || sampleRate < 1 || channels < 1)
        return tl::unexpected(Error(Error::Code::notFound, QStringLiteral("The movie has no such sound track.")));
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return tl::unexpected(Error(Error::Code::unsupported, QStringLiteral("The movie's sound format is not supported.")));
    auto sd = std::make_unique<Impl::SoundDecoder>();
    sd->dec.reset(avcodec_alloc_context3(codec));
    if (!sd->dec || avcodec_parameters_to_context(sd->dec.get(), st->codecpar) < 0)
        return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
    // Has to be set before the decoder is opened, so that it can interpret packet times.
    sd->dec->pkt_timebase = st->time_base;
    if (avcodec_open2(sd->dec.get(), codec, nullptr) < 0)
        return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
    av_channel_layout_default(&sd->outLayout, channels);
    sd->outRate = sampleRate;
    // Stored only once every step has worked, so a failed call leaves an earlier decoder in place.
    // Opening a track again replaces its decoder along with any sound still held in it.
    d->decoders[size_t(track)] = std::move(sd);
    return {};
}

// Without flush, feeds the current packet and returns what comes out. With flush, ends the stream
// and returns the remainder. Call it once per readPacket(), since the packet is not marked as used
// and a second call would send it again.
Result<std::vector<TimedSound>> MovieReader::decodeSound(int track, bool flush) {
    if (track < 0 || track >= trackCount() || !d->decoders[size_t(track)])
        return tl::unexpected(Error(Error::Code::notFound, QStringLiteral("The movie has no such sound track.")));
    Impl::SoundDecoder& sd = *d->decoders[size_t(track)];
    if (flush) {
        // A null packet starts draining. After that the decoder refuses further packets until
        // seek() resets it.
        avcodec_send_packet(sd.dec.get(), nullptr);
        auto rest = d->receive(track, sd);
        if (!rest || !sd.resampler.swr) return rest;
        // What the resampler still holds comes last.
        TimedSound tail;
        tail.sound.sampleRate = sd.outRate;
        tail.sound.channels = sd.outLayout.nb_channels;
        // Zero input samples asks how much is still held from rate conversion. Converting with
        // null input below then pushes it out; without this the last moments of sound would be
        // lost.
        const int cap = swr_get_out_samples(sd.resampler.swr.get(), 0);
        if (cap > 0) {
            tail.sound.samples.resize(qsizetype(cap) * tail.sound.channels);
            uint8_t* dst = reinterpret_cast<uint8_t*>(tail.sound.samples.data());
            const int got = swr_convert(sd.resampler.swr.get(), &dst, cap, nullptr, 0);
            tail.sound.samples.resize(qsizetype(std::max(got, 0)) * tail.sound.channels);
            tail.time = -1;  // follows on from the last piece
            if (got > 0) rest->push_back(std::move(tail));
        }
        return rest;
    } else {
        // A packet of another track gives an empty result, not an error, so a caller may offer
        // each packet to every open track.
        if (!d->hasPacket || d->packet->stream_index != track) return std::vector<TimedSound>();
        const int ret = avcodec_send_packet(sd.dec.get(), d->packet.get());
        if (ret < 0 && ret != AVERROR(EAGAIN))
            return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
    }
    return d->receive(track, sd);
}

Result<void> MovieReader::openVideo(int track) {
    AVStream* st = d->stream(track);
    if (!st || kind(track) != Kind::Video)
        return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return fail(Error(Error::Code::invalid, QStringLiteral("The movie's picture format is not supported.")));
    auto vd = std::make_unique<Impl::VideoDecoder>();
    vd->dec.reset(avcodec_alloc_context3(codec));
    if (!vd->dec || avcodec_parameters_to_context(vd->dec.get(), st->codecpar) < 0)
        return fail(Error(Error::Code::invalid, QStringLiteral("The movie's pictures can not be decoded.")));
    vd->dec->pkt_timebase = st->time_base;
    // Slices only: frame threads hold pictures back, which a poster or a
    // seek would wait for, and the output is the same either way.
    vd->dec->thread_type = FF_THREAD_SLICE;
    // 0 lets the library choose the number of threads. Like the thread type, it has to be set
    // before the decoder is opened.
    vd->dec->thread_count = 0;
    if (avcodec_open2(vd->dec.get(), codec, nullptr) < 0)
        return fail(Error(Error::Code::invalid, QStringLiteral("The movie's pictures can not be decoded.")));
    d->videoDecoders[size_t(track)] = std::move(vd);
    return {};
}

// Same contract as decodeSound(): one call per packet, an empty result for other tracks' packets,
// and a seek before decoding again after a flush.
Result<std::vector<TimedPicture>> MovieReader::decodeVideo(int track, bool flush) {
    if (track < 0 || track >= trackCount() || !d->videoDecoders[size_t(track)])
        return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));
    Impl::VideoDecoder& vd = *d->videoDecoders[size_t(track)];
    if (flush) {
        avcodec_send_packet(vd.dec.get(), nullptr);
    } else {
        if (!d->hasPacket || d->packet->stream_index != track) return std::vector<TimedPicture>();
        const int ret = avcodec_send_packet(vd.dec.get(), d->packet.get());
        // A damaged packet is skipped and decoding goes on with the next, so one bad picture does
        // not end playback. decodeSound() reports the same case as an error.
        if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_INVALIDDATA)
            return fail(Error(Error::Code::invalid, QStringLiteral("The movie stopped decoding.")));
    }
    return d->receivePictures(track, vd);
}

Result<void> MovieReader::seek(int videoTrack, Nanos time) {
    AVStream* st = d->stream(videoTrack);
    if (!st) return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));
    // The current packet belongs to the old position, so it is dropped and the decode methods
    // return nothing until the next readPacket().
    av_packet_unref(d->packet.get());
    d->hasPacket = false;
    const int64_t ts = toTicks(std::max<Nanos>(time, 0), st->time_base);
    // The keyframe at or before the time; before the first one, the start.
    int ret = avformat_seek_file(d->ic, videoTrack, INT64_MIN, ts, ts, 0);
    if (ret < 0) {
        // Reached for instance when the first keyframe lies after the requested time, which leaves
        // nothing within the limits above.
        const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        ret = av_seek_frame(d->ic, videoTrack, first, AVSEEK_FLAG_BACKWARD);
    }
    if (ret < 0) return fail(Error(Error::Code::invalid, QStringLiteral("The movie can not be read.")));
    // Every open decoder is reset, not just the one sought by. Old reference pictures would
    // otherwise spoil the new ones, and a decoder drained by a flush would stay closed to packets.
    for (auto& vd : d->videoDecoders)
        if (vd) avcodec_flush_buffers(vd->dec.get());
    for (auto& sd : d->decoders)
        if (sd) {
            avcodec_flush_buffers(sd->dec.get());
            sd->resampler = Resampler{};  // what it held belongs before the seek
        }
    return {};
}

} // namespace tw::media
