#include "installer/blobfetcher.h"

#include "common/sha256.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSslSocket>
#include <QTcpSocket>

#include <QCoroFuture>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quenholt {

namespace {

using Clock = std::chrono::steady_clock;

// Hands the progress of one download to the caller's thread: the newest count, posted at most once
// per turn of the caller's event loop, and never after the caller's side has gone.
class ProgressMailbox : public std::enable_shared_from_this<ProgressMailbox> {
public:
    ProgressMailbox(QObject* context, BlobFetcher::Progress progress)
        : m_context(context)
        , m_progress(std::move(progress))
    {
    }

    void report(std::int64_t received)
    {
        m_latest = received;
        if (m_posted.exchange(true))
            return;
        std::lock_guard lock(m_mutex);
        if (!m_context)
            return;
        QMetaObject::invokeMethod(
            m_context,
            [self = shared_from_this()] {
                self->m_posted = false;
                if (self->m_progress)
                    self->m_progress(self->m_latest);
            },
            Qt::QueuedConnection);
    }

    void abandon()
    {
        std::lock_guard lock(m_mutex);
        m_context = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject* m_context;
    BlobFetcher::Progress m_progress;
    std::atomic<std::int64_t> m_latest{0};
    std::atomic<bool> m_posted{false};
};

struct Job {
    BlobFetcher::Request request;
    std::shared_ptr<ProgressMailbox> progress;
    QPromise<BlobFetcher::Result> done;
};

bool hasLineBreak(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n');
}

// A partial file written and hashed as the body arrives.
class PartialFile {
public:
    ~PartialFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool open(const QString& path)
    {
        m_path = path;
        m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            m_failure = failureText(errno);
        return m_fd >= 0;
    }
    bool write(const char* at, std::int64_t length)
    {
        m_hash.update(QByteArrayView(at, qsizetype(length)));
        while (length > 0) {
            const ssize_t n = ::write(m_fd, at, std::size_t(length));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_failure = failureText(errno);
                return false;
            }
            at += n;
            length -= n;
        }
        return true;
    }
    // Closes the file; the hash of everything written, or nothing when the close failed.
    std::optional<QString> close()
    {
        const int closed = ::close(std::exchange(m_fd, -1));
        if (closed != 0 && errno != EINTR) {
            m_failure = failureText(errno);
            return std::nullopt;
        }
        return toHex(m_hash.finish());
    }
    const QString& failure() const { return m_failure; }

private:
    QString failureText(int error) const
    {
        return QStringLiteral("cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(error)));
    }

    QString m_path;
    int m_fd = -1;
    Sha256 m_hash;
    QString m_failure;
};

// One connection thread's socket and the requests it runs on it, one after the other. Everything here
// blocks: it runs on a thread of its own, which waits in short steps so that a cancel is seen soon.
class Connection {
public:
    explicit Connection(const std::atomic<bool>& cancelled)
        : m_cancelled(cancelled)
        , m_buffer(bufferSize)
    {
    }

    BlobFetcher::Result run(const BlobFetcher::Request& request, ProgressMailbox& progress)
    {
        BlobFetcher::Result result;
        QUrl address = request.address;
        HttpHeaders headers = request.headers;
        for (int hop = 0;; ++hop) {
            const std::optional<QByteArray> head = requestHead(address, headers);
            if (!head)
                return result;
            result = once(address, *head, request, progress);
            if (!result.status || !isRedirect(*result.status) || m_location.isEmpty() || hop == maximumRedirects)
                return result;
            // A redirect: followed within http and https (requestHead refuses anything else), never
            // from https to http. The access token goes only to the origin it was meant for.
            const QUrl next = address.resolved(QUrl::fromEncoded(m_location));
            if (address.scheme() == u"https" && next.scheme() != u"https")
                return result;
            if (origin(next) != origin(address))
                headers.removeIf([](const auto& header) { return header.first.toLower() == "authorization"; });
            address = next;
        }
    }

private:
    static constexpr std::size_t bufferSize = 1 << 20;
    static constexpr std::size_t longestHead = 64 * 1024;
    static constexpr int maximumRedirects = 5;
    enum class Outcome { done, failed, staleConnection };

    static bool isRedirect(int status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    static std::optional<QByteArray> requestHead(const QUrl& address, const HttpHeaders& headers)
    {
        if (!address.isValid() || (address.scheme() != u"http" && address.scheme() != u"https") ||
            address.host().isEmpty())
            return std::nullopt;
        QByteArray target = address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (!target.startsWith('/'))
            target.prepend('/');
        QByteArray host = address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveUserInfo | QUrl::RemovePath |
                                            QUrl::RemoveQuery | QUrl::RemoveFragment);
        if (host.startsWith("//"))
            host.remove(0, 2);
        QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const auto& [name, value] : headers) {
            // Nothing from outside may add a header or a request of its own.
            if (name.isEmpty() || hasLineBreak(name) || hasLineBreak(value) || name.contains(':'))
                return std::nullopt;
            head += name + ": " + value + "\r\n";
        }
        head += "Connection: keep-alive\r\n\r\n";
        return head;
    }

