#include "common/http.h"

#include "common/failure.h"
#include "common/proxy.h"
#include "common/trust.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <string>

namespace quenholt {

namespace detail {

ReplyWaker::ReplyWaker(QNetworkReply* reply)
{
    // The reply may go with its client (closing a client deletes its replies): wake up then too.
    connect(reply, &QObject::destroyed, this, &ReplyWaker::wake);
    // The signals carry nothing to the coroutine; it must look at the reply itself to learn what
    // happened.
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWaker::wake);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWaker::wake);
    connect(reply, &QNetworkReply::finished, this, &ReplyWaker::wake);
}

void ReplyWaker::wake()
{
    // Signals that come before the queued call has run share it: three in a row cause one wake-up.
    if (m_scheduled)
        return;
    m_scheduled = true;
    // Queued on this object: if the waiting coroutine (which owns this object) is gone first, the
    // pending call goes with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Flag and handle are cleared before resuming: the coroutine may wait again or cause
            // new signals while it runs, and may destroy this object before resume() returns.
            m_scheduled = false;
            if (auto handle = std::exchange(m_waiting, {}))
                handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace detail

namespace {

// Owns a reply for the length of one request; the reply's client may delete it first.
class ReplyPtr {
public:
    explicit ReplyPtr(QNetworkReply* reply)
        : m_reply(reply)
    {
    }
    // Empties the other one, so that only the new owner aborts and deletes the reply.
    ReplyPtr(ReplyPtr&& other) noexcept
        : m_reply(std::exchange(other.m_reply, nullptr))
    {
    }
    ReplyPtr(const ReplyPtr&) = delete;
    ReplyPtr& operator=(const ReplyPtr&) = delete;
    ReplyPtr& operator=(ReplyPtr&&) = delete;
    ~ReplyPtr()
    {
        if (!m_reply)
            return;
        // Matters when a request is left early, as when a handler stops a download: deleteLater
        // alone would let it run on until the event loop deletes it.
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }
    QNetworkReply* get() const { return m_reply.data(); }
    QNetworkReply* operator->() const { return m_reply.data(); }
    explicit operator bool() const { return !m_reply.isNull(); }

private:
    QPointer<QNetworkReply> m_reply;
};

[[noreturn]] void failClosed()
{
    throw NetworkError("the request was cancelled because its client was closed");
}

QNetworkRequest makeRequest(const QUrl& url, const HttpHeaders& headers, const HttpLimits& limits)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setTransferTimeout(int(limits.transfer.count()));
    // Set on the request, not only on the client, so that it holds on any client a request is given.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return request;
}

// Whether the reply's error only reflects an HTTP status (the response itself arrived whole).
bool isStatusError(QNetworkReply::NetworkError error)
{
    // Qt numbers content errors 201 to 299 and server errors 401 to 499: a 404 arrives as 203, a
    // 500 as 401. ProtocolInvalidOperationError stands for a 400. Connection and proxy errors lie
    // below 201 and are not accepted.
    const int code = int(error);
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299) ||
           error == QNetworkReply::ProtocolInvalidOperationError || (code >= 401 && code <= 499);
}

int statusOf(QNetworkReply* reply)
{
    // Stays 0 until a status has arrived, which the callers take as "no answer yet".
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

[[noreturn]] void failRequest(QNetworkReply* reply, bool timedOut)
{
    // Needs a reply that still exists, since the address and the error text are read from it.
    const std::string address = reply->url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString();
    if (timedOut)
        throw NetworkError("the request to " + address + " took too long");
    throw NetworkError("the request to " + address + " failed: " + reply->errorString().toStdString());
}

// Aborts the reply when the whole-request limit passes.
std::unique_ptr<QTimer> startTotalLimit(QNetworkReply* reply, std::chrono::milliseconds total, bool* timedOut)
{
    // Zero or less means no limit.
    if (total.count() <= 0)
        return nullptr;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    // With the reply as context, the connection goes when the reply is deleted, so a late timer
    // cannot touch it. The flag must outlive the timer: callers declare it first, so it is
    // destroyed last.
    QObject::connect(timer.get(), &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(total);
    return timer;
}

// Aborts the reply when it makes no progress within the transfer limit: no answer, or less than
// leastProgressPerLimit of its body since the last progress. Qt's own transfer timeout is renewed by
// any byte, which a trickling body sends often enough.
std::unique_ptr<QTimer> startProgressLimit(QNetworkReply* reply, std::chrono::milliseconds transfer, bool* timedOut)
{
    if (transfer.count() <= 0)
        return nullptr;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QTimer* deadline = timer.get();
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // start() without an argument begins the same interval again. The headers count as progress
    // whatever their size.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, deadline, [deadline] { deadline->start(); });
    // Shared with the lambda, which goes on counting after this function has returned.
    auto counted = std::make_shared<qint64>(0);
    QObject::connect(reply, &QNetworkReply::downloadProgress, deadline, [deadline, counted](qint64 received, qint64) {
        // Measured from the last renewal, not the last signal, so small pieces add up: pieces of
        // half the least amount renew the deadline at every second one.
        if (received - *counted >= leastProgressPerLimit) {
            *counted = received;
            deadline->start();
        }
    });
    timer->start(transfer);
    return timer;
}

// Ends the reply, and sets *overLimit, as soon as its declared length is larger than `limit`.
void limitDeclaredLength(QNetworkReply* reply, qint64 limit, bool* overLimit)
{
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, overLimit] {
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!*overLimit && declared.isValid() && declared.toLongLong() > limit) {
            *overLimit = true;
            reply->abort();
        }
    });
}

