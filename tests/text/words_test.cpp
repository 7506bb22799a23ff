// Pure text: sensitive parts of a text, lines and their joining, and the
// words of the Copy Text banner.
#include "text/ocr_banner.h"
#include "text/sensitive_text.h"
#include "text/text_breaks.h"
#include "text/text_filter.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

QStringList covered(const QString& text) {
    QStringList out;
    // The card pattern takes a space after the last group with it; the box
    // of a range covers characters only, so that space changes nothing.
    for (const TextRange& r : SensitiveText::ranges(text)) out << text.mid(r.start, r.length).trimmed();
    return out;
}

TEST(SensitiveText, Table) {
    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U");
    const QString hex40 = QStringLiteral("0123456789abcdef0123456789abcdef0123abcd");
    struct Case {
        QString text;
        QStringList parts;
    };
    const Case cases[] = {
        {QStringLiteral("write to jane.doe@example.com today"), {QStringLiteral("jane.doe@example.com")}},
        // Overlapping matches become their union: the whole card is covered.
        {QStringLiteral("card 4111 1111 1111 1111 exp"), {QStringLiteral("4111 1111 1111 1111")}},
        {QStringLiteral("4111111111111111"), {QStringLiteral("4111111111111111")}},
        {QStringLiteral("4111-1111-1111-1111"), {QStringLiteral("4111-1111-1111-1111")}},
        {QStringLiteral("10.0.0.1"), {QStringLiteral("10.0.0.1")}},
        {hex40, {hex40}},
        {QStringLiteral("2024-01-15 10:30"), {}},
        {QStringLiteral("token ") + jwt + QStringLiteral(" end"), {jwt}},
        {QString(), {}},
        {QStringLiteral("nothing to see here"), {}},
        {QStringLiteral("ID 900101-1234567."), {QStringLiteral("900101-1234567")}},
        {QStringLiteral("ID 900101 - 1234567"), {QStringLiteral("900101 - 1234567")}},
        {QStringLiteral("call +82 10-1234-5678 now"), {QStringLiteral("+82 10-1234-5678")}},
        {QStringLiteral("call (02) 555-1234"), {QStringLiteral("(02) 555-1234")}},
        {QStringLiteral("key AKIAIOSFODNN7EXAMPLE here"), {QStringLiteral("AKIAIOSFODNN7EXAMPLE")}},
        {QStringLiteral("ghp_a1B2c3D4e5F6g7H8i9J0 and xoxb-1234567890-abcdef"),
         {QStringLiteral("ghp_a1B2c3D4e5F6g7H8i9J0"), QStringLiteral("xoxb-1234567890-abcdef")}},
        {QStringLiteral("skateboarding championships"), {}},
        {QStringLiteral("a@b.io from 192.168.1.20"), {QStringLiteral("a@b.io"), QStringLiteral("192.168.1.20")}},
        // Full-width digits are digits too.
        {QStringLiteral("４１１１１１１１１１１１１１１１"), {QStringLiteral("４１１１１１１１１１１１１１１１")}},
        // A match that would end inside a character is no match.
        {QStringLiteral("mail x@y.co\u0301 now"), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(covered(c.text), c.parts) << c.text.toStdString();
}

TEST(SensitiveText, RangesAreSortedAndApart) {
    const QString t = QStringLiteral("10.0.0.1 bob@x.io 4111 1111 1111 1111 +1 415 555 0100 AKIAIOSFODNN7EXAMPLE");
    const auto rs = SensitiveText::ranges(t);
    ASSERT_GE(rs.size(), 4u);
    for (size_t i = 1; i < rs.size(); ++i) EXPECT_LT(rs[i - 1].end(), rs[i].start + 1);
    EXPECT_EQ(SensitiveText::patterns().size(), 8);
}

// One line of words, each (text, box, certainty, what the page tells of its
// ink), boxes in picture pixels, y up; every character as sure as its word.
enum class Ink { letters, inDrawing, drawing, icon };
struct Said {
    const char* text;
    Rect box;
    float certainty = 0.99f;
    Ink ink = Ink::letters;
};

ocr::TextObservation lineOf(const std::vector<Said>& words) {
    ocr::TextObservation line;
    line.box = Rect::null();
    for (const Said& s : words) {
        if (!line.text.isEmpty()) line.text += QLatin1Char(' ');
        const QString text = QString::fromUtf8(s.text);
        ocr::Word w{int(line.text.size()),
                    int(text.size()),
                    s.box,
                    s.certainty,
                    s.ink == Ink::inDrawing || s.ink == Ink::drawing,
                    s.ink == Ink::drawing,
                    s.ink == Ink::icon};
        line.words.push_back(w);
        for (int i = 0; i < text.size(); ++i)
            line.glyphs.push_back({w.start + i, 1, Rect(s.box.minX() + i, s.box.minY(), 1, s.box.height()), s.certainty});
        line.text += text;
        line.box = line.box.united(s.box);
    }
    return line;
}

QString keptText(const std::vector<std::vector<Said>>& lines) {
    std::vector<ocr::TextObservation> in;
    for (const auto& l : lines) in.push_back(lineOf(l));
    QStringList out;
    for (const ocr::TextObservation& l : TextFilter::textWords(in)) out << l.text;
    return out.join(QLatin1Char('\n'));
}

// A word is never judged by its spelling or its script: bracketed marks,
// Hangul letters outside a syllable and a lone mark stay, unsure ones too
// among text; what the reader made of a drawing (an icon beside its label
// too) and a descender read a second time go.
TEST(TextFilter, NoWordGoesForItsSpelling) {
    struct Case {
        const char* name;
        std::vector<std::vector<Said>> lines;
        const char* kept;
    };
    const Case cases[] = {
        {"footnote marks and an index",
         {{{"See", Rect(0, 0, 30, 12)},
           {"[1]", Rect(36, 0, 18, 12), 0.96f},
           {"and", Rect(60, 0, 28, 12)},
           {"[2]", Rect(94, 0, 18, 12), 0.961f},
           {"x", Rect(118, 0, 8, 12)},
           {"=", Rect(130, 0, 8, 12), 0.97f},
           {"[0]", Rect(142, 0, 18, 12), 0.965f}}},
         "See [1] and [2] x = [0]"},
        {"a task list", {{{"[x]", Rect(0, 0, 18, 12), 0.93f}, {"Buy", Rect(24, 0, 26, 12)}}}, "[x] Buy"},
        {"jamo in a chat",
         {{{"정말", Rect(0, 0, 30, 16)}, {"ㅋㅋㅋ", Rect(36, 0, 40, 16), 0.95f}, {"ㅠㅠ", Rect(82, 0, 30, 16), 0.94f}},
          {{"ㅇㅋ", Rect(0, 40, 30, 16), 0.985f}}},
         "정말 ㅋㅋㅋ ㅠㅠ\nㅇㅋ"},
        {"a one-mark reply far from all",
         {{{"?", Rect(400, 200, 8, 14), 0.989f}}, {{"ok", Rect(0, 0, 20, 12)}}},
         "?\nok"},
        {"a lone label", {{{"README", Rect(0, 0, 60, 12), 0.975f}}}, "README"},
        {"a file name far from its row's next cell, a chart's lone 0, read less surely",
         {{{"Name", Rect(0, 200, 40, 10)}},
          {{"Size", Rect(300, 200, 30, 10)}},
          {{"README", Rect(0, 160, 60, 10), 0.961f}},
          {{"4", Rect(300, 160, 8, 10)}, {"KB", Rect(312, 160, 16, 10)}},
          {{"0", Rect(0, 100, 7, 10), 0.975f}}},
         "Name\nSize\nREADME\n4 KB\n0"},
        {"a table's lone digit cell read less surely, beside a word reaching below the line",
         {{{"push", Rect(0, 0, 30, 13)}, {"41", Rect(120, 3, 16, 9)}, {"1", Rect(240, 3, 6, 9), 0.965f}}},
         "push 41 1"},
        {"a table's cells read less surely, the next a column's width off",
         {{{"push", Rect(17, 0, 29, 14)}, {"al", Rect(136, 3, 15, 9), 0.954f}, {"1", Rect(257, 3, 6, 9), 0.93f}}},
         "push al 1"},
        {"a close button drawn bare, read surely, found as a drawing by the page",
         {{{"ease", Rect(0, 0, 30, 7)}, {"now", Rect(36, 0, 24, 7)}},
          {{"x", Rect(200, 0, 12, 12), 0.989f, Ink::drawing}},
          {{"so", Rect(0, 30, 14, 7)}, {"a", Rect(18, 30, 7, 7)}, {"x", Rect(30, 30, 7, 7)}}},
         "ease now\nso a x"},
        {"a letter far taller than the page's small letters, of no drawing",
         {{{"ease", Rect(0, 0, 30, 7)}, {"now", Rect(36, 0, 24, 7)}}, {{"x", Rect(200, 0, 12, 12), 0.989f}}},
         "ease now\nx"},
        {"a short word after a jamo laugh, \"by\" after letters of the x-height: far taller, of no icon ink",
         {{{"ㅋㅋㅋ", Rect(0, 0, 40, 7), 0.995f}, {"좋아", Rect(48, -3, 29, 14), 0.995f}},
          {{"rows", Rect(0, 30, 30, 7)}, {"by", Rect(36, 27, 14, 13)}}},
         "ㅋㅋㅋ 좋아\nrows by"},
        {"title-bar buttons far from the title, found as a drawing by the page",
         {{{"notes.txt", Rect(0, 0, 60, 10)},
           {"-", Rect(64, 4, 4, 2)},
           {"Editor", Rect(72, 0, 40, 10)},
           {"gag", Rect(234, 0, 53, 13), 0.935f, Ink::drawing}}},
         "notes.txt - Editor"},
        {"an agenda's lone items read less surely, on no drawing",
         {{{"Agenda", Rect(0, 100, 50, 12)}},
          {{"Standup", Rect(200, 70, 56, 12), 0.948f}},
          {{"Q2", Rect(400, 40, 16, 12), 0.946f}, {"plan", Rect(420, 40, 30, 12), 0.947f}},
          {{"Demo", Rect(200, 10, 36, 12), 0.946f}}},
         "Agenda\nStandup\nQ2 plan\nDemo"},
        {"the grain of a texture at the text's height, on no drawing",
         {{{"Weekly", Rect(0, 100, 50, 14)}, {"report", Rect(56, 100, 44, 13)}},
          {{"ae", Rect(6, 40, 18, 10), 0.939f}, {"8", Rect(40, 40, 4, 5), 0.866f}}},
         "Weekly report"},
        {"a pipe glued to a letter, on no drawing", {{{"|x", Rect(0, 0, 12, 12), 0.985f}}}, "|x"},
        {"a title-bar button's mark in its frame", {{{"|x", Rect(0, 0, 12, 12), 0.99f, Ink::inDrawing}}}, ""},
        {"icons of a toolbar",
         {{{"@", Rect(0, 0, 16, 16), 0.93f, Ink::inDrawing},
           {"AB", Rect(24, 0, 16, 16), 0.981f, Ink::inDrawing},
           {"&", Rect(48, 0, 16, 16), 0.95f, Ink::inDrawing}}},
         ""},
        {"a circled letter read surely, a check mark beside a label",
         {{{"A", Rect(0, 0, 16, 16), 0.99f, Ink::inDrawing}, {"Done", Rect(24, 0, 40, 12)}},
          {{"＊", Rect(0, 30, 12, 12), 0.98f, Ink::inDrawing}, {"Saved", Rect(20, 30, 40, 12)}}},
         "A Done\nSaved"},
        {"descenders read again under their line",
         {{{"track", Rect(0, 20, 40, 16)}, {"your", Rect(46, 16, 34, 20)}, {"parcel", Rect(86, 16, 48, 20)}},
          {{"y", Rect(47, 16, 8, 5), 0.9f}, {"p", Rect(87, 16, 8, 5), 0.92f}}},
         "track your parcel"},
        {"a line read again by a second look, its words on the same ink",
         {{{"Retire", Rect(0, 0, 60, 17)}, {"the", Rect(68, 0, 36, 17)}, {"service", Rect(112, 0, 77, 17)}},
          {{"Retire", Rect(0, 0, 60, 17)}, {"the", Rect(68, 0, 36, 17)}, {"service", Rect(112, 0, 77, 17)}}},
         "Retire the service"},
        {"a word's tail read again from ink the reader's box for it left out",
         {{{"Build", Rect(32, 0, 10, 11)}, {"finished", Rect(77, 0, 62, 11)}}, {{"uild", Rect(42, 0, 28, 11)}}},
         "Build finished"},
        {"a word's head read again partly on it",
         {{{"Conversation", Rect(0, 0, 90, 11)}, {"archived", Rect(100, 0, 60, 11)}}, {{"ar", Rect(92, 0, 14, 8)}}},
         "Conversation archived"},
        {"a jamo of a laugh read again a jamo's gap before it",
         {{{"좋다", Rect(123, 0, 33, 16)}, {"ㅋㅋㅋ", Rect(180, 4, 28, 8)}}, {{"ㅋ", Rect(163, 4, 11, 8)}}},
         "좋다 ㅋㅋㅋ"},
        {"a short word a column's gap from a longer one holding it",
         {{{"tab", Rect(0, 0, 24, 11)}}, {{"a", Rect(40, 0, 7, 8)}}},
         "tab\na"},
        {"a word read again on the same ink as another word",
         {{{"12°", Rect(0, 0, 20, 9)}, {"13°", Rect(76, 0, 20, 9)}}, {{"135", Rect(76, 0, 20, 9), 0.97f}}},
         "12° 13°"},
        {"a contents page's dotted leader read as letters between a title and its page",
         {{{"1", Rect(0, 0, 6, 10)}, {"Introduction", Rect(12, 0, 90, 11)}, {"66.", Rect(110, 1, 180, 1), 0.9f},
           {"ee", Rect(292, 1, 8, 1), 0.94f}, {"3", Rect(310, 0, 7, 10)}}},
         "1 Introduction 3"},
        {"icons beside labels read as letters, on no frame, of icon ink",
         {{{"AX", Rect(0, 0, 18, 17), 0.944f, Ink::icon}, {"Warning", Rect(26, 0, 56, 11)}},
          {{"Paris", Rect(26, 30, 32, 11)}, {"O", Rect(64, 28, 18, 18), 0.986f, Ink::icon}}},
         "Warning\nParis"},
        {"a capital and a bracket before a word, a grade alone",
         {{{"A", Rect(0, 0, 9, 10)}, {"Tale", Rect(14, 0, 30, 10)}},
          {{"[", Rect(0, 30, 4, 14)}, {"note", Rect(8, 30, 30, 10)}},
          {{"A", Rect(0, 60, 22, 22)}}},
         "A Tale\n[ note\nA"},
        {"a prompt's lone \"$\" read unsurely under a line the reader ran across two windows",
         {{{"Total", Rect(0, 100, 60, 22)}, {"42", Rect(500, 100, 14, 10)}}, {{"$", Rect(500, 80, 7, 13), 0.846f}}},
         "Total 42\n$"},
        {"a key's letter inside a frame read as a word",
         {{{"||", Rect(0, 0, 24, 24), 0.9f, Ink::inDrawing}, {"V", Rect(6, 4, 10, 14), 0.99f}}},
         "V"},
    };
    for (const Case& c : cases) EXPECT_EQ(keptText(c.lines).toStdString(), std::string(c.kept)) << c.name;
}

TEST(TextBreaks, Lines) {
    EXPECT_TRUE(TextBreaks::lines(QString()).isEmpty());
    EXPECT_EQ(TextBreaks::lines(QStringLiteral("\n\n \t one word \r\n\t\n  two\u2028\u00A0\n")),
              QStringList({QStringLiteral("one word"), QStringLiteral("two")}));
    EXPECT_EQ(TextBreaks::lines(QStringLiteral("a\u2029b\u0085c\u000Bd\u000Ce")),
              QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e")}));
}

TEST(TextBreaks, Cut) {
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral(" \n\t\n "), QStringLiteral(" \n\t\n ")},
        {QStringLiteral("  one line \n"), QStringLiteral("one line")},
        {QStringLiteral("hyphen-\nated"), QStringLiteral("hyphen-ated")},
        {QStringLiteral("hyphen\u2010\nated"), QStringLiteral("hyphen\u2010ated")},
        {QStringLiteral("range 1-\n9"), QStringLiteral("range 1- 9")},
        {QStringLiteral("call-\n(now)"), QStringLiteral("call- (now)")},
        {QStringLiteral("漢字\n文章"), QStringLiteral("漢字文章")},
        {QStringLiteral("漢字\nLatin"), QStringLiteral("漢字 Latin")},
        {QStringLiteral("Latin\n漢字"), QStringLiteral("Latin 漢字")},
        {QStringLiteral("한국어\n문장"), QStringLiteral("한국어 문장")},
        {QStringLiteral("終わり。\nかな"), QStringLiteral("終わり。かな")},
        {QStringLiteral("first\n\n  second\nthird"), QStringLiteral("first second third")},
    };
    for (const Case& c : cases) EXPECT_EQ(TextBreaks::cut(c.in), c.out) << c.in.toStdString();
    EXPECT_TRUE(TextBreaks::isIdeographic(QStringLiteral("漢")));
    EXPECT_FALSE(TextBreaks::isIdeographic(QStringLiteral("한")));
    EXPECT_FALSE(TextBreaks::isIdeographic(QString()));
}

TEST(OCRBanner, Preview) {
    const QString s160 = QString(160, u'x');
    EXPECT_EQ(OCRBanner::preview(s160, false), s160);
    const QString s161 = QString(161, u'y');
    EXPECT_EQ(OCRBanner::preview(s161, false), QString(160, u'y') + QChar(0x2026));
    const QString spaced = QString(150, u'z') + QString(15, u' ') + QStringLiteral("tail");
    EXPECT_EQ(OCRBanner::preview(spaced, false), QString(150, u'z') + QChar(0x2026));
    EXPECT_EQ(OCRBanner::preview(QStringLiteral(" a \n\n b "), true), QStringLiteral("a\nb"));
    EXPECT_EQ(OCRBanner::preview(QStringLiteral(" a \n\n b "), false), QStringLiteral("a b"));
    // Characters, not UTF-16 units: 161 Hangul syllables of two units each
    // are cut at 160 of them.
    const QString wide = QString(161, QChar(0xAC00));
    EXPECT_EQ(OCRBanner::preview(wide, false), QString(160, QChar(0xAC00)) + QChar(0x2026));
}

TEST(OCRBanner, TextContent) {
    BannerContent one = OCRBanner::content(QStringLiteral("just one"), true);
    EXPECT_EQ(one.title, QStringLiteral("Text copied to the clipboard"));
    EXPECT_FALSE(one.buttonTitle);
    EXPECT_EQ(one.body, QStringLiteral("just one"));
    EXPECT_EQ(one.maxBodyLines, 2);
    EXPECT_TRUE(one.showsAppName);

    BannerContent two = OCRBanner::content(QStringLiteral("first\nsecond"), false);
    EXPECT_EQ(two.title, QStringLiteral("Text copied to the clipboard"));
    EXPECT_EQ(two.body, QStringLiteral("first\nsecond"));
    EXPECT_EQ(two.buttonTitle, QStringLiteral("Cut Breaks"));

    BannerContent cut = OCRBanner::content(QStringLiteral("first\nsecond"), true);
    EXPECT_EQ(cut.title, QStringLiteral("Text copied on one line"));
    EXPECT_EQ(cut.body, QStringLiteral("first second"));
    EXPECT_EQ(cut.buttonTitle, QStringLiteral("Restore Breaks"));

    BannerContent none = OCRBanner::content(QString(), false);
    EXPECT_EQ(none.title, QStringLiteral("Text copied to the clipboard"));
    EXPECT_FALSE(none.buttonTitle);
}

TEST(OCRBanner, OpenableLinks) {
    struct Case {
        QStringList codes;
        QString link;  // empty: none
    };
    const Case cases[] = {
        {{QStringLiteral("mailto:")}, {}},
        {{QStringLiteral("tel:1")}, QStringLiteral("tel:1")},
        {{QStringLiteral("https:///path")}, {}},
        {{QStringLiteral("HTTPS://Example.com/a")}, QStringLiteral("https://example.com/a")},
        {{QStringLiteral("https://exa mple.com")}, {}},
        {{QStringLiteral("ftp://example.com/file")}, {}},
        {{QStringLiteral("plain"), QStringLiteral("http://host.test/x")}, QStringLiteral("http://host.test/x")},
        {{QStringLiteral("  https://trimmed.test \n")}, QStringLiteral("https://trimmed.test")},
        {{QStringLiteral("javascript:alert(1)")}, {}},
        {{QStringLiteral("mailto:a@b.c")}, QStringLiteral("mailto:a@b.c")},
        {{}, {}},
    };
    for (const Case& c : cases) {
        const auto link = OCRBanner::openableLink(c.codes);
        EXPECT_EQ(link ? link->toString() : QString(), c.link) << c.codes.join(u'|').toStdString();
    }
}

TEST(OCRBanner, CodeContent) {
    BannerContent none = OCRBanner::codeContent({});
    EXPECT_EQ(none.title, QStringLiteral("QR code copied to the clipboard"));
    EXPECT_TRUE(none.body.isEmpty());
    EXPECT_FALSE(none.buttonTitle);

    BannerContent two = OCRBanner::codeContent({QStringLiteral("hello"), QStringLiteral("https://x.test")});
    EXPECT_EQ(two.title, QStringLiteral("Codes copied"));
    EXPECT_EQ(two.buttonTitle, QStringLiteral("Open"));
    EXPECT_EQ(two.body, QStringLiteral("hello https://x.test"));

    BannerContent link = OCRBanner::codeContent({QStringLiteral("https://x.test")});
    EXPECT_EQ(link.title, QStringLiteral("QR code copied"));
    BannerContent plain = OCRBanner::codeContent({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(plain.title, QStringLiteral("Codes copied to the clipboard"));
    EXPECT_FALSE(plain.buttonTitle);
    EXPECT_TRUE(plain.showsAppName);
}

} // namespace
} // namespace tw