    // One request on a kept connection or a new one: once more on a new one when a kept connection
    // turns out to have been closed by the server meanwhile.
    BlobFetcher::Result once(const QUrl& address, const QByteArray& head, const BlobFetcher::Request& request,
                             ProgressMailbox& progress)
    {
        BlobFetcher::Result result;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const bool reused = connectedTo(address);
            if (!reused && !connect(address, request.timeout))
                return result;
            const Outcome outcome = exchange(head, request, progress, result);
            if (outcome == Outcome::done)
                return result;
            drop();
            result.status.reset();
            if (!(outcome == Outcome::staleConnection && reused))
                return result;
        }
        return result;
    }

    bool connectedTo(const QUrl& address) const
    {
        return m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
               m_socket->error() != QAbstractSocket::RemoteHostClosedError && m_origin == origin(address);
    }
    static QString origin(const QUrl& address)
    {
        return address.scheme() + u'|' + address.host() + u'|' +
               QString::number(address.port(address.scheme() == u"https" ? 443 : 80));
    }

    bool connect(const QUrl& address, std::chrono::milliseconds timeout)
    {
        drop();
        const bool secure = address.scheme() == u"https";
        const quint16 port = quint16(address.port(secure ? 443 : 80));
        const auto deadline = Clock::now() + timeout;
        if (secure) {
            auto socket = std::make_unique<QSslSocket>();
            socket->connectToHostEncrypted(address.host(), port);
            m_socket = std::move(socket);
        } else {
            m_socket = std::make_unique<QTcpSocket>();
            // Unbuffered: reads go straight from the socket into our buffer.
            m_socket->connectToHost(address.host(), port, QIODevice::ReadWrite | QIODevice::Unbuffered);
        }
        m_origin = origin(address);
        while (!m_cancelled) {
            const int step = waitStep(deadline);
            if (step <= 0)
                break;
            const bool ready = secure ? static_cast<QSslSocket*>(m_socket.get())->waitForEncrypted(step)
                                      : m_socket->waitForConnected(step);
            if (ready)
                return true;
            // Only the socket's state tells a step that ran out from a failure (a refused connection,
            // a certificate not trusted): the error a timed-out wait leaves differs between the two
            // kinds of socket.
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                break;
        }
        drop();
        return false;
    }

    void drop()
    {
        if (m_socket)
            m_socket->abort();
        m_socket.reset();
        m_have = 0;
        m_at = 0;
    }

