#pragma once
// The one renderer of file-name and stamp templates: plain text with tokens
// in braces ("tarnwick {stamp}-{ss} {method} {app}"). Month and weekday names
// come from fixed tables so the output is the same on every machine for the
// same date and zone. Stateless and safe on any thread.
#include "core/naming_context.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <optional>

namespace tw {

struct Naming {
    struct Preset {
        QString id;
        QString title;
        QString pattern;
        friend bool operator==(const Preset&, const Preset&) = default;
    };

    static const QList<Preset>& fileNamePresets();
    static const QList<Preset>& stampPresets();
    // The token help: (tokens, description) rows.
    static const QList<QPair<QString, QString>>& tokens();
    // Each row's tokens, two spaces, its description; rows joined by line feeds.
    static QString tokenCatalog();

    // Every known token replaced; unknown names stay with their braces.
    static QString render(const QString& tmpl, const NamingContext& ctx);
    // A file-name stem (no extension) that is safe as one path component and
    // never empty. It is at most 200 characters and short enough that
    // stem + " NNN" + the longest extension fits a 255-byte file name.
    static QString fileStem(const QString& pattern, const NamingContext& ctx);
    // The value of one token name (the text between the braces), or nothing.
    static std::optional<QString> value(const QString& token, const NamingContext& ctx);
    // "/", ":", "\" and control characters become spaces; runs of spaces
    // collapse to one and the ends are trimmed.
    static QString safeFileComponent(const QString& text);
    // Compact stamp such as "20261006火pm0020kst".
    static QString ownerStamp(const QDateTime& date, const QTimeZone& zone);
    static QString zoneAbbreviation(const QTimeZone& zone, const QDateTime& at);
    // "+0900" or "+09:00".
    static QString offset(const QTimeZone& zone, const QDateTime& at, bool colon);
    // Four letters, base 26, from seconds of the day times five.
    static QString timeCode(int64_t seconds);

    static constexpr int kMaxStemCharacters = 200;
    // 255 bytes less " NNN" (a clash counter) and ".heic" (the longest extension).
    static constexpr int kMaxStemBytes = 255 - 4 - 5;
};

} // namespace tw
