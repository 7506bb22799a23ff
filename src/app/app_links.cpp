// Reading links of our scheme and the arguments handed to the program. Pure:
// it builds alone into the link parser's fuzz target.
#include "app/app_links.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

namespace tw {

namespace {

const QString kScheme = QStringLiteral("tarnwick");

// The first value of the query item named exactly `name`, as the bytes its
// escapes spell (a path need not be UTF-8): none when there is no such item
// or it has no "=". "+" stays "+".
std::optional<QByteArray> queryBytes(const QUrl& url, const QString& name) {
    if (!url.hasQuery()) return std::nullopt;
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(QLatin1Char('&'))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString key = QUrl::fromPercentEncoding((eq < 0 ? item : item.left(eq)).toUtf8());
        if (key != name) continue;
        if (eq < 0) return std::nullopt;
        return QByteArray::fromPercentEncoding(item.mid(eq + 1).toUtf8());
    }
    return std::nullopt;
}

// The same value as text.
std::optional<QString> queryValue(const QUrl& url, const QString& name) {
    const std::optional<QByteArray> bytes = queryBytes(url, name);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = utf8(bytes);
    return !utf8.hasError();
}

// Every byte outside printable ASCII as its escape.
QByteArray escapedHigh(const QByteArray& bytes) {
    QByteArray out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F)
            out += c;
        else
            out += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

// A word of a link as a sentence may quote it: what was given, with a
// character that cannot be shown written as the escape a link spells it
// with ("area%00"), and not so long that it crowds out the sentence.
QString quoted(const QString& word) {
    constexpr int kMost = 24;
    QStringList pieces;
    for (const char32_t c : word.toUcs4()) {
        const QString ch = QString::fromUcs4(&c, 1);
        pieces << (QChar::isPrint(c) ? ch : QString::fromLatin1(QUrl::toPercentEncoding(ch)));
    }
    // Cut between characters, never inside one or its escape.
    if (pieces.size() > kMost) {
        pieces = pieces.mid(0, kMost - 1);
        pieces << QString(QChar(0x2026));
    }
    return QStringLiteral("\u201C") + pieces.join(QString()) + QStringLiteral("\u201D");
}

bool isRecordingWord(const QString& word) {
    return word == QLatin1String("record") || word == QLatin1String("recording") || word == QLatin1String("gif");
}

const QString kGrabWords = QStringLiteral("area, screen, window, repeat, text, pin or scroll");

} // namespace

QStringList TarnwickLink::words(const QUrl& url) {
    QStringList raw;
    const QString host = url.host(QUrl::FullyDecoded);
    if (!host.isEmpty()) raw << host;
    // Components split on the separators first, then decoded: an escaped
    // "/" stays inside its word.
    for (const QString& part : url.path(QUrl::FullyEncoded).split(QLatin1Char('/')))
        raw << QUrl::fromPercentEncoding(part.toUtf8());
    QStringList out;
    for (const QString& w : raw) {
        const QString lower = w.toLower();
        if (!lower.isEmpty()) out << lower;
    }
    return out;
}

