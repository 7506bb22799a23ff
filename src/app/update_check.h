#pragma once
// The manual update check: on request it fetches a small JSON document
// ({"version": "2.5"}) from the maker's update address over HTTPS, compares
// the newest version named there with the running one and tells the result
// in a banner, with a Download button that opens the fixed download page
// when a newer version is out. Nothing is ever downloaded or run, and no
// address is taken from the document. There is no automatic check.
//
// The address is a setting ("update.endpoint", an https origin; default the
// maker's), so it can be moved without a new build. GUI thread only.
#include "core/banner_content.h"
#include "system/http.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>

namespace tw {

class Defaults;

struct UpdateCheckResult {
    enum class Kind { upToDate, newer, failed };
    Kind kind = Kind::failed;
    QString latest;   // newer only: the document's version, trimmed
    QString current;  // upToDate and newer: the running version

    static UpdateCheckResult upToDate(const QString& current) { return {Kind::upToDate, {}, current}; }
    static UpdateCheckResult newer(const QString& latest, const QString& current) {
        return {Kind::newer, latest, current};
    }
    static UpdateCheckResult failed() { return {}; }
    friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

class UpdateCheck {
public:
    using Response = Result<HttpResponse>;
    using Fetch = std::function<QCoro::Task<Response>(HttpRequest)>;
    using Current = std::function<QString()>;

    // The setting that holds the update address, and its default.
    static constexpr const char* kEndpointKey = "update.endpoint";
    static constexpr const char* kDefaultEndpoint = "https://updates.brassfinches.com";
    // Limits of one fetch: the whole exchange, and the document's size.
    static constexpr std::chrono::milliseconds kTimeout{15000};
    static constexpr qint64 kMaxDocumentBytes = 64 * 1024;

    // Empty functions take the defaults: the running version, and one
    // request on a throw-away session to the address in the settings.
    explicit UpdateCheck(Current current = {}, Fetch fetch = {});

    // One check; none while another check of this object runs.
    QCoro::Task<std::optional<UpdateCheckResult>> run();
    bool inFlight() const { return state_->inFlight; }
    int requestsSent() const { return state_->requestsSent; }

    // The https origin of the update address in `defaults`; none when the
    // setting is not one (not https, a path, a query, a login...).
    static std::optional<QUrl> endpoint(const Defaults& defaults);
    static std::optional<QUrl> manifestURL(const Defaults& defaults);  // <origin>/tarnwick/latest.json
    static std::optional<QUrl> downloadURL(const Defaults& defaults);  // <origin>/tarnwick/download

    // The request for the document at `url` from a program of `version`.
    static HttpRequest request(const QUrl& url, const QString& version);
    // One request on a session of its own, dropped afterwards.
    static QCoro::Task<Response> ephemeralFetch(HttpRequest request);

    // Pure: an answer turned into a result.
    static UpdateCheckResult result(const Response& response, const QString& current);
    // The same, with why an answer gives no result (for the log): the
    // transport's failure, the HTTP status, or what is wrong with the document.
    static tl::expected<UpdateCheckResult, QString> read(const Response& response, const QString& current);
    // The numbers of a version text ("2.4", " v2.4.1 "), or none: one to
    // four parts of ASCII digits, each fitting in 64 bits.
    static std::optional<QList<uint64_t>> parts(const QString& text);
    // Whether `a` names a later version than `b` (missing parts count as 0).
    static bool isNewer(const QList<uint64_t>& a, const QList<uint64_t>& b);

    // The banner's words for a result, and how long it stays.
    static BannerContent content(const UpdateCheckResult& result);
    static double seconds(const UpdateCheckResult& result);
    // Replaces the banner on screen with the one of a result; its Download
    // button opens the download page and closes the banner.
    static void show(const UpdateCheckResult& result);

private:
    // Shared with a running check, which may outlive this object.
    struct State {
        bool inFlight = false;
        int requestsSent = 0;
    };
    Current current_;
    Fetch fetch_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace tw