QCoro::Task<HttpResponse> finish(ReplyPtr reply, HttpLimits limits)
{
    bool timedOut = false;
    bool overLimit = false;
    auto limit = startTotalLimit(reply.get(), limits.total, &timedOut);
    auto progressLimit = startProgressLimit(reply.get(), limits.transfer, &timedOut);
    // The body is taken out of the reply as it arrives, and the reply holds little of it: Qt stops
    // reading from the connection while its buffer is full. So a body over the limit ends the request
    // as soon as its first byte over has arrived, and takes at most a read buffer more than the limit.
    constexpr qint64 readBuffer = 512 * 1024;
    reply->setReadBufferSize(readBuffer);
    if (limits.body > 0)
        limitDeclaredLength(reply.get(), limits.body, &overLimit);
    QByteArray body;
    auto takeArrived = [&] {
        if (reply->bytesAvailable() > 0)
            body += reply->readAll();
        if (limits.body > 0 && body.size() > limits.body && !overLimit) {
            overLimit = true;
            reply->abort();
        }
    };
    detail::ReplyWaker waker(reply.get());
    while (reply && !reply->isFinished() && !overLimit) {
        takeArrived();
        if (!overLimit && !reply->isFinished())
            co_await waker.progress();
    }
    if (reply && !overLimit)
        takeArrived();
    limit.reset();
    progressLimit.reset();
    if (!reply)
        failClosed();
    if (overLimit)
        throw NetworkError("the answer from " +
                           reply->url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString() +
                           " is larger than " + std::to_string(limits.body) + " bytes");

    const int status = statusOf(reply.get());
    if (timedOut || reply->error() == QNetworkReply::OperationCanceledError || status == 0 ||
        !isStatusError(reply->error()))
        failRequest(reply.get(), timedOut || reply->error() == QNetworkReply::OperationCanceledError);
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.contentType = reply->rawHeader("Content-Type");
    co_return response;
}

} // namespace

std::unique_ptr<QNetworkAccessManager> makeHttpClient()
{
    trustAuthoritiesOfEnvironment();
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    client->setProxyFactory(new EnvironmentProxyFactory()); // the client takes ownership
    return client;
}

QCoro::Task<HttpResponse> httpGet(QNetworkAccessManager* http, QUrl url, HttpHeaders headers, HttpLimits limits)
{
    ReplyPtr reply(http->get(makeRequest(url, headers, limits)));
    co_return co_await finish(std::move(reply), limits);
}

QCoro::Task<HttpResponse> httpPost(QNetworkAccessManager* http, QUrl url, QByteArray body, HttpHeaders headers,
                                   HttpLimits limits)
{
    ReplyPtr reply(http->post(makeRequest(url, headers, limits), body));
    co_return co_await finish(std::move(reply), limits);
}

// Either handler may be empty, and either ends the transfer by returning false, which sets stopped
// and throws nothing. The body is handed over whatever the status, so a caller that does not want
// an error page must refuse it in onStatus.
QCoro::Task<StreamResult> httpGetStreamed(QNetworkAccessManager* http, QUrl url, HttpHeaders headers, HttpLimits limits,
                                          StreamHandlers handlers, qint64 readBufferSize)
{
    ReplyPtr reply(http->get(makeRequest(url, headers, limits)));
    // Bounds how much of the body Qt holds: once that is full, it reads no more until the loop
    // below takes bytes out.
    reply->setReadBufferSize(readBufferSize);
    bool timedOut = false;
    auto limit = startTotalLimit(reply.get(), limits.total, &timedOut);
    auto progressLimit = startProgressLimit(reply.get(), limits.transfer, &timedOut);
    detail::ReplyWaker waker(reply.get());

    StreamResult result;
    bool statusSeen = false;
    // Reused for every read, so the view given to onData is valid only during that call.
    QByteArray buffer(readBufferSize, Qt::Uninitialized);
    for (;;) {
        if (!reply)
            failClosed();
        // No byte of the body is handed on before onStatus has seen the status.
        if (!statusSeen && statusOf(reply.get()) != 0) {
            statusSeen = true;
            result.status = statusOf(reply.get());
            if (handlers.onStatus && !handlers.onStatus(result.status)) {
                // Returning destroys the waker and the timers first and the reply last, whose
                // destructor aborts the download if it is still running.
                result.stopped = true;
                co_return result;
            }
        }
        // Comes before the isFinished check, because a finished reply may still hold the end of
        // the body. With 150 KiB waiting and a buffer of 64 KiB, three rounds can take 64, 64 and
        // 22 KiB before the loop waits again.
        if (statusSeen && reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(buffer.data(), buffer.size());
            if (n > 0 && handlers.onData && !handlers.onData(QByteArrayView(buffer.constData(), n))) {
                result.stopped = true;
                co_return result;
            }
            continue;
        }
        if (reply->isFinished())
            break;
        co_await waker.progress();
    }
    limit.reset();
    progressLimit.reset();
    // Unlike in finish, the handlers may already have received a part of the body when this
    // throws.
    if (timedOut || reply->error() == QNetworkReply::OperationCanceledError || !statusSeen ||
        !isStatusError(reply->error()))
        failRequest(reply.get(), timedOut || reply->error() == QNetworkReply::OperationCanceledError);
    co_return result;
}

} // namespace quenholt
