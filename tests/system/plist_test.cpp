// The property-list reader on what other programs and damaged disks hand it:
// every kind round-trips through both formats, text keeps its NULs (and a
// binary list of ours reads in another reader with every character), and
// hostile lists (deep, cyclic, self-multiplying, truncated) are refused with
// a reason instead of crashing or exhausting the process.
#include "crafted_plist.h"
#include "outside_plist_reader.h"
#include "support/test_env.h"
#include "system/plist.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

using namespace tw;

namespace {

// ---- a small binary property-list builder: objects as marker + payload,
// references as indexes of kRef bytes.
constexpr int kRef = 4;

QByteArray be(uint64_t v, int n) {
    QByteArray out(n, '\0');
    for (int i = n - 1; i >= 0; --i, v >>= 8) out[i] = char(v & 0xFF);
    return out;
}

QByteArray counted(uint8_t type, uint64_t count) {
    if (count < 15) return QByteArray(1, char((type << 4) | count));
    return QByteArray(1, char((type << 4) | 0xF)) + char(0x12) + be(count, 4);
}

QByteArray ascii(const QByteArray& s) { return counted(0x5, uint64_t(s.size())) + s; }

QByteArray array(const std::vector<uint64_t>& refs) {
    QByteArray out = counted(0xA, refs.size());
    for (uint64_t r : refs) out += be(r, kRef);
    return out;
}

QByteArray dict(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) {
    QByteArray out = counted(0xD, keys.size());
    for (uint64_t r : keys) out += be(r, kRef);
    for (uint64_t r : values) out += be(r, kRef);
    return out;
}

QByteArray bplist(const std::vector<QByteArray>& objects, uint64_t top = 0) {
    QByteArray out("bplist00");
    std::vector<uint64_t> offsets;
    for (const QByteArray& o : objects) {
        offsets.push_back(uint64_t(out.size()));
        out += o;
    }
    const uint64_t table = uint64_t(out.size());
    for (uint64_t off : offsets) out += be(off, 4);
    out += QByteArray(6, '\0');
    out += char(4);     // offset size
    out += char(kRef);  // reference size
    out += be(objects.size(), 8) + be(top, 8) + be(table, 8);
    return out;
}

// A chain of `depth` arrays, each holding the next, ending in `true`.
QByteArray deepBinary(int depth) {
    std::vector<QByteArray> objects;
    for (int i = 0; i < depth; ++i) objects.push_back(array({uint64_t(i + 1)}));
    objects.push_back(QByteArray(1, char(0x09)));
    return bplist(objects);
}

PlistValue sample() {
    const QDateTime when(QDate(2026, 12, 14), QTime(5, 6, 7), QTimeZone::utc());
    PlistDict inner;
    inner.insert(QStringLiteral("off"), PlistValue(false));
    inner.insert(QStringLiteral("empty array"), PlistValue(PlistArray{}));
    inner.insert(QStringLiteral("empty dict"), PlistValue(PlistDict{}));
    PlistDict d;
    d.insert(QStringLiteral("on"), PlistValue(true));
    d.insert(QStringLiteral("negative"), PlistValue(int64_t(-42)));
    d.insert(QStringLiteral("big"), PlistValue(int64_t(1) << 53));
    d.insert(QStringLiteral("min"), PlistValue(INT64_MIN));
    d.insert(QStringLiteral("byte"), PlistValue(int64_t(200)));
    d.insert(QStringLiteral("half"), PlistValue(2.5));
    d.insert(QStringLiteral("third"), PlistValue(1.0 / 3.0));
    d.insert(QStringLiteral("text"), PlistValue(QStringLiteral("한글 ✓ <&> \"'")));
    d.insert(QStringLiteral("empty text"), PlistValue(QString()));
    d.insert(QStringLiteral("data"), PlistValue(QByteArray("\x00\x01\xff", 3)));
    d.insert(QStringLiteral("date"), PlistValue(when));
    d.insert(QStringLiteral("list"), PlistValue(PlistArray{PlistValue(1), PlistValue(QStringLiteral("x")), PlistValue(inner)}));
    return PlistValue(d);
}

} // namespace

TEST(Plist, EveryKindRoundTripsThroughBothFormats) {
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        const QByteArray bytes = writePlist(sample(), format);
        const auto parsed = parsePlist(bytes);
        ASSERT_TRUE(parsed.has_value()) << int(format) << " " << parsed.error().text.toStdString();
        EXPECT_EQ(parsed->format, format);
        EXPECT_EQ(parsed->value, sample()) << int(format);
    }
}