std::optional<HotkeyCenter::Action> TarnwickLink::actionWord(const QString& word) {
    using A = HotkeyCenter::Action;
    static const std::map<QString, A> table{
        {QStringLiteral("area"), A::copyArea},     {QStringLiteral("screen"), A::copyScreen},
        {QStringLiteral("fullscreen"), A::copyScreen}, {QStringLiteral("window"), A::captureWindow},
        {QStringLiteral("repeat"), A::repeatArea}, {QStringLiteral("text"), A::ocr},
        {QStringLiteral("ocr"), A::ocr},           {QStringLiteral("pin"), A::pinImage},
        {QStringLiteral("scroll"), A::stitch},     {QStringLiteral("scrolling"), A::stitch},
    };
    const auto it = table.find(word);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<TarnwickLink> TarnwickLink::parse(const QUrl& url) {
    // An invalid address keeps pieces of what it was ("tarnwick://grab:99999/area"
    // still has its host and path): none of them is read.
    if (!url.isValid() || url.scheme().compare(kScheme, Qt::CaseInsensitive) != 0) return std::nullopt;
    const QStringList w = words(url);
    if (w.isEmpty()) return std::nullopt;
    TarnwickLink link;
    const QString& first = w.first();
    if (first == QLatin1String("grab") || first == QLatin1String("capture")) {
        if (w.size() < 2) return std::nullopt;
        const auto action = actionWord(w[1]);
        if (!action) return std::nullopt;
        link.kind = Kind::capture;
        link.action = *action;
        return link;
    }
    if (first == QLatin1String("open")) {
        const auto path = queryValue(url, QStringLiteral("path"));
        // A relative path would mean whatever folder the program runs in:
        // a link names its picture in full.
        if (!path || !path->startsWith(QLatin1Char('/'))) return std::nullopt;
        link.kind = Kind::open;
        link.file = QUrl::fromLocalFile(*path);
        link.path = queryBytes(url, QStringLiteral("path")).value_or(QByteArray());
        return link;
    }
    if (first == QLatin1String("clipboard")) {
        link.kind = Kind::clipboard;
        return link;
    }
    if (first == QLatin1String("reopen")) {
        link.kind = Kind::reopen;
        return link;
    }
    return std::nullopt;
}

std::optional<TarnwickLink::Refusal> TarnwickLink::refusal(const QUrl& url) {
    if (url.scheme().compare(kScheme, Qt::CaseInsensitive) != 0 || parse(url)) return std::nullopt;
    // Ours by its scheme, but no address at all: a host with a space or a
    // NUL, an unclosed "[", a bad escape, a port out of range.
    if (!url.isValid())
        return Refusal{QStringLiteral("The link is not a valid address: grab, open, clipboard or reopen, as in "
                                      "tarnwick://grab/area."),
                       QStringLiteral("not a valid link")};
    const QStringList w = words(url);
    if (w.isEmpty())
        return Refusal{QStringLiteral("The link names nothing to do: grab, open, clipboard or reopen."),
                       QStringLiteral("no action")};
    const QString& first = w.first();
    if (first == QLatin1String("grab") || first == QLatin1String("capture")) {
        if (w.size() < 2)
            return Refusal{QStringLiteral("The link names no grab: ") + kGrabWords + QLatin1Char('.'),
                           QStringLiteral("no grab")};
        if (isRecordingWord(w[1]))
            return Refusal{QStringLiteral("A link cannot start a recording."), QStringLiteral("recording")};
        return Refusal{quoted(w[1]) + QStringLiteral(" is no grab: ") + kGrabWords + QLatin1Char('.'),
                       QStringLiteral("unknown grab")};
    }
    if (first == QLatin1String("open")) {
        const std::optional<QString> path = queryValue(url, QStringLiteral("path"));
        if (path && !path->isEmpty())
            return Refusal{quoted(*path) + QStringLiteral(" is not a full path: a link names its picture from /, as in "
                                                          "tarnwick://open?path=/home/me/shot.png."),
                           QStringLiteral("relative path")};
        return Refusal{QStringLiteral("The link names no picture: add ?path= and the picture's full path."),
                       QStringLiteral("no path")};
    }
    if (isRecordingWord(first))
        return Refusal{QStringLiteral("A link cannot start a recording."), QStringLiteral("recording")};
    return Refusal{QStringLiteral("There is no ") + quoted(first) + QStringLiteral(" link: grab, open, clipboard or reopen."),
                   QStringLiteral("unknown link")};
}

OpenedArgument OpenedArgument::from(const QString& argument) {
    OpenedArgument a;
    if (argument.isEmpty() || argument.startsWith(QLatin1Char('-'))) return a;
    // A scheme of two letters or more: "c:" is no scheme on this system, but
    // neither is it a path we were meant to get.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (!scheme.match(argument).hasMatch()) {
        a.kind = Kind::file;
        a.path = argument;
        a.native = QFile::encodeName(argument);
        return a;
    }
    // Tolerant, as a hand-typed link with a space in its path is still meant.
    const QUrl url(argument, QUrl::TolerantMode);
    if (!url.isValid()) {
        // A link of ours that is no address is still ours to refuse, and say why.
        if (url.scheme().compare(kScheme, Qt::CaseInsensitive) == 0) {
            a.kind = Kind::link;
            a.url = url;
        }
        return a;
    }
    if (url.isLocalFile()) {
        a.kind = Kind::file;
        a.path = url.toLocalFile();
        // The escapes spell the name's bytes, UTF-8 or not.
        const QString host = url.host();
        a.native = host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                       ? QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1())
                       : QFile::encodeName(a.path);
    } else if (url.scheme().compare(kScheme, Qt::CaseInsensitive) == 0) {
        a.kind = Kind::link;
        a.url = url;
    }
    return a;
}

QString OpenedArgument::handOverForm(const QByteArray& argument, const QByteArray& folder) {
    if (argument.isEmpty() || argument.startsWith('-')) return QString::fromLocal8Bit(argument);
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (scheme.match(QString::fromLatin1(argument)).hasMatch())
        return isUtf8(argument) ? QString::fromUtf8(argument) : QString::fromLatin1(escapedHigh(argument));
    // A relative path means the start's working folder, which the running
    // copy does not share; a missing file is then said missing by its name.
    const QByteArray absolute =
        argument.startsWith('/') ? argument : (folder.endsWith('/') ? folder : folder + '/') + argument;
    if (isUtf8(absolute)) return QString::fromUtf8(absolute);
    return QStringLiteral("file://") + QString::fromLatin1(absolute.toPercentEncoding("/"));
}

} // namespace tw
