#pragma once
// The program's HTTP client: one QNetworkAccessManager per session, living on
// the thread that made it (the GUI thread for the shared one). TLS peers are
// always verified; caches are bypassed; redirects are reported to the caller
// unless a request asks to follow them, and then never from https to http.
#include "system/result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <qcoro/qcorotask.h>
#include <utility>

class QNetworkAccessManager;

namespace tw {

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    // Sent as given, in this order; a "Host" entry replaces the one Qt derives.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout{60000};  // without progress
    // The whole exchange, however the answer trickles in (0: no limit).
    std::chrono::milliseconds deadline{0};
    bool followRedirects = false;
    qint64 maxBodyBytes = -1;  // read at most this much of the answer (-1: all)
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    bool bodyCut = false;  // the answer had more than maxBodyBytes
};

class HttpSession : public QObject {
    Q_OBJECT
public:
    explicit HttpSession(QObject* parent = nullptr);
    ~HttpSession() override;

    // The process's shared session; made on first use, on the calling thread.
    static HttpSession& shared();

    // Sends one request; await it on this session's thread. Fails when no
    // HTTP answer came back: network (the transport, in the network layer's
    // own words), tls, timedOut, cancelled, or invalid (an answer that is
    // not HTTP).
    QCoro::Task<Result<HttpResponse>> send(HttpRequest request);

private:
    QNetworkAccessManager* nam_;
};

} // namespace tw
