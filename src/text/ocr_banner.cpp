/*
 * Builds the banner for copied text or copied codes: picks a title, shortens the body through
 * preview, and decides whether a button is offered. Text gets a button only when it has two or
 * more lines, and codes only when openableLink finds one to open. Nothing is stored, so the caller
 * passes the raw text and the current cut state each time.
 */
#include "text/ocr_banner.h"

#include "text/text_breaks.h"

namespace tw {

namespace {

constexpr int kPreviewCharacters = 160;

BannerContent make(const QString& title, const QString& body, std::optional<QString> button) {
    BannerContent c;
    c.title = title;
    c.body = body;
    c.buttonTitle = std::move(button);
    c.maxBodyLines = 2;
    c.showsAppName = true;
    return c;
}

bool hasSpace(const QString& s) {
    for (QChar c : s)
        if (c.isSpace()) return true;
    return false;
}

} // namespace

const QSet<QString>& OCRBanner::openableSchemes() {
    static const QSet<QString> schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                       QStringLiteral("tel")};
    return schemes;
}

QString OCRBanner::preview(const QString& text, bool keepLines) {
    const QString joined = TextBreaks::lines(text).join(keepLines ? QStringLiteral("\n") : QStringLiteral(" "));
    // Counted and cut in graphemes, so a character made of several code units is never split.
    // Exactly 160 pass unchanged; of 200, the first 160 are kept, trimmed, and followed by the
    // ellipsis.
    const QStringList chars = TextBreaks::graphemes(joined);
    if (chars.size() <= kPreviewCharacters) return joined;
    return TextBreaks::trimLine(chars.mid(0, kPreviewCharacters).join(QString())) + QChar(0x2026);
}

BannerContent OCRBanner::content(const QString& raw, bool cut) {
    // Counted on the raw text, not the shown one: two lines cut into one still count as 2, so the
    // button to restore them stays.
    const qsizetype n = TextBreaks::lines(raw).size();
    const QString shown = cut ? TextBreaks::cut(raw) : raw;
    const QString title = cut && n >= 2 ? QStringLiteral("Text copied on one line")
                                        : QStringLiteral("Text copied to the clipboard");
    std::optional<QString> button;
    if (n >= 2) button = cut ? QStringLiteral("Restore Breaks") : QStringLiteral("Cut Breaks");
    return make(title, preview(shown, !cut && n >= 2), button);
}

std::optional<QUrl> OCRBanner::openableLink(const QStringList& codes) {
    for (const QString& code : codes) {
        const QString t = TextBreaks::trimCode(code);
        // White space inside a code, after trimming, rules it out as a link.
        if (t.isEmpty() || hasSpace(t)) continue;
        const QUrl url(t, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) continue;
        const QString scheme = url.scheme().toLower();
        if (!openableSchemes().contains(scheme)) continue;
        // Web links need a host; one without it is passed over and the search goes on with the
        // next code.
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            if (!url.host().isEmpty()) return url;
            continue;
        }
        // Something must follow the scheme and its colon: "tel:" has 4 characters against 3 + 1
        // and is skipped, "tel:5" passes.
        if (TextBreaks::graphemes(t).size() > scheme.size() + 1) return url;
    }
    return std::nullopt;
}

BannerContent OCRBanner::codeContent(const QStringList& codes) {
    const bool several = codes.size() >= 2;
    const QString body = preview(codes.join(QLatin1Char(' ')), false);
    if (openableLink(codes))
        return make(several ? QStringLiteral("Codes copied") : QStringLiteral("QR code copied"), body,
                     QStringLiteral("Open"));
    return make(several ? QStringLiteral("Codes copied to the clipboard")
                        : QStringLiteral("QR code copied to the clipboard"),
                body, std::nullopt);
}

} // namespace tw
