/*
 * Checks how marks are turned into JSON and back, and which input and values are refused on either
 * side. Single marks go through markFromJson and markToJson as objects, or through decodeMark and
 * encodeMark as bytes, and the list functions add the index of the mark that failed to their
 * error. Two sources feed the tests: a hand-written mark with the required keys only, and one with
 * every optional field set. Most failure tests spoil one value of the small mark and expect the
 * error to name its key. The last tests leave JSON and check equality, moving and the tool names.
 */
#include "editor/model/annotation_json.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace tw;

namespace {

// Written by hand, so the stored form is checked against fixed text and not against the writer.
// Other tests splice text in before its last character and paste it into lists, so it must stay
// one object ending in its closing brace.
const char* kMinimal =
    R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","tool":"arrow","points":[[1,2],[30.5,-4]],)"
    R"("strokeColor":{"r":1,"g":0,"b":0.5,"a":1},"strokeWidth":3,"fill":false,"fontSize":18,"opacity":0.75})";

// Parses anew at each call, so a test can change its copy freely.
QJsonObject minimalObject() { return QJsonDocument::fromJson(kMinimal).object(); }

QByteArray pngBytes() {
    // Noise, so the file is a few kilobytes.
    QImage img(48, 32, QImage::Format_ARGB32);
    // The seed is fixed, so every run gets the same picture and a failure can be repeated.
    uint32_t seed = 12345;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // The unsigned arithmetic wraps at 32 bits, which is well defined and is what keeps
            // the sequence going.
            seed = seed * 1664525u + 1013904223u;
            // Alpha runs from 128 to 255, so no pixel is fully transparent and the colours all
            // matter.
            img.setPixel(x, y, qRgba(seed >> 24, (seed >> 16) & 0xFF, (seed >> 8) & 0xFF, 128 + (seed & 0x7F)));
        }
    QByteArray out;
    QBuffer buf(&out);
    // The buffer must be open for writing before save can use it as a device.
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

Annotation everyField() {
    Annotation m;
    m.tool = AnnotationTool::text;
    // The tiny and the huge value show that numbers are written with their full exponent and all
    // their digits.
    m.points = {Point(1.25, -3), Point(1e-300, 7e200)};
    m.rect = Rect(10, 20, -30, 40);  // negative width stays as stored
    m.strokeColor = {0.1, 0.2, 0.3, 0.4};
    m.strokeWidth = -2;
    m.fill = true;
    m.fillColor = AnnotationRGBA{1, 0.5, 0.25, 0};
    // Quotes and the backslash need escaping in JSON, the emoji is a surrogate pair in a QString,
    // and %1 would be replaced if the text ever passed through QString::arg.
    m.text = QStringLiteral("Grüße \"quoted\" \\ 🎉 %1");
    m.fontSize = 17.5;
    m.opacity = 0.3;
    m.arrowStyle = ArrowStyle::tapered;
    m.bend = -12.75;
    // Some switches are set to false on purpose: a stored false must come back as false and not as
    // an absent value.
    m.handDrawn = false;
    m.cornerRadius = 6;
    m.fillOpacity = 0.5;
    m.textLook = TextLook::callout;
    m.wraps = true;
    m.textOnly = false;
    m.regions = std::vector<Rect>{Rect(0, 0, 5, -5), Rect(1, 2, 3, 4)};
    m.imagePNG = pngBytes();
    m.zoom = 3;
    m.dim = 0.55;
    m.flatCap = true;
    m.variableWidth = false;
    // The lowest 64-bit integer tests the far end of the range the reader has to accept.
    m.smoothing = std::numeric_limits<int64_t>::min();
    return m;
}

} // namespace