    int waitStep(Clock::time_point deadline) const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return int(std::min<long long>(left, 100));
    }

    // Reads more into the buffer after what is there; the number of bytes read, 0 at the end of the
    // stream, -1 on a failure, a cancel or when the deadline passed.
    std::int64_t readMore(Clock::time_point deadline)
    {
        if (m_at > 0 && m_at == m_have)
            m_at = m_have = 0;
        if (m_have == m_buffer.size()) {
            if (m_at == 0)
                return -1;
            std::memmove(m_buffer.data(), m_buffer.data() + m_at, m_have - m_at);
            m_have -= m_at;
            m_at = 0;
        }
        for (;;) {
            if (m_cancelled)
                return -1;
            const qint64 n = m_socket->read(m_buffer.data() + m_have, qint64(m_buffer.size() - m_have));
            if (n > 0) {
                m_have += std::size_t(n);
                return n;
            }
            // The end of the stream: a secure socket only notes that the server closed and stays
            // connected until its thread's event loop (which this thread has not) takes it down.
            if (n < 0 || m_socket->state() != QAbstractSocket::ConnectedState ||
                m_socket->error() == QAbstractSocket::RemoteHostClosedError)
                return m_socket->error() == QAbstractSocket::RemoteHostClosedError ? 0 : -1;
            const int step = waitStep(deadline);
            if (step <= 0)
                return -1;
            m_socket->waitForReadyRead(step); // what came, or that the stream ended, is seen above
        }
    }

    bool sendAll(const QByteArray& bytes, Clock::time_point deadline)
    {
        if (m_socket->write(bytes) != bytes.size())
            return false;
        while (m_socket->bytesToWrite() > 0) {
            if (m_cancelled)
                return false;
            const int step = waitStep(deadline);
            if (step <= 0)
                return false;
            if (!m_socket->waitForBytesWritten(step) && m_socket->state() != QAbstractSocket::ConnectedState)
                return false;
        }
        return true;
    }

    struct Head {
        int status = 0;
        std::optional<std::int64_t> length;
        bool chunked = false;
        bool close = false;
        QByteArray location;
    };

    static std::optional<Head> parseHead(QByteArrayView text)
    {
        Head head;
        const QList<QByteArrayView> lines = [&] {
            QList<QByteArrayView> all;
            qsizetype from = 0;
            for (;;) {
                const qsizetype end = text.indexOf("\r\n", from);
                if (end < 0) {
                    all.append(text.sliced(from));
                    return all;
                }
                all.append(text.sliced(from, end - from));
                from = end + 2;
            }
        }();
        if (lines.isEmpty())
            return std::nullopt;
        const QByteArrayView statusLine = lines.front();
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ')
            return std::nullopt;
        bool ok = false;
        head.status = statusLine.sliced(9, 3).toInt(&ok);
        if (!ok || head.status < 100)
            return std::nullopt;
        if (statusLine.startsWith("HTTP/1.0"))
            head.close = true;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArrayView line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.first(colon).trimmed().toByteArray().toLower();
            const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray().toLower();
            if (name == "content-length") {
                const qint64 length = value.toLongLong(&ok);
                if (!ok || length < 0 || (head.length && *head.length != length))
                    return std::nullopt;
                head.length = length;
            } else if (name == "transfer-encoding") {
                head.chunked = value.endsWith("chunked");
            } else if (name == "location") {
                head.location = line.sliced(colon + 1).trimmed().toByteArray();
            } else if (name == "connection") {
                head.close = head.close || value.contains("close");
            }
        }
        if (head.chunked)
            head.length.reset();
        return head;
    }

    // Reads the status line and headers; nothing when they do not come in time or are not HTTP.
    std::optional<Head> readHead(Clock::time_point deadline, bool& nothingCame)
    {
        nothingCame = true;
        for (;;) {
            const QByteArrayView have(m_buffer.data() + m_at, qsizetype(m_have - m_at));
            const qsizetype end = have.indexOf("\r\n\r\n");
            if (end >= 0) {
                std::optional<Head> head = parseHead(have.first(end));
                m_at += std::size_t(end) + 4;
                return head;
            }
            if (have.size() > qsizetype(longestHead))
                return std::nullopt;
            const std::int64_t n = readMore(deadline);
            if (n <= 0)
                return std::nullopt;
            nothingCame = false;
        }
    }

    // Hands `length` bytes at the buffer's read position to the body. False to stop.
    struct Body {
        const BlobFetcher::Request& request;
        ProgressMailbox& progress;
        BlobFetcher::Result& result;
        PartialFile& file;
        bool take(const char* at, std::int64_t length)
        {
            if (length <= 0)
                return true;
            result.received += length;
            if (result.received > request.size) {
                result.tooLong = true; // this piece is not written; the body is read no further
                return false;
            }
            if (!file.write(at, length)) {
                result.fileFailure = file.failure();
                return false;
            }
            progress.report(result.received);
            return true;
        }
    };

    // Reads up to `length` bytes of the body (-1: to the end of the stream) into `body`. True when
    // all of it came; false on a failure, a stall, or when the body asked to stop (`stopped`).
    bool readBody(Body& body, std::int64_t length, std::chrono::milliseconds gap, bool& stopped)
    {
        std::int64_t left = length;
        while (left != 0) {
            if (m_at == m_have) {
                const std::int64_t n = readMore(Clock::now() + gap);
                if (n == 0)
                    return length < 0; // the end of the stream ends a body without a length
                if (n < 0)
                    return false;
            }
            const std::int64_t piece =
                left < 0 ? std::int64_t(m_have - m_at) : std::min<std::int64_t>(left, std::int64_t(m_have - m_at));
            if (!body.take(m_buffer.data() + m_at, piece)) {
                stopped = true;
                return false;
            }
            m_at += std::size_t(piece);
            if (left > 0)
                left -= piece;
        }
        return true;
    }

    // A line of a chunked body (a chunk's size or the end of a chunk), without its line break.
    std::optional<QByteArray> readLine(std::chrono::milliseconds gap)
    {
        for (;;) {
            const QByteArrayView have(m_buffer.data() + m_at, qsizetype(m_have - m_at));
            const qsizetype end = have.indexOf("\r\n");
            if (end >= 0) {
                QByteArray line = have.first(end).toByteArray();
                m_at += std::size_t(end) + 2;
                return line;
            }
            if (have.size() > 4096)
                return std::nullopt;
            if (readMore(Clock::now() + gap) <= 0)
                return std::nullopt;
        }
    }

    bool readChunked(Body& body, std::chrono::milliseconds gap, bool& stopped)
    {
        for (;;) {
            const std::optional<QByteArray> sizeLine = readLine(gap);
            if (!sizeLine)
                return false;
            bool ok = false;
            const QByteArray sizeText = sizeLine->split(';').front().trimmed();
            const qint64 size = sizeText.toLongLong(&ok, 16);
            if (!ok || size < 0)
                return false;
            if (size == 0) {
                // Trailers, up to the empty line.
                for (;;) {
                    const std::optional<QByteArray> trailer = readLine(gap);
                    if (!trailer)
                        return false;
                    if (trailer->isEmpty())
                        return true;
                }
            }
            if (!readBody(body, size, gap, stopped))
                return false;
            const std::optional<QByteArray> end = readLine(gap);
            if (!end || !end->isEmpty())
                return false;
        }
    }

    Outcome exchange(const QByteArray& requestHead, const BlobFetcher::Request& request, ProgressMailbox& progress,
                     BlobFetcher::Result& result)
    {
        result = {};
        m_location.clear();
        const auto sent = Clock::now();
        if (!sendAll(requestHead, sent + request.timeout))
            return Outcome::staleConnection;
        bool nothingCame = true;
        const std::optional<Head> head = readHead(sent + request.timeout, nothingCame);
        if (!head)
            return nothingCame && !m_cancelled ? Outcome::staleConnection : Outcome::failed;
        if (head->status < 200 || head->status == 204 || head->status == 304)
            return Outcome::failed; // no informational answers or bodiless successes expected here
        result.status = head->status;
        m_location = head->location;
        if (head->status != 200) {
            drop(); // the body is of no use; the connection is not worth saving
            return Outcome::done;
        }

        PartialFile file;
        if (!file.open(request.partialPath)) {
            result.fileFailure = file.failure();
            drop();
            return Outcome::done;
        }
        Body body{request, progress, result, file};
        bool stopped = false;
        const bool complete = head->chunked ? readChunked(body, request.timeout, stopped)
                                            : readBody(body, head->length.value_or(-1), request.timeout, stopped);
        if (!complete) {
            drop();
            if (stopped)
                return Outcome::done; // too long or not written: the caller tells which
            return Outcome::failed;
        }
        if (const std::optional<QString> hash = file.close())
            result.sha256 = *hash;
        else
            result.fileFailure = file.failure();
        if (head->close || !head->length || m_at != m_have)
            drop();
        return Outcome::done;
    }

    const std::atomic<bool>& m_cancelled;
    std::unique_ptr<QTcpSocket> m_socket;
    QString m_origin;
    QByteArray m_location; // of the last answer
    std::vector<char> m_buffer;
    std::size_t m_have = 0; // bytes in the buffer
    std::size_t m_at = 0;   // the first of them not used yet
};

} // namespace

