// The movie writer's sound tracks: sound placed on the track by its time
// (silence put in for a gap, an overlap passed over), resampled to the
// track's format, summed from several sources into one mixed track, and
// encoded in the encoder's frames.
#include "media/media.h"
#include "media/media_internal.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tw::media {

using detail::Resampler;
using detail::toTicks;

namespace {

// Sound that arrives this many samples (about 21 ms at 48 kHz) away from
// where the track has got to is a real gap or overlap; closer is jitter.
constexpr int64_t kSoundSlack = 1024;

} // namespace

bool MovieWriter::Impl::drainSound(Track& t) {
    while (true) {
        const int ret = avcodec_receive_packet(t.enc.get(), packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) return failAv(ret, "encode");
        if (!writeOut(t, packet.get(), t.enc->time_base)) return false;
    }
}

// Encodes whole encoder frames from the track's queue; with `last`, also
// the shorter rest.
bool MovieWriter::Impl::encodeQueued(Track& t, bool last) {
    const int size = frameSize(t);
    // The track's first frames go to the encoder together, as many as give
    // its first packets: until then the time before them stays free for
    // the silence startWithSilence may put there.
    if (!last && t.encoded == 0 && !t.ledIn && av_audio_fifo_size(t.fifo.get()) < framesForTwoPackets(t) * size)
        return true;
    while (av_audio_fifo_size(t.fifo.get()) >= size || (last && av_audio_fifo_size(t.fifo.get()) > 0)) {
        const int n = std::min(size, av_audio_fifo_size(t.fifo.get()));
        if (av_frame_make_writable(t.frame.get()) < 0) return fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
        t.frame->nb_samples = n;
        if (av_audio_fifo_read(t.fifo.get(), reinterpret_cast<void**>(t.frame->data), n) < n)
            return fail(Error(QStringLiteral("The movie encoder lost sound.")));
        t.frame->pts = t.encoded;
        t.encoded += n;
        const int ret = avcodec_send_frame(t.enc.get(), t.frame.get());
        t.frame->nb_samples = size;
        if (ret < 0) return failAv(ret, "encode");
        if (!drainSound(t)) return false;
    }
    return true;
}

// How many encoder frames give a sound track its first two packets: the
// first packet carries the encoder's delay before the start, which the
// header places the track by, and the second the track's first sound.
int MovieWriter::Impl::framesForTwoPackets(const Track& t) {
    const int size = frameSize(t);
    return 2 + (t.enc->initial_padding + size - 1) / size;
}

// A sound track that has given no packet when the header must go gets
// them from silence put before the movie's start, where the header's edit
// cuts it as it cuts the encoder's delay. The track's own time is left
// free: its first sound goes at its time, however late it comes.
bool MovieWriter::Impl::startWithSilence(Track& t) {
    if (t.encoded != 0) return true;  // its first frames went together (encodeQueued): it has its packets
    const int size = frameSize(t);
    const int frames = framesForTwoPackets(t);
    AVFrame* f = t.frame.get();
    for (int i = 0; i < frames; ++i) {
        if (av_frame_make_writable(f) < 0) return fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
        f->nb_samples = size;
        av_samples_set_silence(f->data, 0, size, f->ch_layout.nb_channels, AVSampleFormat(f->format));
        f->pts = int64_t(i - frames) * size;
        const int ret = avcodec_send_frame(t.enc.get(), f);
        if (ret < 0) return failAv(ret, "encode");
        if (!drainSound(t)) return false;
    }
    t.ledIn = true;
    return true;
}

bool MovieWriter::Impl::queueSilence(Track& t, int64_t samples) {
    const int channels = t.enc->ch_layout.nb_channels;
    std::vector<float> zeros(size_t(std::min<int64_t>(samples, 4096)), 0.0f);
    std::vector<void*> planes(static_cast<size_t>(channels), zeros.data());
    while (samples > 0) {
        const int n = int(std::min<int64_t>(samples, int64_t(zeros.size())));
        if (av_audio_fifo_write(t.fifo.get(), planes.data(), n) < n)
            return fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
        t.queued += n;
        samples -= n;
        if (!encodeQueued(t, false)) return false;
    }
    return true;
}