TEST(Plist, ReadsWhatOtherWritersWrite) {
    // Hand-written XML as other programs write it: a doctype, hex and signed
    // integers, the words for infinity, a date without a zone, wrapped base64.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>hex</key><integer>0x1F</integer>
  <key>plus</key><integer> +7 </integer>
  <key>huge</key><integer>18446744073709551615</integer>
  <key>inf</key><real>-infinity</real>
  <key>when</key><date>2001-01-01T00:00:10</date>
  <key>data</key><data>
    AAEC
    /w==
  </data>
  <key>escaped</key><string>a&amp;b&#x263A;</string>
</dict></plist>)";
    const auto p = parsePlist(xml);
    ASSERT_TRUE(p.has_value()) << p.error().text.toStdString();
    const PlistDict& d = *p->value.dict();
    EXPECT_EQ(d.value(QStringLiteral("hex")).toInteger(), 31);
    EXPECT_EQ(d.value(QStringLiteral("plus")).toInteger(), 7);
    EXPECT_EQ(d.value(QStringLiteral("huge")).toInteger(), -1);  // the bits of 2^64-1
    EXPECT_EQ(d.value(QStringLiteral("inf")).toReal(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(d.value(QStringLiteral("when")).toDate(), plistEpoch().addSecs(10));
    EXPECT_EQ(d.value(QStringLiteral("data")).toData(), QByteArray("\x00\x01\x02\xff", 4));
    EXPECT_EQ(d.value(QStringLiteral("escaped")).toString(), QStringLiteral("a&b\u263A"));
}

TEST(Plist, TextWithNulKeepsEveryCharacter) {
    // Such text once stopped the program at every start.
    const QByteArray key("k\0ey", 4), value("a\0b", 3);
    const auto p = parsePlist(bplist({dict({1}, {2}), ascii(key), ascii(value)}));
    ASSERT_TRUE(p.has_value()) << p.error().text.toStdString();
    const PlistDict& d = *p->value.dict();
    ASSERT_EQ(d.size(), 1);
    EXPECT_EQ(d.firstKey(), QString::fromLatin1(key));
    EXPECT_EQ(d.first().toString(), QString::fromLatin1(value));
}

TEST(Plist, XmlKeepsEveryCharacterOfKeysAndText) {
    // The writer once ended text at its first NUL ("k\0ey" came back "k")
    // and turned carriage returns into line feeds.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"NUL inside", QString::fromUtf8("caf\xc3\xa9\0x", 7)},
        {"NUL first and last", QString::fromLatin1("\0middle\0", 8)},
        {"carriage return", QStringLiteral("a\r\nb\rc")},
        {"markup", QStringLiteral("<key>&amp;</key>]]>")},
        {"spaces kept", QStringLiteral("  both ends  ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlistDict d;
        d.insert(c.text, PlistValue(c.text));
        d.insert(QStringLiteral("list"), PlistValue(PlistArray{PlistValue(c.text)}));
        const QByteArray bytes = writePlist(PlistValue(d), PlistFormat::Xml);
        const auto p = parsePlist(bytes);
        ASSERT_TRUE(p.has_value()) << p.error().text.toStdString();
        EXPECT_EQ(p->format, PlistFormat::Xml);
        EXPECT_EQ(p->value, PlistValue(d)) << bytes.toStdString();
    }
}

TEST(Plist, XmlDatesAndRealsRoundTrip) {
    PlistDict d;
    d.insert(QStringLiteral("second"), PlistValue(plistEpoch().addSecs(86400 * 9000 + 7)));
    d.insert(QStringLiteral("milli"), PlistValue(plistEpoch().addMSecs(-1234)));
    d.insert(QStringLiteral("third"), PlistValue(1.0 / 3.0));
    d.insert(QStringLiteral("infinite"), PlistValue(std::numeric_limits<double>::infinity()));
    d.insert(QStringLiteral("small"), PlistValue(int64_t(-5)));
    d.insert(QStringLiteral("big"), PlistValue(int64_t(1) << 62));
    d.insert(QStringLiteral("empty"), PlistValue(PlistDict{}));
    d.insert(QStringLiteral("data"), PlistValue(QByteArray(200, '\xff')));
    const auto p = parsePlist(writePlist(PlistValue(d), PlistFormat::Xml));
    ASSERT_TRUE(p.has_value()) << p.error().text.toStdString();
    EXPECT_EQ(p->value, PlistValue(d));
}

TEST(Plist, TextXmlCannotHoldSurvivesItsOwnFile) {
    // Control characters and U+FFFF, as another program's binary list may
    // hold them, are written into XML as they stand; reading our own file
    // back must not fail on them (it would be kept aside as damaged).
    const QString odd = QStringLiteral("esc\x1b bell\x07 \uFFFF\uFFFE tab\t line\n del\x7f");
    const QString plane16 = QStringLiteral("private \U0010FF01\U0010FFFD");
    PlistDict d;
    d.insert(odd, PlistValue(odd));
    d.insert(QStringLiteral("plane 16"), PlistValue(plane16));
    for (const PlistDict& one : {d, PlistDict{{QStringLiteral("alone"), PlistValue(plane16)}}}) {
        const auto p = parsePlist(writePlist(PlistValue(one), PlistFormat::Xml));
        if (one.contains(odd)) {
            // Both in one file: read as it stands, so the controls fail it.
            EXPECT_FALSE(p.has_value());
            continue;
        }
        ASSERT_TRUE(p.has_value()) << p.error().text.toStdString();
        EXPECT_EQ(p->value, PlistValue(one));
    }
    PlistDict controls{{odd, PlistValue(odd)}};
    const auto p = parsePlist(writePlist(PlistValue(controls), PlistFormat::Xml));
    ASSERT_TRUE(p.has_value()) << p.error().text.toStdString();
    EXPECT_EQ(p->value, PlistValue(controls));
}

TEST(Plist, BinaryListsKeepEveryCharacterAndAnotherReaderTakesThem) {
    // The binary writer once ended text and keys at their first NUL.
    const QDateTime when(QDate(2026, 12, 14), QTime(5, 6, 7), QTimeZone::utc());
    PlistArray many; // more objects than one-byte references can name
    QJsonArray manyJson;
    for (int i = 0; i < 300; ++i) {
        many.append(PlistValue(int64_t(i) * 1000));
        manyJson.append(qint64(i) * 1000);
    }
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"NUL inside", QString::fromUtf8("caf\xc3\xa9\0x", 7)},
        {"NUL first and last", QString::fromLatin1("\0middle\0", 8)},
        {"controls and non-characters", QStringLiteral("esc\x1b bell\x07 \uFFFF\uFFFE tab\t cr\r")},
        {"a control beside plane 16", QStringLiteral("bell\x07 \U0010FF01")},
        {"outside the basic plane", QStringLiteral("\U0001F600 face")},
        {"longer than a marker's count", QString(40, QLatin1Char('a')) + QChar(0) + QStringLiteral("\u00e9")},
    };
    const QString dir = test::freshDir(QStringLiteral("plist"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlistDict d;
        d.insert(c.text, PlistValue(c.text));
        d.insert(QStringLiteral("list"),
                 PlistValue(PlistArray{PlistValue(c.text), PlistValue(int64_t(-42)), PlistValue(int64_t(1) << 40),
                                       PlistValue(true), PlistValue(2.5), PlistValue(QByteArray("\0\1\xff", 3)),
                                       PlistValue(when)}));
        d.insert(QStringLiteral("many"), PlistValue(many));
        const QByteArray bytes = writePlist(PlistValue(d), PlistFormat::Binary);
        const auto ours = parsePlist(bytes);
        ASSERT_TRUE(ours.has_value()) << ours.error().text.toStdString();
        EXPECT_EQ(ours->format, PlistFormat::Binary);
        EXPECT_EQ(ours->value, PlistValue(d));

        const QString path = dir + QStringLiteral("/list.plist");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        QString why;
        const std::optional<QJsonValue> theirs = test::readWithPlistlib(path, &why);
        ASSERT_TRUE(theirs) << why.toStdString();
        QJsonObject expected;
        expected.insert(c.text, c.text);
        expected.insert(QStringLiteral("list"),
                        QJsonArray{c.text, -42, qint64(1) << 40, true, 2.5,
                                   QJsonObject{{QStringLiteral("data"), QStringLiteral("AAH/")}},
                                   QJsonObject{{QStringLiteral("date"), QStringLiteral("2026-12-14T05:06:07")}}});
        expected.insert(QStringLiteral("many"), manyJson);
        EXPECT_EQ(*theirs, QJsonValue(expected));
    }
}

TEST(Plist, SharedObjectsReadOnceEach) {
    // One string named by both entries of an array, as writers share equal values.
    const auto p = parsePlist(bplist({array({1, 1}), ascii("same")}));
    ASSERT_TRUE(p.has_value()) << p.error().text.toStdString();
    EXPECT_EQ(p->value, PlistValue(PlistArray{PlistValue("same"), PlistValue("same")}));
}

TEST(Plist, HostileListsAreRefusedWithAReason) {
    auto deepXml = [](int depth, bool closed) {
        QByteArray b("<plist>");
        for (int i = 0; i < depth; ++i) b += "<array>";
        if (closed)
            for (int i = 0; i < depth; ++i) b += "</array>";
        return b + (closed ? "</plist>" : "");
    };
    // Each object holds the next twice: 2^40 values once expanded.
    std::vector<QByteArray> doubling;
    for (int i = 0; i < 40; ++i) doubling.push_back(array({uint64_t(i + 1), uint64_t(i + 1)}));
    doubling.push_back(QByteArray(1, char(0x08)));
    QByteArray badOffset = bplist({array({1}), QByteArray(1, char(0x09))});
    badOffset[badOffset.size() - 32 - 8 + 3] = char(0x7F);  // the first object's offset points past the table
    const QByteArray valid = bplist({array({1}), QByteArray(1, char(0x09))});

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;  // part of the error
    };
    const std::vector<Case> cases = {
        {"deep XML", deepXml(100000, true), "nested too deeply"},
        {"deep XML never closed", deepXml(100000, false), "nested too deeply"},
        {"deep binary", deepBinary(100000), "nested too deeply"},
        {"array holding itself", bplist({array({0})}), "refers to itself"},
        {"two arrays holding each other", bplist({array({1}), array({0})}), "refers to itself"},
        {"a value that doubles forty times", bplist(doubling), "too large"},
        {"reference past the last object", bplist({array({5})}), "out of range"},
        {"object offset past the table", badOffset, "out of range"},
        {"count past the end", bplist({counted(0x4, 1000)}), "past its end"},
        {"key that is no text", bplist({dict({1}, {1}), QByteArray(1, char(0x09))}), "key is not text"},
        {"header and trailer only", QByteArray("bplist00") + valid.right(32), "too short"},
        {"cut short", valid.left(valid.size() - 1), "trailer"},
        {"newer binary version", QByteArray("bplist15") + valid.mid(8), "version"},
        {"unknown element", "<plist><dict><key>a</key><script/></dict></plist>", "unknown element"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>", "without a value"},
        {"value without key", "<plist><dict><true/></dict></plist>", "without a key"},
        {"two top values", "<plist><true/><false/></plist>", "more than one"},
        {"text between values", "<plist><array>x<true/></array></plist>", "outside a value"},
        {"integer that is no number", "<plist><integer>12a</integer></plist>", "unreadable"},
        {"integer past 64 bits", "<plist><integer>-9223372036854775809</integer></plist>", "unreadable"},
        {"broken base64", "<plist><data>@@@</data></plist>", "unreadable"},
        {"date out of range", "<plist><date>9999-99-99T00:00:00Z</date></plist>", "unreadable"},
        {"unclosed tags", "<plist><dict><key>a</key><string>b", ""},
        {"empty", "", "empty"},
    };
    for (const Case& c : cases) {
        const auto p = parsePlist(c.bytes);
        EXPECT_FALSE(p.has_value()) << c.name;
        EXPECT_FALSE(p.error().text.isEmpty()) << c.name;
        EXPECT_TRUE(p.error().text.contains(QLatin1String(c.reason))) << c.name << ": " << p.error().text.toStdString();
    }
}

TEST(Plist, TheWrittenSizeIsKnownWithoutWriting) {
    // The reader's measure of what a list grows to is the writer's own, byte
    // for byte, in both forms.
    PlistArray wide;
    for (int i = 0; i < 70000; ++i) wide.append(PlistValue(int64_t(i) - 35000));
    PlistDict odd;
    odd.insert(QStringLiteral("<&>\r"), PlistValue(QStringLiteral("a&b<c>d\r\n\u00e9\u263A\U0001F600")));
    odd.insert(QStringLiteral("half"), PlistValue(QStringLiteral("x") + QChar(0xD800)));
    odd.insert(QStringLiteral("\u00e9"), PlistValue(PlistArray{PlistValue(PlistDict{}), PlistValue(PlistArray{})}));
    for (int n : {0, 1, 50, 51, 52, 53, 300}) odd.insert(QStringLiteral("data%1").arg(n), PlistValue(QByteArray(n, 'x')));
    for (int64_t i : {int64_t(0), int64_t(255), int64_t(256), int64_t(65536), int64_t(1) << 40, INT64_MIN})
        odd.insert(QStringLiteral("int%1").arg(i), PlistValue(i));
    odd.insert(QStringLiteral("nan"), PlistValue(std::numeric_limits<double>::quiet_NaN()));
    odd.insert(QStringLiteral("long key ") + QString(300, QLatin1Char('k')), PlistValue(QString(20, QChar(0x4E2D))));
    const std::vector<std::pair<const char*, PlistValue>> values = {
        {"every kind", sample()},
        {"markup, odd text, data of every length", PlistValue(odd)},
        {"seventy thousand integers", PlistValue(wide)},
        {"nested", PlistValue(PlistArray{PlistValue(PlistArray{PlistValue(PlistArray{sample()})})})},
        {"a lone value", PlistValue(true)},
    };
    for (const auto& [name, value] : values)
        for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary})
            EXPECT_EQ(PlistSize::of(value).fileBytes(format), writePlist(value, format).size())
                << name << (format == PlistFormat::Xml ? " as XML" : " as binary");
}

