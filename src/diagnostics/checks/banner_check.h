#pragma once
// The banner check: shows the program's real banners on request. The
// checker writes one word into "banner-request" beside the trace ("note",
// "button", "long"; anything else closes the banner) and reads where the
// banner, its action button and its close mark are. GUI thread only.
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

namespace tw {

namespace checks {
class TraceWriter;
} // namespace checks

class BannerCheck : public QObject {
    Q_OBJECT
public:
    // The two lines of the "button" banner's sample text.
    static constexpr const char* kSampleText = "First line of the area\nSecond line of the area";

    BannerCheck();
    ~BannerCheck() override;

    bool run(const QString& trace, const std::optional<QString>& look);
    void tick();
    // Shows the sample banner of a request word, or closes the banner.
    void showCheckBanner(const QString& word);

private:
    void writeBanner();

    std::unique_ptr<checks::TraceWriter> writer_;
    QString trace_;
    QString asked_ = QStringLiteral("none");
    int64_t presses_ = 0;
    QTimer timer_;
};

} // namespace tw