struct BlobFetcher::Shared {
    int connections = 1;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> jobs;
    std::vector<std::thread> threads;
    std::atomic<bool> cancelled{false};
    bool stopping = false;

    void serve()
    {
        Connection connection(cancelled);
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            BlobFetcher::Result result;
            if (!cancelled)
                result = connection.run(job->request, *job->progress);
            if (cancelled)
                result.status.reset();
            job->done.addResult(result);
            job->done.finish();
        }
    }
};

BlobFetcher::BlobFetcher(int connections)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->connections = std::max(connections, 1);
}

BlobFetcher::~BlobFetcher()
{
    cancel();
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->changed.notify_all();
    for (std::thread& thread : m_shared->threads)
        thread.join();
}

void BlobFetcher::cancel()
{
    m_shared->cancelled = true;
    m_shared->changed.notify_all();
}

QCoro::Task<BlobFetcher::Result> BlobFetcher::fetch(Request request, Progress progress)
{
    QObject context; // progress reaches the caller through this object, on the caller's thread
    const auto mailbox = std::make_shared<ProgressMailbox>(&context, std::move(progress));
    auto job = std::make_shared<Job>();
    job->request = std::move(request);
    job->progress = mailbox;
    job->done.start();
    const QFuture<Result> future = job->done.future();
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->jobs.push_back(std::move(job));
        if (m_shared->threads.size() < std::size_t(m_shared->connections))
            m_shared->threads.emplace_back([shared = m_shared.get()] { shared->serve(); });
    }
    m_shared->changed.notify_one();
    Result result = co_await future;
    // The progress posted before the result comes first; nothing is posted after the result.
    QCoreApplication::sendPostedEvents(&context, QEvent::MetaCall);
    mailbox->abandon();
    co_return result;
}

} // namespace quenholt