TEST(MarkJson, MinimalMarkHasOnlyTheEightRequiredKeys) {
    auto m = markFromJson(minimalObject());
    ASSERT_TRUE(m) << m.error().toStdString();
    EXPECT_EQ(m->id, QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")));
    EXPECT_EQ(m->tool, AnnotationTool::arrow);
    EXPECT_EQ(m->points, (std::vector<Point>{Point(1, 2), Point(30.5, -4)}));
    EXPECT_EQ(m->strokeColor, (AnnotationRGBA{1, 0, 0.5, 1}));
    EXPECT_EQ(m->opacity, 0.75);
    // In a condition an optional tells whether it holds a value, not what the value is. A switch
    // read as false would therefore fail here too.
    EXPECT_FALSE(m->rect || m->fillColor || m->text || m->arrowStyle || m->bend || m->handDrawn || m->cornerRadius ||
                 m->fillOpacity || m->textLook || m->wraps || m->textOnly || m->regions || m->imagePNG || m->zoom ||
                 m->dim || m->flatCap || m->variableWidth || m->smoothing);

    auto back = markToJson(*m);
    ASSERT_TRUE(back);
    QJsonObject expected = minimalObject();
    expected[QStringLiteral("id")] = QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");  // written upper-case
    // Comparing whole objects also catches extra keys: an absent optional must not be written, not
    // even as null.
    EXPECT_EQ(*back, expected);
}

TEST(MarkJson, NullOptionalsReadAsAbsentAndUnknownKeysAreDropped) {
    QJsonObject o = minimalObject();
    for (const char* k : {"rect", "fillColor", "text", "arrowStyle", "bend", "handDrawn", "cornerRadius", "fillOpacity",
                          "textLook", "wraps", "textOnly", "regions", "imagePNG", "zoom", "dim", "flatCap",
                          "variableWidth", "smoothing"})
        o.insert(QLatin1String(k), QJsonValue::Null);
    // A key the reader does not know is no error. It is left behind on reading, so the check at
    // the end finds it gone from the written object.
    o.insert(QStringLiteral("futureKey"), QJsonArray{1, 2});
    auto withNulls = markFromJson(o);
    auto plain = markFromJson(minimalObject());
    ASSERT_TRUE(withNulls) << withNulls.error().toStdString();
    EXPECT_EQ(*withNulls, *plain);
    // With no bend the handle sits halfway between (1, 2) and (30.5, -4): x is 31.5 / 2 = 15.75
    // and y is -2 / 2 = -1.
    EXPECT_EQ(Annotation::bendPoint(*withNulls), Point(15.75, -1));  // a straight arrow: the midpoint
    EXPECT_FALSE(markToJson(*withNulls)->contains(QStringLiteral("futureKey")));
}

TEST(MarkJson, EveryFieldSurvivesARoundTripExactly) {
    const Annotation m = everyField();
    auto bytes = encodeMark(m);
    ASSERT_TRUE(bytes) << bytes.error().toStdString();
    auto back = decodeMark(*bytes);
    ASSERT_TRUE(back) << back.error().toStdString();
    EXPECT_EQ(*back, m);
    EXPECT_EQ(back->imagePNG->size(), m.imagePNG->size());
    // Makes sure the picture is large enough to be a real test of the base64 text, and that the
    // noise was not compressed away.
    EXPECT_GT(m.imagePNG->size(), 2000);
    EXPECT_EQ(*back->imagePNG, *m.imagePNG);
    // The width is read from the stored size: the rectangle must come back as written, not turned
    // round to positive sides.
    EXPECT_EQ(back->rect->size.width, -30);
    // Writing again gives the same text.
    EXPECT_EQ(*encodeMark(*back), *bytes);
}

TEST(MarkJson, LowerCaseIdReadsAndUpperCaseIsWritten) {
    QJsonObject o = minimalObject();
    auto m = markFromJson(o);
    ASSERT_TRUE(m);
    o[QStringLiteral("id")] = QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
    auto upper = markFromJson(o);
    ASSERT_TRUE(upper);
    // A QUuid holds the 16 bytes only, so the case of the letters makes no difference once the id
    // is read.
    EXPECT_EQ(upper->id, m->id);
}

TEST(MarkJson, AWrongFormMakesTheMarkUnreadable) {
    struct Case {
        // Also the word that the error message has to contain.
        const char* key;
        QJsonValue value;  // Undefined removes the key
    };
    const QJsonValue gone(QJsonValue::Undefined);
    // Each row changes one key of a good mark. The ids in braces and without dashes are forms
    // QUuid itself can parse, so the reader has to check the form on its own. For smoothing, 1.5
    // is not whole and 1e19 is above the largest 64-bit integer, about 9.22e18. The base64 rows
    // have a character outside the alphabet, a line break and missing padding.
    const Case cases[] = {
        {"tool", QStringLiteral("Box")},  // a label, not a stored name
        {"tool", QStringLiteral("Rect")},
        {"arrowStyle", QStringLiteral("fancy")},
        {"textLook", QStringLiteral("Plain")},
        {"id", gone},
        {"tool", gone},
        {"points", gone},
        {"strokeColor", gone},
        {"strokeWidth", gone},
        {"fill", gone},
        {"fontSize", gone},
        {"opacity", gone},
        {"opacity", QJsonValue::Null},  // null does not stand in for a required value
        {"id", QStringLiteral("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}")},
        {"id", QStringLiteral("6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b")},
        {"id", QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4g")},
        {"strokeWidth", QStringLiteral("3")},
        {"fill", 0},
        {"points", QJsonArray{QJsonArray{1}}},
        {"points", QJsonArray{QJsonArray{1, 2, 3}}},
        {"points", QJsonObject{}},
        {"rect", QJsonArray{1, 2, 3, 4}},
        {"rect", QJsonArray{QJsonArray{1, 2}}},
        {"regions", QJsonArray{QJsonArray{1, 2}}},
        {"strokeColor", QJsonObject{{QStringLiteral("r"), 1}, {QStringLiteral("g"), 1}, {QStringLiteral("b"), 1}}},
        {"fillColor", QStringLiteral("#ff0000")},
        {"text", 5},
        {"bend", true},
        {"handDrawn", QStringLiteral("yes")},
        {"smoothing", 1.5},
        {"smoothing", 1e19},
        {"imagePNG", QStringLiteral("not base64!")},
        {"imagePNG", QStringLiteral("QUJD\nREVG")},
        {"imagePNG", QStringLiteral("QUI")},
    };
    for (const Case& c : cases) {
        QJsonObject o = minimalObject();
        if (c.value.isUndefined()) o.remove(QLatin1String(c.key));
        else o.insert(QLatin1String(c.key), c.value);
        auto m = markFromJson(o);
        // The value is wrapped in an object because a QJsonDocument holds only an object or an
        // array at its top.
        EXPECT_FALSE(m) << c.key << " = " << QJsonDocument(QJsonObject{{QStringLiteral("v"), c.value}}).toJson().toStdString();
        // The error exists only on failure. The guard lets the remaining rows run when one is read
        // by mistake.
        if (!m) {
            EXPECT_TRUE(m.error().contains(QLatin1String(c.key))) << m.error().toStdString();
        }
    }
    // The near neighbours of refused values are accepted: the stored name in lower case, a double
    // without a fraction, and base64 with its padding.
    QJsonObject ok = minimalObject();
    ok[QStringLiteral("tool")] = QStringLiteral("rect");
    ok[QStringLiteral("smoothing")] = 3.0;
    ok[QStringLiteral("imagePNG")] = QStringLiteral("QUI=");
    auto m = markFromJson(ok);
    ASSERT_TRUE(m) << m.error().toStdString();
    EXPECT_EQ(m->tool, AnnotationTool::rect);
    EXPECT_EQ(m->smoothing, 3);
    EXPECT_EQ(m->imagePNG, QByteArray("AB"));
}

TEST(MarkJson, TextThatIsNotJsonOrNotAnObjectIsRefused) {
    // In turn: no text, an unclosed array, an array, a bare string, a number too large for a
    // double, and half of a surrogate pair.
    for (const char* text : {"", "[", "[]", "\"mark\"", "{\"id\": 1e400}", R"({"text":"\ud800"})"})
        EXPECT_FALSE(decodeMark(text)) << text;
    QByteArray lone = kMinimal;
    // Goes in just before the closing brace. The raw string keeps the backslash, so the JSON holds
    // the escape and not the character.
    lone.insert(lone.size() - 1, R"(,"text":"\ud800")");
    auto m = decodeMark(lone);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().contains(QLatin1String("text")));
}

TEST(MarkJson, NonFiniteNumbersAreRefusedAndAListWriteNamesTheMark) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* field;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*spoil)(Annotation&, double);
    };
    // There is a row for every field that holds floating-point numbers, the ones inside points,
    // rectangles and colours included. A new field of that kind needs a row here.
    const Case cases[] = {
        {"points", [](Annotation& a, double v) { a.points.push_back(Point(0, v)); }},
        {"rect", [](Annotation& a, double v) { a.rect = Rect(0, 0, v, 1); }},
        {"strokeColor", [](Annotation& a, double v) { a.strokeColor.g = v; }},
        {"strokeWidth", [](Annotation& a, double v) { a.strokeWidth = v; }},
        {"fillColor", [](Annotation& a, double v) { a.fillColor = AnnotationRGBA{0, 0, 0, v}; }},
        {"fontSize", [](Annotation& a, double v) { a.fontSize = v; }},
        {"opacity", [](Annotation& a, double v) { a.opacity = v; }},
        {"bend", [](Annotation& a, double v) { a.bend = v; }},
        {"cornerRadius", [](Annotation& a, double v) { a.cornerRadius = v; }},
        {"fillOpacity", [](Annotation& a, double v) { a.fillOpacity = v; }},
        {"regions", [](Annotation& a, double v) { a.regions = std::vector<Rect>{Rect(v, 0, 1, 1)}; }},
        {"zoom", [](Annotation& a, double v) { a.zoom = v; }},
        {"dim", [](Annotation& a, double v) { a.dim = v; }},
    };
    for (const Case& c : cases)
        for (double v : {nan, inf, -inf}) {
            // Each turn starts from a fresh mark, so the spoiled field is the only one that can be
            // named.
            Annotation a = *markFromJson(minimalObject());
            c.spoil(a, v);
            EXPECT_EQ(firstNonFiniteField(a), QLatin1String(c.field));
            auto w = encodeMark(a);
            // JSON has no way to write NaN or infinity, so the writer must refuse the mark before
            // anything is stored.
            ASSERT_FALSE(w) << c.field;
            EXPECT_TRUE(w.error().contains(QLatin1String(c.field)));
        }

    std::vector<Annotation> list(3, *markFromJson(minimalObject()));
    list[1].bend = nan;
    auto w = encodeMarks(list);
    ASSERT_FALSE(w);
    // The index counts from 0 while the message, meant for people, counts from 1: index 1 is mark
    // 2 of 3.
    EXPECT_EQ(w.error().index, 1);
    EXPECT_TRUE(w.error().message.startsWith(QLatin1String("Mark 2 of 3"))) << w.error().message.toStdString();
    // With the one bad value gone the same list is written, so the refusal came from that value
    // alone.
    list[1].bend.reset();
    auto good = encodeMarks(list);
    ASSERT_TRUE(good);
    auto back = decodeMarks(*good);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);
}

