#pragma once
// Row thumbnails of the History window: each picture copy decoded once, off
// the GUI thread, at no more than 240 pixels on its long side, and kept for
// as long as the window's controller lives, so scrolling never reads a
// picture file again. GUI thread, except decode().
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace tw {

class HistoryThumbnails : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxPixels = 240;
    // Decoders at work at once; the newest request is taken first, so the
    // rows in view come before the rows scrolled past.
    static constexpr int kWorkers = 2;

    explicit HistoryThumbnails(QObject* parent = nullptr);
    ~HistoryThumbnails() override;

    // The cached thumbnail of a picture file. None while it loads (it is
    // asked for) or when it could not be read.
    std::optional<QImage> thumbnail(const QString& path);
    bool failed(const QString& path) const { return failed_.contains(path); }
    // Files that could not be read are tried again on their next request.
    void forgetFailures() { failed_.clear(); }
    int cachedCount() const { return int(cache_.size()); }

    // One file decoded at no more than kMaxPixels on its long side, turned
    // as its orientation says; none when it cannot be read. Any thread.
    static std::optional<QImage> decode(const QString& path);

Q_SIGNALS:
    // A thumbnail arrived, or its file turned out unreadable.
    void loaded(const QString& path);

private:
    struct Queue;
    void request(const QString& path);
    void arrived(const QString& path, const std::optional<QImage>& image);

    std::shared_ptr<Queue> queue_;
    QHash<QString, QImage> cache_;
    QSet<QString> failed_, inFlight_;
};

} // namespace tw
