#include "app/update_check.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "core/app_settings.h"
#include "core/brand.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "platform/workspace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QScopeGuard>
#include <limits>

namespace tw {

namespace {

QString trimmedSpacesAndTabs(const QString& text) {
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Decimal digits only (no sign, no spaces), and no more than 64 bits hold.
std::optional<uint64_t> number(const QString& piece) {
    if (piece.isEmpty()) return std::nullopt;
    uint64_t value = 0;
    for (QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const uint64_t digit = uint64_t(c.unicode() - u'0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<QUrl> endpointPath(const Defaults& defaults, const QString& path) {
    auto origin = UpdateCheck::endpoint(defaults);
    if (!origin) return std::nullopt;
    origin->setPath(path);
    return origin;
}

} // namespace

UpdateCheck::UpdateCheck(Current current, Fetch fetch) : current_(std::move(current)), fetch_(std::move(fetch)) {
    if (!current_) current_ = [] { return AppSettings::version(); };
    if (!fetch_) fetch_ = [](HttpRequest request) { return ephemeralFetch(std::move(request)); };
}

QCoro::Task<std::optional<UpdateCheckResult>> UpdateCheck::run() {
    const std::shared_ptr<State> state = state_;
    if (state->inFlight) co_return std::nullopt;
    state->inFlight = true;
    const auto clear = qScopeGuard([state] { state->inFlight = false; });
    ++state->requestsSent;
    const QString current = current_();
    const std::optional<QUrl> url = manifestURL(Defaults::standard());
    if (!url) {
        twLog.error("update check: \"%{public}s\" is not an https address", QString::fromLatin1(kEndpointKey));
        co_return UpdateCheckResult::failed();
    }
    HttpRequest req = request(*url, current);
    const Fetch fetch = fetch_;
    QCoro::Task<Response> fetching = fetch(std::move(req));
    const Response response = co_await fetching;
    if (!response) twLog.error("update check failed: %{public}s", response.error().description);
    co_return result(response, current);
}

std::optional<QUrl> UpdateCheck::endpoint(const Defaults& defaults) {
    const QString text = defaults.stringValue(QString::fromLatin1(kEndpointKey))
                             .value_or(QString::fromLatin1(kDefaultEndpoint));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) return std::nullopt;
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QStringLiteral("/")) return std::nullopt;
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

std::optional<QUrl> UpdateCheck::manifestURL(const Defaults& defaults) {
    return endpointPath(defaults, QStringLiteral("/tarnwick/latest.json"));
}

std::optional<QUrl> UpdateCheck::downloadURL(const Defaults& defaults) {
    return endpointPath(defaults, QStringLiteral("/tarnwick/download"));
}

HttpRequest UpdateCheck::request(const QUrl& url, const QString& version) {
    HttpRequest r;
    r.method = "GET";
    r.url = url;
    r.headers = {{"User-Agent", "Tarnwick/" + version.toUtf8()}, {"Accept-Language", "en"}};
    r.timeout = kTimeout;
    r.deadline = kTimeout;
    r.followRedirects = false;
    r.maxBodyBytes = kMaxDocumentBytes;
    return r;
}

QCoro::Task<UpdateCheck::Response> UpdateCheck::ephemeralFetch(HttpRequest request) {
    // No cookies, no cache, no credentials: a session of its own, dropped after.
    HttpSession session;
    QCoro::Task<Response> sending = session.send(std::move(request));
    Response response = co_await sending;
    co_return response;
}

UpdateCheckResult UpdateCheck::result(const Response& response, const QString& current) {
    if (!response || response->status != 200 || response->bodyCut) return UpdateCheckResult::failed();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(response->body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return UpdateCheckResult::failed();
    const QJsonValue version = doc.object().value(QStringLiteral("version"));
    if (!version.isString()) return UpdateCheckResult::failed();
    const auto latestParts = parts(version.toString());
    if (!latestParts) return UpdateCheckResult::failed();
    const QString latest = trimmedSpacesAndTabs(version.toString());
    const auto currentParts = parts(current);
    // A running version that does not read ("dev") is older than any.
    if (!currentParts || isNewer(*latestParts, *currentParts)) return UpdateCheckResult::newer(latest, current);
    return UpdateCheckResult::upToDate(current);
}

std::optional<QList<uint64_t>> UpdateCheck::parts(const QString& text) {
    QString t = trimmedSpacesAndTabs(text);
    if (t.startsWith(QLatin1Char('v'))) t.remove(0, 1);
    const QStringList pieces = t.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (pieces.isEmpty() || pieces.size() > 4) return std::nullopt;
    QList<uint64_t> out;
    for (const QString& piece : pieces) {
        const auto n = number(piece);
        if (!n) return std::nullopt;
        out << *n;
    }
    return out;
}

bool UpdateCheck::isNewer(const QList<uint64_t>& a, const QList<uint64_t>& b) {
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

BannerContent UpdateCheck::content(const UpdateCheckResult& result) {
    BannerContent c;
    c.maxBodyLines = 2;
    c.showsAppName = true;
    switch (result.kind) {
    case UpdateCheckResult::Kind::upToDate:
        c.title = Brand::name() + QStringLiteral(" is up to date");
        c.body = result.current + QStringLiteral(" is the newest version.");
        break;
    case UpdateCheckResult::Kind::newer:
        c.title = Brand::name() + QLatin1Char(' ') + result.latest + QStringLiteral(" is out");
        c.body = QStringLiteral("You have ") + result.current + QLatin1Char('.');
        c.buttonTitle = QStringLiteral("Download");
        break;
    case UpdateCheckResult::Kind::failed:
        c.title = QStringLiteral("Could not check for updates");
        c.body = QStringLiteral("Try again in a little while.");
        break;
    }
    return c;
}

double UpdateCheck::seconds(const UpdateCheckResult& result) {
    return result.kind == UpdateCheckResult::Kind::newer ? 15 : 5;
}

void UpdateCheck::show(const UpdateCheckResult& result) {
    Banner::ButtonHandler onButton;
    if (result.kind == UpdateCheckResult::Kind::newer) {
        onButton = [](Banner& banner) {
            // Only our own download page, never an address from the document.
            if (const auto url = downloadURL(Defaults::standard())) workspace::open(*url);
            banner.close(true);
        };
    }
    Banner::show(content(result), seconds(result), std::nullopt, std::nullopt, std::move(onButton));
}

} // namespace tw