// Runs interleaved input (or, with no input, the resampler's rest)
// through a resampler into planes of the track's format; how many
// samples came out, or -1 after a failure.
int MovieWriter::Impl::convert(Track& t, Resampler& resampler, const float* in, int frames,
                               std::vector<std::vector<float>>& planes) {
    SwrContext* swr = resampler.swr.get();
    const int cap = swr ? swr_get_out_samples(swr, frames) : 0;
    if (cap <= 0) return 0;
    const int channels = t.enc->ch_layout.nb_channels;
    planes.resize(size_t(channels));
    std::vector<uint8_t*> out(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        planes[size_t(c)].resize(size_t(cap));
        out[size_t(c)] = reinterpret_cast<uint8_t*>(planes[size_t(c)].data());
    }
    const uint8_t* inPlane = reinterpret_cast<const uint8_t*>(in);
    const int got = swr_convert(swr, out.data(), cap, in ? &inPlane : nullptr, in ? frames : 0);
    if (got < 0) {
        failAv(got, "resample");
        return -1;
    }
    return got;
}

bool MovieWriter::Impl::queuePlanes(Track& t, const std::vector<std::vector<float>>& planes, int n) {
    std::vector<const float*> data(planes.size());
    for (size_t c = 0; c < planes.size(); ++c) data[c] = planes[c].data();
    if (n > 0 && av_audio_fifo_write(t.fifo.get(), reinterpret_cast<void**>(const_cast<float**>(data.data())), n) < n)
        return fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
    t.queued += n;
    return encodeQueued(t, false);
}

bool MovieWriter::Impl::queueConverted(Track& t, const float* in, int frames) {
    std::vector<std::vector<float>> planes;
    const int got = convert(t, t.resampler, in, frames, planes);
    return got >= 0 && queuePlanes(t, planes, got);
}

// A mixed track's source's sound at the track's sample `at`, placed as
// writeSound places a track's own.
bool MovieWriter::Impl::mixIn(Track& t, MixSource& s, const Sound& sound, int64_t at) {
    const float* in = sound.samples.constData();
    int frames = int(sound.frames());
    if (!s.started) {
        s.started = true;
        s.end = at;
    }
    if (at > s.end + kSoundSlack) {
        // Silence before sound already mixed past is never summed.
        s.dropBefore(t.queued);
        if (s.size() == 0) s.end = std::max(s.end, std::min(at, t.queued));
        s.appendSilence(at - s.end);
    } else if (at < s.end - kSoundSlack) {
        const int64_t skip = av_rescale(s.end - at, sound.sampleRate, t.enc->sample_rate);
        if (skip >= frames) return true;
        in += skip * sound.channels;
        frames -= int(skip);
    }
    std::vector<std::vector<float>> planes;
    const int got = convert(t, s.resampler, in, frames, planes);
    if (got < 0) return false;
    s.append(planes, got);
    s.dropBefore(t.queued);  // sound that came too late for its stretch
    return mixSources(t, false);
}

// Sums the sources of a mixed track onto its queue as far as all of them
// have sent; with `all`, as far as any has. A source behind the one
// ahead is waited for, whether it is late or sends in bursts, but never
// more than kMixWait: past that its stretch is silence (a source that
// sends nothing, as some do while the output is quiet).
bool MovieWriter::Impl::mixSources(Track& t, bool all) {
    int64_t lead = t.queued;
    for (const MixSource& s : t.sources) lead = std::max(lead, s.end);
    int64_t until = lead;
    if (!all) {
        const int64_t wait = toTicks(kMixWait, t.enc->time_base);
        for (const MixSource& s : t.sources) until = std::min(until, std::max(s.end, lead - wait));
    }
    return mixUntil(t, until);
}

