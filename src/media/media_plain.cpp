// A movie written in fragments made plain where it lies: its samples stay
// where the fragments put them, in their 'mdat' boxes; one index of every
// sample (a plain 'moov') is appended at the end, and the fragment headers
// ('moof') and the header that announced fragments become 'free' boxes that
// players skip. Only headers are written, so the time does not grow with
// the take's length.
//
// A kill at any step leaves a movie that the next call finishes: until the
// new index is whole on disk the file is the fragmented movie it was (a
// reader takes the first 'moov' and ignores a second); once it is, the
// remaining fragment headers are only turned into 'free' boxes.
#include "media/media.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tw::media {

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Headers larger than this are not ours (a take's own are a few kilobytes).
constexpr int64_t kMaxHeaderBytes = 64 << 20;

struct Box {
    uint32_t type = 0;
    int64_t at = 0;    // where the box starts
    int64_t size = 0;  // whole, header included
    int header = 8;
    int64_t payload() const { return at + header; }
    int64_t end() const { return at + size; }
};

// Big-endian reads within a byte range; a read past the end fails the reader.
struct Reader {
    const QByteArray* bytes = nullptr;
    int64_t pos = 0;
    int64_t end = 0;
    bool ok = true;
    Reader(const QByteArray& b, int64_t from, int64_t to) : bytes(&b), pos(from), end(std::min<int64_t>(to, b.size())) {}
    uint64_t read(int n) {
        if (!ok || pos + n > end) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | uint8_t(bytes->at(qsizetype(pos + i)));
        pos += n;
        return v;
    }
    uint32_t u32() { return uint32_t(read(4)); }
    uint64_t u64() { return read(8); }
    void skip(int64_t n) {
        if (pos + n > end) ok = false;
        pos += n;
    }
};

// A box's header at `at`, read through `r`; a size of 0 runs to `end`.
Box boxHeader(Reader& r, int64_t at, int64_t end) {
    Box b;
    b.at = at;
    b.size = r.u32();
    b.type = r.u32();
    if (b.size == 1) {
        b.size = int64_t(r.u64());
        b.header = 16;
    } else if (b.size == 0) {
        b.size = end - at;
    }
    return b;
}

// The child boxes of a box held in memory.
std::vector<Box> childrenOf(const QByteArray& bytes, int64_t from, int64_t to) {
    std::vector<Box> out;
    int64_t at = from;
    while (at + 8 <= to) {
        Reader r(bytes, at, to);
        const Box b = boxHeader(r, at, to);
        if (!r.ok || b.size < b.header || at + b.size > to) break;
        out.push_back(b);
        at += b.size;
    }
    return out;
}

std::optional<Box> find(const std::vector<Box>& boxes, uint32_t type) {
    for (const Box& b : boxes)
        if (b.type == type) return b;
    return std::nullopt;
}

void put32(QByteArray& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}
void put64(QByteArray& out, uint64_t v) {
    put32(out, uint32_t(v >> 32));
    put32(out, uint32_t(v));
}
void set32(QByteArray& out, qsizetype at, uint32_t v) {
    out[at] = char(v >> 24);
    out[at + 1] = char(v >> 16);
    out[at + 2] = char(v >> 8);
    out[at + 3] = char(v);
}
void set64(QByteArray& out, qsizetype at, uint64_t v) {
    set32(out, at, uint32_t(v >> 32));
    set32(out, at + 4, uint32_t(v));
}

// A box of the given type around a payload.
QByteArray boxed(uint32_t type, const QByteArray& payload) {
    QByteArray out;
    put32(out, uint32_t(payload.size() + 8));
    put32(out, type);
    return out + payload;
}
QByteArray fullBoxed(uint32_t type, int version, uint32_t flags, const QByteArray& payload) {
    QByteArray head;
    put32(head, (uint32_t(version) << 24) | (flags & 0xFFFFFF));
    return boxed(type, head + payload);
}

struct Sample {
    int64_t offset = 0;
    uint32_t size = 0;
    int64_t dts = 0;
    uint32_t duration = 0;
    int32_t cts = 0;
    bool sync = true;
};

struct TrackDefaults {
    uint32_t duration = 0, size = 0, flags = 0;
};

struct Track {
    uint32_t id = 0;
    uint32_t timescale = 0;
    bool video = false;
    TrackDefaults trex;
    std::vector<Sample> samples;
    int64_t nextDts = 0;  // where the track has got to, for a fragment without its decode time
    bool ended = false;   // a sample of it lay past the file's end: none after it is taken
    // its edit list as the fragmented header gave it: (duration, media time)
    std::vector<std::pair<int64_t, int64_t>> edits;
    int elstVersion = 0;
};

struct File {
    int fd = -1;
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    bool readAt(int64_t at, int64_t n, QByteArray& out) const {
        if (n < 0 || n > kMaxHeaderBytes) return false;
        out.resize(qsizetype(n));
        int64_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd, out.data() + done, size_t(n - done), off_t(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += got;
        }
        return true;
    }
    bool writeAt(int64_t at, const QByteArray& bytes) const {
        int64_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(at + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
        return true;
    }
};

struct TopLevel {
    std::vector<Box> boxes;
    bool tornMdat = false;  // the last box is a sample box cut by the end of the file
    int64_t wholeEnd = 0;   // where the whole boxes end (a torn header box after them is dropped)
};

TopLevel scanTopLevel(const File& f, int64_t size) {
    TopLevel t;
    int64_t at = 0;
    while (at + 8 <= size) {
        QByteArray head;
        if (!f.readAt(at, std::min<int64_t>(16, size - at), head)) break;
        Reader r(head, 0, head.size());
        const Box b = boxHeader(r, at, size);
        if (!r.ok || b.size < b.header) break;
        if (at + b.size > size) {
            if (b.type == fourcc("mdat")) {
                t.tornMdat = true;
                t.boxes.push_back(b);
            }
            break;
        }
        t.boxes.push_back(b);
        at += b.size;
    }
    t.wholeEnd = at;
    return t;
}

const char* const kUnsupported = "The movie is not one this can make plain where it lies.";

Error unsupported() { return Error(Error::Code::unsupported, QString::fromLatin1(kUnsupported)); }

// Reads one track fragment into its track's samples; `moof` holds the
// fragment's header, which starts at `moofAt` in the file.
bool readTraf(const QByteArray& moof, const Box& traf, int64_t moofAt, std::map<uint32_t, Track>& tracks,
              int64_t fileEnd, int64_t& previousDataEnd, bool firstTraf, bool& cut) {
    const std::vector<Box> kids = childrenOf(moof, traf.payload(), traf.end());
    const std::optional<Box> tfhd = find(kids, fourcc("tfhd"));
    if (!tfhd) return false;
    Reader h(moof, tfhd->payload(), tfhd->end());
    const uint32_t tfFlags = h.u32() & 0xFFFFFF;
    const uint32_t id = h.u32();
    auto it = tracks.find(id);
    if (!h.ok || it == tracks.end()) return false;
    Track& t = it->second;
    TrackDefaults d = t.trex;
    int64_t base = firstTraf || (tfFlags & 0x020000) ? moofAt : previousDataEnd;
    if (tfFlags & 0x000001) base = int64_t(h.u64());
    if (tfFlags & 0x000002) h.u32();
    if (tfFlags & 0x000008) d.duration = h.u32();
    if (tfFlags & 0x000010) d.size = h.u32();
    if (tfFlags & 0x000020) d.flags = h.u32();
    if (!h.ok) return false;
    if (const std::optional<Box> tfdt = find(kids, fourcc("tfdt"))) {
        Reader r(moof, tfdt->payload(), tfdt->end());
        const int version = int(r.u32() >> 24);
        const int64_t decode = int64_t(version == 1 ? r.u64() : r.u32());
        if (!r.ok || decode < 0) return false;
        t.nextDts = decode;
    }
    int64_t dataAt = base;
    for (const Box& run : kids) {
        if (run.type != fourcc("trun")) continue;
        Reader r(moof, run.payload(), run.end());
        const uint32_t vf = r.u32();
        const int version = int(vf >> 24);
        const uint32_t flags = vf & 0xFFFFFF;
        const uint32_t count = r.u32();
        if (flags & 0x001) dataAt = base + int32_t(r.u32());
        const bool hasFirstFlags = flags & 0x004;
        const uint32_t firstFlags = hasFirstFlags ? r.u32() : 0;
        if (!r.ok) return false;
        for (uint32_t i = 0; i < count; ++i) {
            Sample s;
            s.duration = flags & 0x100 ? r.u32() : d.duration;
            s.size = flags & 0x200 ? r.u32() : d.size;
            const uint32_t sampleFlags = flags & 0x400 ? r.u32() : (i == 0 && hasFirstFlags ? firstFlags : d.flags);
            if (flags & 0x800) s.cts = version == 0 ? int32_t(std::min<uint32_t>(r.u32(), INT32_MAX)) : int32_t(r.u32());
            // A sample of no bytes is none of ours (and a count of them could be endless).
            if (!r.ok || s.size == 0) return false;
            s.sync = !(sampleFlags & 0x00010000);
            s.offset = dataAt;
            s.dts = t.nextDts;
            dataAt += s.size;
            t.nextDts += s.duration;
            if (s.offset + int64_t(s.size) > fileEnd) {
                t.ended = true;
                cut = true;
            }
            if (t.ended) break;
            t.samples.push_back(s);
        }
    }
    previousDataEnd = dataAt;
    return true;
}

// The plain index of the movie: the fragmented header's boxes with every
// track's sample tables, durations and edits filled in, and no fragment
// announcement.
struct IndexBuilder {
    const QByteArray& moov;
    std::map<uint32_t, Track>& tracks;
    uint32_t movieTimescale = 1000;
    int64_t movieDuration = 0;
    bool ok = true;

    static int64_t rescale(int64_t v, uint32_t to, uint32_t from) {
        if (from == 0) return 0;
        return int64_t((__int128(v) * to + from / 2) / from);
    }

    QByteArray stbl(const QByteArray& oldStbl, const Track& t) {
        QByteArray out;
        for (const Box& b : childrenOf(oldStbl, 8, oldStbl.size()))
            if (b.type == fourcc("stsd")) out += oldStbl.mid(qsizetype(b.at), qsizetype(b.size));
        if (out.isEmpty()) ok = false;
        const std::vector<Sample>& s = t.samples;
        // Times: each sample lasts until the next begins.
        QByteArray stts;
        uint32_t entries = 0;
        for (size_t i = 0; i < s.size();) {
            const auto durationOf = [&](size_t k) {
                return k + 1 < s.size() ? uint32_t(s[k + 1].dts - s[k].dts) : s[k].duration;
            };
            const uint32_t dur = durationOf(i);
            size_t j = i + 1;
            while (j < s.size() && durationOf(j) == dur) ++j;
            put32(stts, uint32_t(j - i));
            put32(stts, dur);
            ++entries;
            i = j;
        }
        QByteArray sttsHead;
        put32(sttsHead, entries);
        out += fullBoxed(fourcc("stts"), 0, 0, sttsHead + stts);
        bool anyCts = false;
        for (const Sample& x : s) anyCts = anyCts || x.cts != 0;
        if (anyCts) {
            QByteArray ctts;
            uint32_t n = 0;
            for (size_t i = 0; i < s.size();) {
                size_t j = i + 1;
                while (j < s.size() && s[j].cts == s[i].cts) ++j;
                put32(ctts, uint32_t(j - i));
                put32(ctts, uint32_t(s[i].cts));
                ++n;
                i = j;
            }
            QByteArray head;
            put32(head, n);
            out += fullBoxed(fourcc("ctts"), 1, 0, head + ctts);
        }
        bool allSync = true;
        for (const Sample& x : s) allSync = allSync && x.sync;
        if (!allSync) {
            QByteArray stss;
            uint32_t n = 0;
            for (size_t i = 0; i < s.size(); ++i)
                if (s[i].sync) {
                    put32(stss, uint32_t(i + 1));
                    ++n;
                }
            QByteArray head;
            put32(head, n);
            out += fullBoxed(fourcc("stss"), 0, 0, head + stss);
        }
        // Chunks: samples that lie one after another in the file.
        std::vector<int64_t> chunkAt;
        std::vector<uint32_t> perChunk;
        for (size_t i = 0; i < s.size(); ++i) {
            if (i == 0 || s[i].offset != s[i - 1].offset + int64_t(s[i - 1].size)) {
                chunkAt.push_back(s[i].offset);
                perChunk.push_back(0);
            }
            ++perChunk.back();
        }
        QByteArray stsc;
        uint32_t stscEntries = 0;
        for (size_t c = 0; c < perChunk.size(); ++c)
            if (c == 0 || perChunk[c] != perChunk[c - 1]) {
                put32(stsc, uint32_t(c + 1));
                put32(stsc, perChunk[c]);
                put32(stsc, 1);
                ++stscEntries;
            }
        QByteArray head;
        put32(head, stscEntries);
        out += fullBoxed(fourcc("stsc"), 0, 0, head + stsc);
        QByteArray stsz;
        put32(stsz, 0);
        put32(stsz, uint32_t(s.size()));
        for (const Sample& x : s) put32(stsz, x.size);
        out += fullBoxed(fourcc("stsz"), 0, 0, stsz);
        bool large = false;
        for (int64_t at : chunkAt) large = large || at > int64_t(UINT32_MAX);
        QByteArray co;
        put32(co, uint32_t(chunkAt.size()));
        for (int64_t at : chunkAt) large ? put64(co, uint64_t(at)) : put32(co, uint32_t(at));
        out += fullBoxed(large ? fourcc("co64") : fourcc("stco"), 0, 0, co);
        return boxed(fourcc("stbl"), out);
    }

    static int64_t mediaDuration(const Track& t) {
        if (t.samples.empty()) return 0;
        return t.samples.back().dts + t.samples.back().duration;
    }

    // The track's edits, filled in for its whole length; its length in the movie's timescale.
    QByteArray edts(const Track& t, int64_t& presented) {
        const int64_t media = mediaDuration(t);
        const int64_t first = t.samples.empty() ? 0 : t.samples.front().dts;
        std::vector<std::pair<int64_t, int64_t>> edits;
        // A track whose first sample starts later waits for it.
        if (first > 0) edits.emplace_back(rescale(first, movieTimescale, t.timescale), -1);
        int64_t mediaTime = first;
        int nonEmpty = 0;
        for (const auto& [duration, time] : t.edits) {
            if (time < 0) {
                edits.emplace_back(duration, -1);
            } else {
                mediaTime = std::max(first, time);
                ++nonEmpty;
            }
        }
        if (nonEmpty > 1) ok = false;  // edits of ours are one span of the media
        const int64_t span = std::max<int64_t>(0, media - mediaTime);
        edits.emplace_back(rescale(span, movieTimescale, t.timescale), mediaTime);
        presented = 0;
        for (const auto& e : edits) presented += e.first;
        // A track that plays its media from its start needs no edits: the
        // sample times say it all, to the tick rather than the movie's
        // coarser timescale.
        if (edits.size() == 1 && edits.front().second == 0) {
            presented = rescale(media, movieTimescale, t.timescale);
            return {};
        }
        QByteArray list;
        put32(list, uint32_t(edits.size()));
        for (const auto& [duration, time] : edits) {
            put64(list, uint64_t(duration));
            put64(list, uint64_t(time));
            put32(list, 0x00010000);
        }
        return boxed(fourcc("edts"), fullBoxed(fourcc("elst"), 1, 0, list));
    }

    // Sets a duration field of a full box by its version: at `v0` bytes
    // into the payload for version 0, at `v1` for version 1.
    void setDuration(QByteArray& box, int v0, int v1, int64_t duration) {
        if (box.size() < 12) {
            ok = false;
            return;
        }
        const int version = uint8_t(box[8]);
        const qsizetype at = 8 + (version == 1 ? v1 : v0);
        if (at + (version == 1 ? 8 : 4) > box.size()) {
            ok = false;
            return;
        }
        if (version == 1) {
            set64(box, at, uint64_t(duration));
        } else if (duration > int64_t(UINT32_MAX)) {
            ok = false;
        } else {
            set32(box, at, uint32_t(duration));
        }
    }

    QByteArray rewrite(uint32_t type, const QByteArray& box, Track* track) {
        QByteArray out;
        for (const Box& b : childrenOf(box, 8, box.size())) {
            QByteArray child = box.mid(qsizetype(b.at), qsizetype(b.size));
            if (b.header != 8) {
                ok = false;
                return {};
            }
            if (type == fourcc("moov") && b.type == fourcc("mvex")) continue;
            if (type == fourcc("moov") && b.type == fourcc("trak")) {
                Track* t = trackOf(child);
                if (!t) {
                    ok = false;
                    return {};
                }
                child = rewrite(b.type, child, t);
            } else if (b.type == fourcc("mdia") || b.type == fourcc("minf")) {
                child = rewrite(b.type, child, track);
            } else if (b.type == fourcc("stbl") && track) {
                child = stbl(child, *track);
            } else if (b.type == fourcc("edts")) {
                continue;  // made again below, for the whole track
            } else if (b.type == fourcc("mdhd") && track) {
                setDuration(child, 16, 24, mediaDuration(*track));
            }
            out += child;
        }
        if (type == fourcc("trak") && track) {
            int64_t presented = 0;
            const QByteArray edits = edts(*track, presented);
            movieDuration = std::max(movieDuration, presented);
            // tkhd first, then the edits, then the rest.
            const std::vector<Box> kids = childrenOf(boxed(type, out), 8, out.size() + 8);
            QByteArray ordered;
            for (const Box& b : kids) {
                QByteArray child = out.mid(qsizetype(b.at - 8), qsizetype(b.size));
                if (b.type == fourcc("tkhd")) setDuration(child, 20, 28, presented);
                ordered += child;
                if (b.type == fourcc("tkhd")) ordered += edits;
            }
            out = ordered;
        }
        return boxed(type, out);
    }

    Track* trackOf(const QByteArray& trak) {
        const std::vector<Box> kids = childrenOf(trak, 8, trak.size());
        const std::optional<Box> tkhd = find(kids, fourcc("tkhd"));
        if (!tkhd) return nullptr;
        Reader r(trak, tkhd->payload(), tkhd->end());
        const int version = int(r.u32() >> 24);
        r.skip(version == 1 ? 16 : 8);
        const uint32_t id = r.u32();
        auto it = tracks.find(id);
        return r.ok && it != tracks.end() ? &it->second : nullptr;
    }

    QByteArray build() {
        QByteArray out = rewrite(fourcc("moov"), moov, nullptr);
        if (!ok) return {};
        // The movie's length, in the header's own box.
        const std::vector<Box> kids = childrenOf(out, 8, out.size());
        const std::optional<Box> mvhd = find(kids, fourcc("mvhd"));
        if (!mvhd) {
            ok = false;
            return {};
        }
        QByteArray head = out.mid(qsizetype(mvhd->at), qsizetype(mvhd->size));
        setDuration(head, 16, 24, movieDuration);
        out.replace(qsizetype(mvhd->at), head.size(), head);
        return ok ? out : QByteArray();
    }
};

// Reads the fragmented header's tracks: ids, timescales, kinds, defaults and edits.
bool readTracks(const QByteArray& moov, std::map<uint32_t, Track>& tracks, uint32_t& movieTimescale) {
    const std::vector<Box> kids = childrenOf(moov, 8, moov.size());
    const std::optional<Box> mvhd = find(kids, fourcc("mvhd"));
    if (!mvhd) return false;
    {
        Reader r(moov, mvhd->payload(), mvhd->end());
        const int version = int(r.u32() >> 24);
        r.skip(version == 1 ? 16 : 8);
        movieTimescale = r.u32();
        if (!r.ok || movieTimescale == 0) return false;
    }
    for (const Box& trak : kids) {
        if (trak.type != fourcc("trak")) continue;
        Track t;
        const std::vector<Box> tk = childrenOf(moov, trak.payload(), trak.end());
        const std::optional<Box> tkhd = find(tk, fourcc("tkhd"));
        const std::optional<Box> mdia = find(tk, fourcc("mdia"));
        if (!tkhd || !mdia) return false;
        Reader r(moov, tkhd->payload(), tkhd->end());
        const int version = int(r.u32() >> 24);
        r.skip(version == 1 ? 16 : 8);
        t.id = r.u32();
        if (!r.ok) return false;
        const std::vector<Box> md = childrenOf(moov, mdia->payload(), mdia->end());
        const std::optional<Box> mdhd = find(md, fourcc("mdhd"));
        const std::optional<Box> hdlr = find(md, fourcc("hdlr"));
        if (!mdhd || !hdlr) return false;
        Reader m(moov, mdhd->payload(), mdhd->end());
        const int mv = int(m.u32() >> 24);
        m.skip(mv == 1 ? 16 : 8);
        t.timescale = m.u32();
        Reader hr(moov, hdlr->payload(), hdlr->end());
        hr.skip(8);
        t.video = hr.u32() == fourcc("vide");
        if (!m.ok || !hr.ok || t.timescale == 0) return false;
        if (const std::optional<Box> edts = find(tk, fourcc("edts")))
            if (const std::optional<Box> elst = find(childrenOf(moov, edts->payload(), edts->end()), fourcc("elst"))) {
                Reader e(moov, elst->payload(), elst->end());
                const int ev = int(e.u32() >> 24);
                const uint32_t n = e.u32();
                for (uint32_t i = 0; i < n && e.ok; ++i) {
                    const int64_t duration = int64_t(ev == 1 ? e.u64() : e.u32());
                    const int64_t time = ev == 1 ? int64_t(e.u64()) : int64_t(int32_t(e.u32()));
                    e.u32();  // rate
                    t.edits.emplace_back(duration, time);
                }
                if (!e.ok) return false;
            }
        tracks[t.id] = t;
    }
    const std::optional<Box> mvex = find(kids, fourcc("mvex"));
    if (!mvex) return false;
    for (const Box& trex : childrenOf(moov, mvex->payload(), mvex->end())) {
        if (trex.type != fourcc("trex")) continue;
        Reader r(moov, trex.payload(), trex.end());
        r.u32();
        const uint32_t id = r.u32();
        r.u32();  // sample description
        TrackDefaults d;
        d.duration = r.u32();
        d.size = r.u32();
        d.flags = r.u32();
        auto it = tracks.find(id);
        if (!r.ok || it == tracks.end()) return false;
        it->second.trex = d;
    }
    return !tracks.empty();
}

// Counts the video samples of a plain index.
int64_t picturesIn(const QByteArray& moov) {
    int64_t pictures = 0;
    for (const Box& trak : childrenOf(moov, 8, moov.size())) {
        if (trak.type != fourcc("trak")) continue;
        const std::optional<Box> mdia = find(childrenOf(moov, trak.payload(), trak.end()), fourcc("mdia"));
        if (!mdia) continue;
        const std::vector<Box> md = childrenOf(moov, mdia->payload(), mdia->end());
        const std::optional<Box> hdlr = find(md, fourcc("hdlr"));
        const std::optional<Box> minf = find(md, fourcc("minf"));
        if (!hdlr || !minf) continue;
        Reader hr(moov, hdlr->payload() + 8, hdlr->end());
        if (hr.u32() != fourcc("vide")) continue;
        const std::optional<Box> stbl = find(childrenOf(moov, minf->payload(), minf->end()), fourcc("stbl"));
        if (!stbl) continue;
        const std::optional<Box> stsz = find(childrenOf(moov, stbl->payload(), stbl->end()), fourcc("stsz"));
        if (!stsz) continue;
        Reader r(moov, stsz->payload() + 8, stsz->end());
        pictures += r.u32();
    }
    return pictures;
}

bool syncFile(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

} // namespace

Result<CopiedMovie> makePlainInPlace(const QString& path, bool acceptCut) {
    const Error unreadable(Error::Code::invalid, QStringLiteral("The movie can not be read."));
    File f;
    f.fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (f.fd < 0) {
        const int e = errno;
        return tl::unexpected(Error::fromErrno(e, unreadable.text));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return tl::unexpected(unreadable);
    const int64_t size = st.st_size;
    const TopLevel top = scanTopLevel(f, size);

    // Which boxes are the fragmented header, its fragments, and an index a
    // call before this one appended.
    const Box* fragmentedMoov = nullptr;
    const Box* plainMoov = nullptr;
    QByteArray moovBytes, plainBytes;
    std::vector<const Box*> fragments;
    for (const Box& b : top.boxes) {
        if (b.type == fourcc("moof")) {
            fragments.push_back(&b);
        } else if (b.type == fourcc("moov")) {
            QByteArray bytes;
            if (!f.readAt(b.at, b.size, bytes)) return tl::unexpected(unsupported());
            const bool fragmented = find(childrenOf(bytes, 8, bytes.size()), fourcc("mvex")).has_value();
            if (fragmented && !fragmentedMoov) {
                fragmentedMoov = &b;
                moovBytes = bytes;
            } else if (!fragmented && b.end() == top.wholeEnd && !top.tornMdat) {
                plainMoov = &b;
                plainBytes = bytes;
            }
        }
    }
    const auto freeUp = [&](const std::vector<const Box*>& boxes) -> Result<void> {
        QByteArray type;
        put32(type, fourcc("free"));
        for (const Box* b : boxes)
            if (!f.writeAt(b->at + 4, type)) {
                const int e = errno;
                return tl::unexpected(Error::fromErrno(e, QStringLiteral("The movie could not be finished.")));
            }
        if (!syncFile(f.fd)) {
            const int e = errno;
            return tl::unexpected(Error::fromErrno(e, QStringLiteral("The movie could not be finished.")));
        }
        return {};
    };
    if (plainMoov) {
        // The index is in place already: what is left is to hide the fragments' headers.
        std::vector<const Box*> old = fragments;
        if (fragmentedMoov) old.push_back(fragmentedMoov);
        if (old.empty() && !fragmentedMoov) return CopiedMovie{picturesIn(plainBytes), false};
        if (auto hidden = freeUp(old); !hidden) return tl::unexpected(hidden.error());
        return CopiedMovie{picturesIn(plainBytes), false};
    }
    if (!fragmentedMoov || fragments.empty() || fragmentedMoov->header != 8) return tl::unexpected(unsupported());

    std::map<uint32_t, Track> tracks;
    uint32_t movieTimescale = 0;
    if (!readTracks(moovBytes, tracks, movieTimescale)) return tl::unexpected(unsupported());
    // Samples can lie only in whole sample boxes, or in the one a kill cut.
    const int64_t dataEnd = top.tornMdat ? size : top.wholeEnd;
    bool cut = top.tornMdat || top.wholeEnd < size;
    for (const Box* moof : fragments) {
        QByteArray bytes;
        if (!f.readAt(moof->at, moof->size, bytes)) return tl::unexpected(unsupported());
        int64_t previousEnd = moof->at;
        bool first = true;
        for (const Box& traf : childrenOf(bytes, 8, bytes.size())) {
            if (traf.type != fourcc("traf")) continue;
            if (!readTraf(bytes, traf, moof->at, tracks, dataEnd, previousEnd, first, cut)) return tl::unexpected(unsupported());
            first = false;
        }
    }
    int64_t pictures = 0;
    for (auto& [id, t] : tracks) {
        if (t.video) pictures += int64_t(t.samples.size());
        for (size_t i = 1; i < t.samples.size(); ++i)
            if (t.samples[i].dts < t.samples[i - 1].dts) return tl::unexpected(unsupported());
    }
    if (cut && !acceptCut) return CopiedMovie{pictures, true};

    IndexBuilder builder{moovBytes, tracks, movieTimescale};
    const QByteArray index = builder.build();
    if (index.isEmpty()) return tl::unexpected(unsupported());

    // A sample box cut by the end of the file is made to end there; the
    // rest after the last whole box (a torn header, the fragments' own
    // index) goes, and the new index follows.
    const auto failed = [](const QString& text) {
        const int e = errno;
        return tl::unexpected(Error::fromErrno(e, text));
    };
    const QString sentence = QStringLiteral("The movie could not be finished.");
    int64_t appendAt = 0;
    for (const Box& b : top.boxes)
        if (b.type != fourcc("mfra") && !(b.type == fourcc("moov") && &b != fragmentedMoov)) appendAt = b.end();
    // What the file was, to put back when the index cannot be written
    // whole (a full disk): the movie then stays as it was.
    QByteArray tornHead;
    const Box* torn = top.tornMdat ? &top.boxes.back() : nullptr;
    if (torn && !f.readAt(torn->at, torn->header, tornHead)) return failed(sentence);
    const auto putBack = [&] {
        const int e = errno;
        if (::ftruncate(f.fd, off_t(appendAt)) == 0 && torn) (void)f.writeAt(torn->at, tornHead);
        errno = e;
    };
    if (torn) {
        QByteArray length;
        if (torn->header == 16) {
            put64(length, uint64_t(size - torn->at));
            if (!f.writeAt(torn->at + 8, length)) return failed(sentence);
        } else {
            if (size - torn->at > int64_t(UINT32_MAX)) return tl::unexpected(unsupported());
            put32(length, uint32_t(size - torn->at));
            if (!f.writeAt(torn->at, length)) return failed(sentence);
        }
        appendAt = size;
    }
    if (::ftruncate(f.fd, off_t(appendAt)) != 0 || !f.writeAt(appendAt, index) || !syncFile(f.fd)) {
        const auto failure = failed(sentence);
        putBack();
        return failure;
    }
    std::vector<const Box*> old = fragments;
    old.push_back(fragmentedMoov);
    if (auto hidden = freeUp(old); !hidden) return tl::unexpected(hidden.error());
    return CopiedMovie{pictures, cut};
}

} // namespace tw::media