TEST(Plist, SharedObjectsAreReadOnlyAsFarAsTheirWrittenFormIsReadAgain) {
    // 307 bytes that named one string 2^18 times were read, then written out
    // as 23 MB of XML, which the next read refused as too large: every
    // setting was lost. A list is now read only when both forms of it, as
    // the writer makes them, stay within what the reader takes.
    const QByteArray crafted = test::sharedLeavesPlist(18);
    EXPECT_LT(crafted.size(), 400);
    const auto refused = parsePlist(crafted);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text.contains(QLatin1String("too large when written out")))
        << refused.error().text.toStdString();

    // Smaller ones are read, and what is read is written and read again.
    for (int levels : {4, 12}) {
        SCOPED_TRACE(levels);
        const QByteArray bytes = test::sharedLeavesPlist(levels);
        const auto read = parsePlist(bytes);
        ASSERT_TRUE(read.has_value()) << read.error().text.toStdString();
        qint64 largest = 0;
        for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
            const QByteArray written = writePlist(read->value, format);
            largest = std::max<qint64>(largest, written.size());
            const auto again = parsePlist(written);
            ASSERT_TRUE(again.has_value()) << again.error().text.toStdString();
            EXPECT_EQ(again->value, read->value);
        }
        // The bound is the larger written form, to the byte.
        EXPECT_TRUE(parsePlist(bytes, largest).has_value());
        EXPECT_FALSE(parsePlist(bytes, largest - 1).has_value());
    }

    // XML, which shares nothing, still grows when written: every level is
    // indented. Read as far as the written file stays within the bound.
    const QByteArray flat = "<plist>" + QByteArray("<array>").repeated(200) + QByteArray("<true/>").repeated(5000) +
                            QByteArray("</array>").repeated(200) + "</plist>";
    const auto flatRead = parsePlist(flat);
    ASSERT_TRUE(flatRead.has_value()) << flatRead.error().text.toStdString();
    const qint64 written = writePlist(flatRead->value, PlistFormat::Xml).size();
    EXPECT_GT(written, 10 * flat.size());
    EXPECT_TRUE(parsePlist(flat, written).has_value());
    EXPECT_FALSE(parsePlist(flat, written - 1).has_value());
}

TEST(Plist, NestingUpToTheLimitReads) {
    const auto binary = parsePlist(deepBinary(kPlistMaxDepth));
    EXPECT_TRUE(binary.has_value()) << binary.error().text.toStdString();
    EXPECT_FALSE(parsePlist(deepBinary(kPlistMaxDepth + 1)).has_value());
    // What we read we can write and read again.
    ASSERT_TRUE(binary.has_value());
    EXPECT_TRUE(parsePlist(writePlist(binary->value, PlistFormat::Xml)).has_value());
}

TEST(Plist, RandomDamageNeverCrashes) {
    // Flipped and cut bytes of real lists: any answer will do, but an answer.
    std::mt19937 rng(12345);
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        const QByteArray good = writePlist(sample(), format);
        for (int round = 0; round < 2000; ++round) {
            QByteArray b = good;
            const int flips = 1 + int(rng() % 4);
            for (int i = 0; i < flips; ++i) b[int(rng() % b.size())] = char(rng());
            if (rng() % 3 == 0) b.truncate(int(rng() % b.size()));
            const auto p = parsePlist(b);
            EXPECT_TRUE(p.has_value() || !p.error().text.isEmpty());
        }
    }
}
