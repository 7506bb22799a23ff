/*
 * Fetches a version document over HTTPS and words the outcome for a banner. run takes the address
 * from the settings, sends the request through the fetch function and hands the answer to read;
 * show separately turns a result into a banner. The manifest and download addresses both build on
 * the origin that endpoint accepts, so one set of checks covers both. The in-flight flag and the
 * counter live in a shared state, which a suspended check keeps alive.
 */
#include "app/update_check.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "core/app_settings.h"
#include "core/brand.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QScopeGuard>

namespace tw {

namespace {

// Puts a fixed path on the accepted origin, keeping its scheme, host and port; none when the
// setting is refused.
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
    // The frame holds its own reference, so nothing after the co_await touches a member of this
    // object, which may be gone by then.
    const std::shared_ptr<State> state = state_;
    if (state->inFlight) co_return std::nullopt;
    state->inFlight = true;
    // Lowers the flag on every way out, the refused address included, and also when the coroutine
    // is destroyed while suspended.
    const auto clear = qScopeGuard([state] { state->inFlight = false; });
    ++state->requestsSent;
    const QString current = current_();
    const std::optional<QUrl> url = manifestURL(Defaults::standard());
    if (!url) {
        twLog.error("update check: \"%{public}s\" is not an https address", QString::fromLatin1(kEndpointKey));
        co_return UpdateCheckResult::failed();
    }
    HttpRequest req = request(*url, current);
    // Copied into the frame because a coroutine lambda's captures live in the callable, which must
    // outlast the suspended fetch.
    const Fetch fetch = fetch_;
    QCoro::Task<Response> fetching = fetch(std::move(req));
    const Response response = co_await fetching;
    const tl::expected<UpdateCheckResult, QString> read = UpdateCheck::read(response, current);
    if (!read) twLog.error("update check failed: %{public}s", read.error());
    // The reason goes to the log alone; the caller gets a plain failed result.
    co_return read.value_or(UpdateCheckResult::failed());
}

std::optional<QUrl> UpdateCheck::endpoint(const Defaults& defaults) {
    // The default stands in only for an absent setting; one that is present but malformed gives
    // none.
    const QString text = defaults.stringValue(QString::fromLatin1(kEndpointKey))
                             .value_or(QString::fromLatin1(kDefaultEndpoint));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) return std::nullopt;
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) return std::nullopt;
    // A bare trailing slash still counts as an origin.
    if (!url.path().isEmpty() && url.path() != QStringLiteral("/")) return std::nullopt;
    // Rebuilt from the three checked parts alone; an unset port is -1, which leaves the scheme's
    // default.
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
    // A redirect comes back as it is, and read refuses it like any status but 200: a 302 is logged
    // as "HTTP 302".
    r.followRedirects = false;
    r.maxBodyBytes = kMaxDocumentBytes;
    return r;
}

QCoro::Task<UpdateCheck::Response> UpdateCheck::ephemeralFetch(HttpRequest request) {
    // No cookies, no cache, no credentials: a session of its own, dropped after.
    HttpSession session;
    // The session is a local of this coroutine, so it stays alive until the send has finished.
    QCoro::Task<Response> sending = session.send(std::move(request));
    Response response = co_await sending;
    co_return response;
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
    // For the other kinds the handler stays empty, matching content, which gives them no button
    // title.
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