TEST(MarkJson, TextWithALoneSurrogateIsRefusedAtWriteNamingTheField) {
    // Each of these the reader would refuse, losing every mark of a session file.
    const QString lone[] = {QString(QChar(0xD800)), QStringLiteral("ab") + QChar(0xDC00),
                            QStringLiteral("x") + QChar(0xD83D) + QStringLiteral("y")};
    for (const QString& text : lone) {
        Annotation a = *markFromJson(minimalObject());
        a.text = text;
        auto w = encodeMark(a);
        ASSERT_FALSE(w);
        // The quotes belong to the expected text, so the message must show the key in quotes and
        // not just use the word.
        EXPECT_TRUE(w.error().contains(QLatin1String("\"text\""))) << w.error().toStdString();
        EXPECT_TRUE(w.error().contains(QLatin1String("surrogate"))) << w.error().toStdString();
    }
    std::vector<Annotation> list(2, *markFromJson(minimalObject()));
    list[1].text = lone[0];
    auto w = encodeMarks(list);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().index, 1);

    // A paired surrogate (an emoji) is fine and comes back unchanged.
    list[1].text = QStringLiteral("ok ") + QChar(0xD83D) + QChar(0xDE00);
    // D83D and DE00 are a high and a low half in the right order, and together they make one
    // character.
    auto good = encodeMarks(list);
    ASSERT_TRUE(good);
    auto back = decodeMarks(*good);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);
}

