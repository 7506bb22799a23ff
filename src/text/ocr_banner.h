#pragma once
// What the banner says after Copy Text: the title by what was copied, a short
// preview of it, and the button that cuts or restores the line breaks or
// opens a link found among the codes.
#include "core/banner_content.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace tw {

class OCRBanner {
public:
    // Link schemes that may be opened: http, https, mailto, tel.
    static const QSet<QString>& openableSchemes();

    // For copied text; `raw` is always the text as recognised.
    static BannerContent content(const QString& raw, bool cut);
    // For copied codes, in the order they were found.
    static BannerContent codeContent(const QStringList& codes);
    // At most 160 characters and an ellipsis.
    static QString preview(const QString& text, bool keepLines);
    // The first code that is a link the user may open.
    static std::optional<QUrl> openableLink(const QStringList& codes);
};

} // namespace tw
