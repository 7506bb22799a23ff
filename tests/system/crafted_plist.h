#pragma once
// A crafted settings file: a binary property list whose objects are shared.
// Its top dictionary holds `key`, an array that holds the next array twice,
// `levels` deep, down to one string of fifty characters: 2^levels strings
// once expanded, though each object is stored once, in a few hundred bytes.
#include <QByteArray>
#include <cstdint>
#include <vector>

namespace tw::test {

inline QByteArray sharedLeavesPlist(int levels, const QByteArray& key = "k") {
    auto be = [](uint64_t v, int n) {
        QByteArray out(n, '\0');
        for (int i = n - 1; i >= 0; --i, v >>= 8) out[i] = char(v & 0xFF);
        return out;
    };
    auto text = [&](const QByteArray& s) {
        const QByteArray marker = s.size() < 15 ? QByteArray(1, char(0x50 | s.size()))
                                                : QByteArray(1, char(0x5F)) + char(0x10) + char(s.size());
        return marker + s;
    };
    std::vector<QByteArray> objects;
    objects.push_back(QByteArray(1, char(0xD1)) + be(1, 2) + be(2, 2));  // {key: object 2}
    objects.push_back(text(key));
    for (int i = 0; i < levels; ++i) objects.push_back(QByteArray(1, char(0xA2)) + be(i + 3, 2) + be(i + 3, 2));
    objects.push_back(text("a value of fifty characters, give or take a few.."));
    QByteArray out("bplist00");
    std::vector<uint64_t> offsets;
    for (const QByteArray& o : objects) {
        offsets.push_back(uint64_t(out.size()));
        out += o;
    }
    const uint64_t table = uint64_t(out.size());
    for (uint64_t at : offsets) out += be(at, 2);
    out += QByteArray(6, '\0');
    out += char(2);  // offset size
    out += char(2);  // reference size
    out += be(objects.size(), 8) + be(0, 8) + be(table, 8);
    return out;
}

} // namespace tw::test
