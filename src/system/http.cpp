#include "system/http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace tw {

HttpSession::HttpSession(QObject* parent) : QObject(parent), nam_(new QNetworkAccessManager(this)) {
    nam_->setCache(nullptr);
    nam_->setCookieJar(nullptr);
    nam_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpSession::~HttpSession() = default;

HttpSession& HttpSession::shared() {
    static HttpSession* session = new HttpSession();  // lives as long as the process
    return *session;
}

QCoro::Task<Result<HttpResponse>> HttpSession::send(HttpRequest request) {
    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // HTTP/1.1 only, so the Host line and the request target go out as given.
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                             : QNetworkRequest::ManualRedirectPolicy);
    req.setTransferTimeout(static_cast<int>(request.timeout.count()));
    if (QSslSocket::supportsSsl()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        req.setSslConfiguration(tls);
    }
    for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);

    QPointer<QNetworkReply> reply = nam_->sendCustomRequest(req, request.method, request.body);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(),
                                                                    [](QNetworkReply* r) { r->deleteLater(); });

    auto state = std::make_shared<HttpResponse>();
    auto capped = std::make_shared<bool>(false);
    const qint64 cap = request.maxBodyBytes;
    QNetworkReply* r = reply.data();
    auto drain = [r, state, capped, cap] {
        if (*capped) return;
        if (cap < 0) {
            state->body += r->readAll();
            return;
        }
        const qint64 room = cap - state->body.size();
        if (room > 0) state->body += r->read(room);
        if (r->bytesAvailable() > 0) {
            // More than asked for: keep the status, drop the rest of the answer.
            state->bodyCut = true;
            *capped = true;
            state->status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            r->abort();
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, drain);
    // A peer that sends a byte now and then never trips the transfer timeout.
    if (request.deadline.count() > 0) QTimer::singleShot(request.deadline, r, [r] { r->abort(); });

    co_await qCoro(r).waitForFinished(std::chrono::milliseconds(-1));
    if (!reply) co_return fail(Error(Error::Code::cancelled, QStringLiteral("The request was cancelled.")));
    if (*capped) co_return *state;
    if (r->isOpen()) drain();  // an aborted reply has nothing more to read

    const auto err = r->error();
    if (err == QNetworkReply::TimeoutError || err == QNetworkReply::OperationCanceledError) {
        // Cut off by the transfer time-out or the deadline (nothing else
        // here cancels a request): whatever came of the answer is not all
        // of it, even when its status line had come.
        co_return fail(Error(Error::Code::timedOut, QStringLiteral("The request timed out."), {}, int(err)));
    }
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        state->status = status.toInt();
        co_return *state;
    }
    if (err == QNetworkReply::NoError)
        co_return fail(Error(Error::Code::invalid, QStringLiteral("The server's answer is not HTTP.")));
    Error failure(Error::Code::network, r->errorString(), {}, int(err));
    if (err == QNetworkReply::SslHandshakeFailedError) failure.code = Error::Code::tls;
    co_return fail(failure);
}

} // namespace tw