// Sums the sources onto the queue up to the track's sample `until`; a
// source that has sent nothing for a stretch adds silence there.
bool MovieWriter::Impl::mixUntil(Track& t, int64_t until) {
    const size_t channels = size_t(t.enc->ch_layout.nb_channels);
    std::vector<std::vector<float>> sum(channels);
    while (t.queued < until) {
        const int64_t n = std::min<int64_t>(until - t.queued, 4096);
        for (auto& plane : sum) plane.assign(size_t(n), 0.0f);
        for (const MixSource& s : t.sources) {
            const int64_t first = std::max(t.queued, s.from()), last = std::min(t.queued + n, s.end);
            for (size_t c = 0; c < channels && first < last; ++c) {
                const float* from = s.plane(c) + (first - s.from());
                float* to = sum[c].data() + (first - t.queued);
                for (int64_t k = 0; k < last - first; ++k) to[k] += from[k];
            }
        }
        for (auto& plane : sum)
            for (float& v : plane) v = std::clamp(v, -1.0f, 1.0f);
        if (!queuePlanes(t, sum, int(n))) return false;
        for (MixSource& s : t.sources) s.dropBefore(t.queued);
    }
    return true;
}

int MovieWriter::addSound(const SoundEncoding& e, int sources) {
    if (d->status != Status::Unknown) return d->refuse(QStringLiteral("Tracks are added before writing starts."));
    if (e.sampleRate < 1 || e.channels < 1 || e.bitRate < 1 || sources < 1 || sources > 8)
        return d->refuse(QStringLiteral("The sound format is not valid."));
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return d->refuse(QStringLiteral("The AAC encoder is not available."));
    std::unique_ptr<Impl::Track> made = Impl::newTrack(Impl::Kind::Sound, codec);
    if (!made) return d->refuse(QStringLiteral("The movie encoder ran out of memory."));
    Impl::Track& t = *made;
    AVCodecContext* c = t.enc.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = e.sampleRate;
    av_channel_layout_default(&c->ch_layout, e.channels);
    c->bit_rate = e.bitRate;
    c->time_base = AVRational{1, e.sampleRate};
    if (const std::optional<QString> refused = d->open(t, nullptr, "AAC")) return d->refuse(*refused);
    t.fifo.reset(av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, std::max(c->frame_size, 1024) * 4));
    t.frame.reset(av_frame_alloc());
    t.frame->format = c->sample_fmt;
    t.frame->sample_rate = c->sample_rate;
    t.frame->nb_samples = Impl::frameSize(t);
    av_channel_layout_copy(&t.frame->ch_layout, &c->ch_layout);
    if (!t.fifo || av_frame_get_buffer(t.frame.get(), 0) < 0)
        return d->refuse(QStringLiteral("The movie encoder ran out of memory."));
    if (sources > 1) {
        t.sources.resize(size_t(sources));
        for (Impl::MixSource& s : t.sources) s.pending.resize(size_t(e.channels));
    }
    d->tracks.push_back(std::move(made));
    return int(d->tracks.size()) - 1;
}

bool MovieWriter::writeSound(int track, const Sound& sound, Nanos time, int source) {
    if (d->status != Status::Writing || track < 0 || track >= int(d->tracks.size())) return false;
    Impl::Track& t = *d->tracks[size_t(track)];
    if (t.kind != Impl::Kind::Sound || sound.channels < 1 || sound.sampleRate < 1) return false;
    if (source < 0 || source >= std::max<int>(1, int(t.sources.size()))) return false;
    int frames = int(sound.frames());
    if (frames <= 0) return true;
    AVCodecContext* c = t.enc.get();
    Resampler& resampler = t.sources.empty() ? t.resampler : t.sources[size_t(source)].resampler;
    if (!resampler.prepare(sound.sampleRate, sound.channels, AV_SAMPLE_FMT_FLT, c->ch_layout, c->sample_fmt, c->sample_rate))
        return d->fail(Error(QStringLiteral("The movie encoder can not take this sound format.")));
    const int64_t at = std::max<int64_t>(0, toTicks(time, c->time_base));
    if (!t.sources.empty()) return d->mixIn(t, t.sources[size_t(source)], sound, at);
    const float* in = sound.samples.constData();
    if (at > t.queued + kSoundSlack) {
        if (!d->queueSilence(t, at - t.queued)) return false;
    } else if (at < t.queued - kSoundSlack) {
        const int64_t skip = av_rescale(t.queued - at, sound.sampleRate, c->sample_rate);
        if (skip >= frames) return true;
        in += skip * sound.channels;
        frames -= int(skip);
    }
    return d->queueConverted(t, in, frames);
}

} // namespace tw::media
