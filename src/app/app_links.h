#pragma once
// Links of the "tarnwick" scheme, which let scripts, launchers and other
// programs drive the running program without its menu: start a capture
// action, open a picture file, open the clipboard's picture in the editor,
// or reopen the last editor. Reading a link is pure: it looks at nothing but
// the link, and no link can start a recording, run a command or write a file.
#include "app/hotkey_center.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace tw {

struct TarnwickLink {
    enum class Kind { capture, open, clipboard, reopen };

    Kind kind = Kind::clipboard;
    HotkeyCenter::Action action = HotkeyCenter::Action::copyArea;  // of `capture`
    QUrl file;                                                      // of `open`: the path as given
    QByteArray path;  // of `open`: the same as the system's bytes, kept whole when they are not UTF-8

    // The link a URL stands for; none for another scheme, an unknown word,
    // a capture word without its action or an open link without its path,
    // or with a path that is not absolute.
    static std::optional<TarnwickLink> parse(const QUrl& url);
    // The words of a link: its host, then its path components (percent
    // escapes decoded), in lower case, empty ones left out.
    static QStringList words(const QUrl& url);
    // The action a second word of "grab" or "capture" names.
    static std::optional<HotkeyCenter::Action> actionWord(const QString& word);

    // Why a link of our scheme stands for nothing: a sentence for the user
    // and a short reason for the log. None for a link that reads, and for
    // a URL of another scheme (not ours to explain).
    struct Refusal {
        QString sentence;
        QString reason;
    };
    static std::optional<Refusal> refusal(const QUrl& url);
};

// What one argument handed to the program is: a file URL or a plain path to
// open, a link of ours, or anything else (left alone).
struct OpenedArgument {
    enum class Kind { file, link, other };
    Kind kind = Kind::other;
    QString path;       // of `file`
    QByteArray native;  // of `file`: the path as the system's bytes, kept whole when they are not UTF-8
    QUrl url;           // of `link`

    static OpenedArgument from(const QString& argument);

    // A command-line argument, as the system's bytes, in the form it is
    // handed on: a path made absolute against `folder` (the start's working
    // folder, also bytes), and one whose bytes are not UTF-8 (a name from an
    // old archive) as a file URL that spells every byte, so that no byte is
    // lost on the way to the open; a link with such bytes spells them the
    // same way. Options and UTF-8 links go as they are.
    static QString handOverForm(const QByteArray& argument, const QByteArray& folder);
};

} // namespace tw