TEST(MarkJson, AListReadNamesTheUnreadableMark) {
    // The third mark has a tool but lacks the other required keys. One unreadable mark fails the
    // whole list, and its index from 0 is 2.
    auto back = decodeMarks(QByteArray("[") + kMinimal + "," + kMinimal + ",{\"tool\":\"pen\"}]");
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().index, 2);
    // An index of -1 means the error belongs to no single mark: here the text is an object and not
    // a list.
    EXPECT_EQ(decodeMarks("{}").error().index, -1);
    // An empty list is a valid result and must be told apart from a failure.
    auto empty = decodeMarks("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(Annotation, EqualityCoversIdAndStoredRectangles) {
    const Annotation a = everyField();
    Annotation b = a;
    EXPECT_EQ(a, b);
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);
    b = a;
    // Turned round, (10, 20, -30, 40) becomes (-20, 20, 30, 40).
    b.rect = a.rect->standardized();  // the same area, another stored value
    EXPECT_NE(a, b);
    b = a;
    b.bend.reset();
    EXPECT_NE(a, b);
    b = a;
    (*b.imagePNG)[100] = char((*b.imagePNG)[100] ^ 1);
    // One flipped bit in the picture's bytes is enough. The change is made at byte 100, so the
    // picture must be longer than that.
    EXPECT_NE(a, b);
    // Moving by nothing keeps every field, the id included.
    EXPECT_EQ(Annotation::moved(a, Point(0, 0)), a);
}

