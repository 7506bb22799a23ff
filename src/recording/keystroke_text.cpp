/*
 * Turns key presses into the text of an on-screen label and works out that label's font, size and
 * place. entry decides whether a press is shown and marks it as typing or as a named key or
 * shortcut; KeystrokeFeed::push then uses that mark to join presses that follow closely into one
 * text. The look functions build on each other: the font from the area's height, the label's size
 * from text and font, and the frame from that size and a margin.
 */
#include "recording/keystroke_text.h"

#include "platform/input.h"

#include <QFont>
#include <QFontMetricsF>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <map>

namespace tw {

namespace KeystrokeText {

namespace {

const std::map<uint32_t, QString>& names() {
    static const std::map<uint32_t, QString> table = [] {
        std::map<uint32_t, QString> t{
            {36, QStringLiteral("\u21A9")},  {76, QStringLiteral("\u2324")},  {48, QStringLiteral("\u21E5")},
            {49, QStringLiteral("Space")},   {51, QStringLiteral("\u232B")},  {117, QStringLiteral("\u2326")},
            {53, QStringLiteral("esc")},     {123, QStringLiteral("\u2190")}, {124, QStringLiteral("\u2192")},
            {126, QStringLiteral("\u2191")}, {125, QStringLiteral("\u2193")}, {115, QStringLiteral("\u2196")},
            {119, QStringLiteral("\u2198")}, {116, QStringLiteral("\u21DE")}, {121, QStringLiteral("\u21DF")},
        };
        // The position in this list gives the number, as the codes do not run in sequence: 122
        // comes first and becomes F1, 103 comes eleventh and becomes F11.
        const uint32_t f[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
        for (int i = 0; i < 12; ++i) t[f[i]] = QStringLiteral("F%1").arg(i + 1);
        return t;
    }();
    return table;
}

// Any scalar of the categories Cc and Cf.
bool hasControl(const QString& s) {
    // Goes by whole code points, so a character stored as a surrogate pair is judged by its own
    // category and not by its halves.
    for (char32_t c : s.toUcs4()) {
        const QChar::Category cat = QChar::category(c);
        if (cat == QChar::Other_Control || cat == QChar::Other_Format) return true;
    }
    return false;
}

} // namespace

// Each part brings its own "+", so the key's name can follow directly; the order is fixed whatever
// order the keys went down in.
QString symbols(uint8_t m) {
    QString out;
    if (m & KeySuper) out += QStringLiteral("Super+");
    if (m & KeyCtrl) out += QStringLiteral("Ctrl+");
    if (m & KeyAlt) out += QStringLiteral("Alt+");
    if (m & KeyShift) out += QStringLiteral("Shift+");
    return out;
}

std::optional<QString> named(uint32_t keyCode) {
    const auto it = names().find(keyCode);
    if (it == names().end()) return std::nullopt;
    return it->second;
}

// A name from the table wins over the characters, so a plain Space is shown as "Space" in every
// mode but off and does not count as typing. Shift alone does not make a shortcut: with Ctrl the
// base "c" gives "Ctrl+C", while Shift with a character key stays typing.
std::optional<Entry> entry(std::optional<uint32_t> keyCode, uint8_t modifiers, const QString& base,
                           const QString& typed, KeystrokeMode mode) {
    if (mode == KeystrokeMode::off) return std::nullopt;
    std::optional<QString> name = keyCode ? named(*keyCode) : std::nullopt;
    if (modifiers & (KeyCtrl | KeyAlt | KeySuper)) {
        if (!name) name = base.toUpper();
    } else if (!name) {
        // A plain or shifted character key: typing, shown only for "all".
        if (mode == KeystrokeMode::all && !typed.isEmpty() && !hasControl(typed)) return Entry{typed, true};
        return std::nullopt;
    }
    // An empty base with no known key name ends here, so modifiers are not shown on their own.
    if (name->isEmpty() || hasControl(*name)) return std::nullopt;
    return Entry{symbols(modifiers) + *name, false};
}

} // namespace KeystrokeText

namespace {

// The last `n` characters (as a reader counts them) of a text.
QString lastCharacters(const QString& s, int n) {
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    f.toEnd();
    int count = 0;
    qsizetype at = s.size();
    while (count < n) {
        // Gives -1 once the start is passed, so a text shorter than n characters is kept whole.
        const qsizetype before = f.toPreviousBoundary();
        if (before < 0) break;
        at = before;
        ++count;
    }
    return s.mid(at);
}

} // namespace

// The time limit runs from the previous press, not from the first of a run, so a steady run keeps
// growing. A third "Ctrl+C" in time reads "Ctrl+C ×3"; a change between typing and shortcuts
// starts afresh.
void KeystrokeFeed::push(const KeystrokeText::Entry& e, double at) {
    bool merged = false;
    if (last && at - lastAt < kMergeSeconds) {
        if (!e.typing && !last->typing && e.text == last->text) {
            ++repeats;
            text = e.text + QStringLiteral(" \u00D7") + QString::number(repeats);
            merged = true;
        } else if (e.typing && last->typing) {
            text = lastCharacters(text + e.text, kTypingKept);
            merged = true;
        }
    }
    if (!merged) {
        repeats = 1;
        text = e.text;
    }
    // The entry is kept as it came, without the counter, because the next press is compared with
    // its plain text.
    last = e;
    lastAt = at;
}

namespace KeystrokeLook {

int fontSize(double areaHeight, KeystrokeSize size) {
    // The range applies before the size factor, so results go from 12 to 48: a height of 600 gives
    // 27, then 20 for small and 38 for large.
    const double base = std::clamp(std::round(areaHeight * 0.045), 16.0, 34.0);
    const double factor = size == KeystrokeSize::small ? 0.75 : size == KeystrokeSize::large ? 1.4 : 1.0;
    return int(std::round(base * factor));
}

QFont font(double areaHeight, KeystrokeSize size) {
    QFont f;
    f.setPixelSize(fontSize(areaHeight, size));
    f.setWeight(QFont::DemiBold);
    return f;
}

double margin(double areaHeight) { return std::clamp(areaHeight * 0.06, 8.0, 28.0); }

Size labelSize(const QString& text, const QFont& font) {
    const QFontMetricsF m(font);
    // pixelSize is -1 for a font set in points, hence the fallback.
    const double pt = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    const double inset = std::max(pt * 0.7, 8.0);
    return Size(std::ceil(m.horizontalAdvance(text)) + 6 + 2 * inset, std::ceil(m.height() + pt * 0.8));
}

double cornerRadius(double height) { return std::min(height / 3, 12.0); }

Rect labelFrame(const Rect& area, const Rect& visible, KeystrokePlace place, Size size, double m) {
    const double w = std::min(size.width, area.width() - 16);
    const double h = std::min(size.height, area.height() - 16);
    const double x = std::round(area.midX() - w / 2);
    double y = 0;
    if (place == KeystrokePlace::bottom) {
        y = std::max(area.minY(), visible.minY()) + m;
        // The label has run past the top margin, so the visible frame is given up and the area's
        // own edge used. With an area from 0 to 100, visible from 60, h 40 and m 8, y would be 68
        // and the top 108, over 92; it becomes 8.
        if (y + h > area.maxY() - m) y = area.minY() + m;
    } else {
        y = std::min(area.maxY(), visible.maxY()) - m - h;
        if (y < area.minY() + m) y = area.maxY() - m - h;
    }
    return Rect(x, std::round(y), w, h);
}

} // namespace KeystrokeLook

} // namespace tw
