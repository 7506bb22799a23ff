#include "text/text_indexer.h"

#include "platform/defaults.h"
#include "platform/log.h"

namespace tw {

TextIndexer::TextIndexer(Recognize recognize) : recognize_(std::move(recognize)) {}

TextIndexer::~TextIndexer() = default;

TextIndexer& TextIndexer::shared() {
    // Kept past the end of main: pictures still waiting at quit are dropped
    // rather than read while the program's statics are torn down.
    static TextIndexer* indexer = new TextIndexer([](const QImage& picture) {
        return OCREngine::background().recognizeSync(picture);
    });
    return *indexer;
}

bool TextIndexer::enabled() {
    return Defaults::standard().boolValue(QStringLiteral("indexGrabText")).value_or(true);
}

void TextIndexer::index(const QImage& picture, int64_t rowID, StoreText store, Done done) {
    const int64_t w = picture.width(), h = picture.height();
    if (w * h > kMaxPixels) {
        twLog.info("text index skipped: %ldx%ld is too large", static_cast<long>(w), static_cast<long>(h));
        if (done) done(std::nullopt);
        return;
    }
    queue_.async([this, picture, rowID, store = std::move(store), done = std::move(done)] {
        auto finish = [&done](const std::optional<QString>& text) {
            if (done) done(text);
        };
        auto read = recognize_(picture);
        if (!read) {
            if (!read.error().isNoText()) twLog.error("text index failed: %{public}s", read.error().description);
            return finish(std::nullopt);
        }
        const QString text = read->trimmed();
        if (text.isEmpty()) return finish(std::nullopt);
        if (!store) return finish(std::nullopt);
        if (auto stored = store(rowID, text); !stored) {
            twLog.error("text index failed: %{public}s", stored.error());
            return finish(std::nullopt);
        }
        finish(text);
    });
}

} // namespace tw
