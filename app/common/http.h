#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace quenholt {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QByteArray contentType; // the "Content-Type" header as sent, empty when absent
};

// A service that accepts a connection and never answers must not hold a request forever: every
// request waits at most this long for its response and for each piece of its body.
inline constexpr std::chrono::milliseconds defaultTransferLimit{30'000};

// A body that trickles in (a byte now and then, each gap shorter than the limit) would hold a request
// for hours: within each transfer limit a body must bring at least this much, or end.
inline constexpr qint64 leastProgressPerLimit = 1024;

// A body read whole into memory (answers, manifests, feeds: files are streamed) is at most this large:
// a service that answers with an endless body must not take all the memory there is.
inline constexpr qint64 defaultBodyLimit = qint64(64) << 20;

struct HttpLimits {
    // Limit on the wait for the response and on each gap in the body, and the time in which the body
    // must bring leastProgressPerLimit bytes (zero: none).
    std::chrono::milliseconds transfer = defaultTransferLimit;
    // Limit on the whole request, body included (zero: none).
    std::chrono::milliseconds total{0};
    // The largest body httpGet and httpPost read (zero: none). httpGetStreamed hands its body on in
    // pieces and ignores it.
    qint64 body = defaultBodyLimit;
};

// A client as the launcher makes every one of its own: redirects followed only within the origin
// asked (a redirect elsewhere ends the request; it would otherwise carry the Authorization header
// and re-send a posted password there), the proxy of the environment (see proxy.h), and TLS that
// trusts the authorities the environment names beside the system's (see trust.h).
std::unique_ptr<QNetworkAccessManager> makeHttpClient();

// A request that completed with any HTTP status gives its response; one that did not get through
// (no connection, TLS, a connection closed early, a limit, a body over its limit, an abort, a redirect
// to another origin) fails with NetworkError. Every request, on any client, follows redirects only within its origin.
// The client must outlive the request.
QCoro::Task<HttpResponse> httpGet(QNetworkAccessManager* http, QUrl url, HttpHeaders headers = {},
                                  HttpLimits limits = {});
QCoro::Task<HttpResponse> httpPost(QNetworkAccessManager* http, QUrl url, QByteArray body, HttpHeaders headers = {},
                                   HttpLimits limits = {});

struct StreamHandlers {
    // Called once with the status before any of the body; false stops the request there.
    std::function<bool(int status)> onStatus;
    // Called with each piece of the body in order; false stops the request there.
    std::function<bool(QByteArrayView piece)> onData;
};

struct StreamResult {
    int status = 0;
    bool stopped = false; // a handler asked to stop; the body was not read to its end
};

// GET with the body handed over piece by piece through a bounded read buffer, so that a body of any
// size never sits in memory.
QCoro::Task<StreamResult> httpGetStreamed(QNetworkAccessManager* http, QUrl url, HttpHeaders headers, HttpLimits limits,
                                          StreamHandlers handlers, qint64 readBufferSize = 512 * 1024);

namespace detail {

// Wakes a waiting coroutine on any progress of a reply (data, headers, the end, or the reply's
// deletion). Several signals may fire before the coroutine runs again; it is resumed once, from the
// event loop, never from inside the reply's own signal.
class ReplyWaker : public QObject {
    Q_OBJECT
public:
    explicit ReplyWaker(QNetworkReply* reply);

    struct Awaiter {
        ReplyWaker* waker;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { waker->m_waiting = handle; }
        void await_resume() const noexcept {}
    };
    // co_await waker.progress() suspends until the next progress.
    Awaiter progress() { return Awaiter{this}; }

private:
    void wake();

    std::coroutine_handle<> m_waiting;
    bool m_scheduled = false;
};

} // namespace detail

} // namespace quenholt
