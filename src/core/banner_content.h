#pragma once
// The words of one banner: what it says and whether it offers a button.
// Shared vocabulary: every subsystem says its results in these words.
#include <QString>
#include <optional>

namespace tw {

struct BannerContent {
    QString title;                       // first line, semibold; also logged and announced
    QString body;                        // under the title; hidden when empty
    std::optional<QString> buttonTitle;  // the one action button; none means no button
    // Most lines the body may take (below 1 counts as 1). Exactly 1 shows one
    // line truncated in the middle; any other value wraps by words and ends
    // the last visible line with an ellipsis.
    int maxBodyLines = 2;
    bool showsAppName = false;  // the product name in small type above the title

    friend bool operator==(const BannerContent&, const BannerContent&) = default;
};

} // namespace tw