TEST(Annotation, MovedShiftsPointsRectAndRegionsOnly) {
    Annotation callout;
    callout.tool = AnnotationTool::text;
    callout.textLook = TextLook::callout;
    callout.rect = Rect(10, 10, -4, 6);
    callout.points = {Point(0, 0)};
    callout.bend = 5;
    // The shift is added to the rectangle's origin only, (10 + 3, 10 - 2). The negative width
    // stays, and so does the bend, which is one number and not a position.
    const Annotation m = Annotation::moved(callout, Point(3, -2));
    EXPECT_EQ(m.points, std::vector<Point>{Point(3, -2)});
    EXPECT_EQ(m.rect->origin, Point(13, 8));
    EXPECT_EQ(m.rect->size, Size(-4, 6));
    EXPECT_EQ(m.bend, 5);
    EXPECT_EQ(m.id, callout.id);

    Annotation marker;
    marker.tool = AnnotationTool::highlighter;
    marker.points = {Point(1, 1), Point(9, 1)};
    marker.regions = std::vector<Rect>{Rect(0, 0, 10, 3), Rect(0, 5, 10, 3)};
    // Points and regions move together: (9, 1) goes to (8, 11) and the second region's origin (0,
    // 5) to (-1, 15).
    const Annotation n = Annotation::moved(marker, Point(-1, 10));
    EXPECT_EQ(n.points[1], Point(8, 11));
    EXPECT_EQ((*n.regions)[1].origin, Point(-1, 15));
}

TEST(Annotation, ToolNamesLabelsAndKinds) {
    // Both lists follow the order of kAllAnnotationTools and are read by the same index. A new
    // tool needs an entry at the same place in each, or the loop reads the wrong name or runs past
    // the end.
    const char* raws[] = {"select", "pen",   "arrow", "rect",  "ellipse",   "highlighter", "text",    "blur",   "mosaic",
                          "step",   "spotlight", "crop", "erase", "magnifier", "line",     "overlay", "measure"};
    const char* labels[] = {"Select", "Pen",  "Arrow", "Box",   "Oval",      "Marker", "Text",  "Blur", "Mosaic",
                            "Step",   "Spotlight", "Crop", "Erase", "Magnifier", "Line", "Image", "Ruler"};
    for (size_t i = 0; i < kAllAnnotationTools.size(); ++i) {
        const AnnotationTool t = kAllAnnotationTools[i];
        EXPECT_EQ(rawValue(t), QLatin1String(raws[i]));
        EXPECT_EQ(label(t), QLatin1String(labels[i]));
        EXPECT_EQ(annotationToolFromRaw(QString::fromLatin1(raws[i])), t);
        // Only blur, mosaic and erase count as region tools; the crop and the spotlight do not.
        EXPECT_EQ(isRegionTool(t), t == AnnotationTool::blur || t == AnnotationTool::mosaic || t == AnnotationTool::erase);
    }
    // Box is the label shown for rect. Labels can change without touching stored files only as
    // long as they are not read back as names.
    EXPECT_FALSE(annotationToolFromRaw(u"Box"));
    for (TextLook l : kAllTextLooks) EXPECT_EQ(textLookFromRaw(rawValue(l)), l);
    EXPECT_TRUE(hasShape(TextLook::pill));
    EXPECT_FALSE(hasShape(TextLook::marker));
    // The rows hold the looks in display order, and the second one starts with the label look.
    EXPECT_EQ(textLookRows()[1].front(), TextLook::label);
    EXPECT_EQ(rawValue(ArrowStyle::slim), QLatin1String("slim"));
}
