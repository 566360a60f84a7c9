#include "installer/blobfetcher.h"

#include "common/durablefile.h"
#include "common/proxy.h"
#include "common/sha256.h"
#include "common/trust.h"
#include "installer/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QProcessEnvironment>
#include <QPromise>

#include <QCoroFuture>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quenholt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int maximumRedirects = 5;
constexpr int maximumLanes = 4;
// libcurl's receive buffer. Larger ones (up to 512 KiB) took no less CPU per byte here, and libcurl
// held dozens of them at once during a many-file install: 80 MB where 64 KiB ones keep it at 30 MB.
constexpr long receiveBufferSize = 64 * 1024;
// The body of an answer other than 200 is read and dropped up to this much, so that a short one (a
// redirect, an error page) leaves its connection usable; a longer one ends its connection.
constexpr std::int64_t droppedBodyLimit = 64 * 1024;

// Hands the progress of one download to the caller's thread: the newest count, posted at most once
// per turn of the caller's event loop and once per `interval` (each post wakes the caller's thread),
// and never after the caller's side has gone. flush() then hands over the last count if it is newer.
class ProgressMailbox : public std::enable_shared_from_this<ProgressMailbox> {
public:
    static constexpr std::chrono::milliseconds interval{25};

    ProgressMailbox(QObject* context, BlobFetcher::Progress progress)
        : m_context(context)
        , m_progress(std::move(progress))
    {
    }

    // On the transfer thread.
    void report(std::int64_t received)
    {
        m_latest = received;
        const Clock::time_point now = Clock::now();
        if (now - m_lastPost < interval || m_posted.exchange(true))
            return;
        m_lastPost = now;
        std::lock_guard lock(m_mutex);
        if (!m_context)
            return;
        QMetaObject::invokeMethod(
            m_context, [self = shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
    }

    // On the caller's thread, once the download has ended: nothing is posted any more.
    void flush()
    {
        {
            std::lock_guard lock(m_mutex);
            m_context = nullptr;
        }
        if (m_latest != m_delivered)
            deliver();
    }

private:
    void deliver()
    {
        m_posted = false;
        m_delivered = m_latest;
        if (m_progress)
            m_progress(m_delivered);
    }

    std::mutex m_mutex;
    QObject* m_context;
    BlobFetcher::Progress m_progress;
    std::atomic<std::int64_t> m_latest{0};
    std::atomic<bool> m_posted{false};
    Clock::time_point m_lastPost{}; // the transfer thread's
    std::int64_t m_delivered = 0;   // the caller's thread's
};

// A libcurl call that failed. The download it was made for ends as if its connection broke (and is
// tried again by the installer's rules); the text names the call and libcurl's reason, for the log.
class CurlCallFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void check(CURLcode code, const char* call)
{
    if (code != CURLE_OK)
        throw CurlCallFailed(std::string(call) + " failed: " + curl_easy_strerror(code));
}

void check(CURLMcode code, const char* call)
{
    if (code != CURLM_OK)
        throw CurlCallFailed(std::string(call) + " failed: " + curl_multi_strerror(code));
}

// Sets an option the download can't go without: when this libcurl refuses it (unknown to it, not
// built in, a value it won't take, no memory), the download fails rather than run without it.
template <typename Value> void setOption(CURL* easy, CURLoption option, Value value)
{
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code == CURLE_OK)
        return;
    const curl_easyoption* known = curl_easy_option_by_id(option);
    throw CurlCallFailed("curl_easy_setopt(CURLOPT_" + (known ? std::string(known->name) : std::to_string(option)) +
                         ") failed: " + curl_easy_strerror(code));
}

// A partial file written and hashed as the body arrives.
class PartialFile {
public:
    PartialFile() = default;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() { discard(); }

    bool isOpen() const { return m_fd >= 0; }
    bool open(const QString& path)
    {
        m_path = path;
        m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            fail(errno);
        return m_fd >= 0;
    }
    bool write(const char* at, std::size_t length)
    {
        m_hash.update(QByteArrayView(at, qsizetype(length)));
        while (length > 0) {
            const ssize_t n = ::write(m_fd, at, length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
                return false;
            }
            at += n;
            length -= std::size_t(n);
        }
        return true;
    }
    // Closes the file; the hash of everything written, or nothing when the close failed. Not flushed
    // here: one flush of the whole file system before the installed index is written costs far less
    // than one per file, and nothing vouches for the file before then. The disk is asked to start
    // writing it, though, so that the writing goes on beside the downloads still running rather than
    // all in that flush at the end (the answer does not matter: the flush reports what failed).
    std::optional<QString> close()
    {
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        const int closed = ::close(std::exchange(m_fd, -1));
        if (closed != 0 && errno != EINTR) {
            fail(errno);
            return std::nullopt;
        }
        return toHex(m_hash.finish());
    }
    // Closes the file without a hash; the caller deletes what is there.
    void discard()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }
    const QString& failure() const { return m_failure; }
    bool noSpace() const { return m_noSpace; }

private:
    void fail(int error)
    {
        m_failure = QStringLiteral("cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(error)));
        m_noSpace = isNoSpace(error);
    }

    QString m_path;
    int m_fd = -1;
    Sha256 m_hash;
    QString m_failure;
    bool m_noSpace = false;
};

struct Job {
    BlobFetcher::Request request;
    std::shared_ptr<ProgressMailbox> progress;
    QPromise<BlobFetcher::Result> done;

    void finish(const BlobFetcher::Result& result)
    {
        done.addResult(result);
        done.finish();
    }
};

bool hasLineBreak(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n');
}

QString originOf(const QUrl& address)
{
    return address.scheme() + u'|' + address.host() + u'|' +
           QString::number(address.port(address.scheme() == u"https" ? 443 : 80));
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One download on the transfer thread: its easy handle, where it goes and what came so far.
struct Transfer {
    std::shared_ptr<Job> job;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    QUrl address;
    HttpHeaders headers;
    int redirects = 0;

    BlobFetcher::Result result;
    PartialFile file;
    bool bodyStarted = false;
    bool keeping = false; // the answer is 200: its body goes to the partial file
    bool stopped = false; // the body was ended on purpose; `result` says why
    QString failure;      // a libcurl call in a callback failed: the transfer ends broken
    std::int64_t dropped = 0;
    Clock::time_point deadline;

    explicit Transfer(std::shared_ptr<Job> job)
        : job(std::move(job))
        , address(this->job->request.address)
        , headers(this->job->request.headers)
    {
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer()
    {
        curl_slist_free_all(headerList);
        if (easy)
            curl_easy_cleanup(easy);
    }

    const BlobFetcher::Request& request() const { return job->request; }
    // Renewed by the answer's head and then by each leastProgressPerLimit bytes of its body: a body
    // that trickles in a byte at a time, each within the limit, would hold the download for hours.
    void touch()
    {
        deadline = Clock::now() + request().timeout;
        progressed = 0;
    }
    std::int64_t progressed = 0; // bytes of the body since the last touch

    // Clears what an earlier answer (a redirect) left.
    void resetAnswer()
    {
        result = {};
        bodyStarted = keeping = stopped = false;
        failure.clear();
        dropped = 0;
    }

    static std::size_t onHeader(char* data, std::size_t, std::size_t length, void* user)
    {
        // The answer's head is complete: from here on the limit is on each gap in the body.
        if ((length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n'))
            static_cast<Transfer*>(user)->touch();
        return length;
    }

    static std::size_t onBody(char* data, std::size_t, std::size_t length, void* user)
    {
        auto* self = static_cast<Transfer*>(user);
        try {
            return self->take(data, length) ? length : 0; // anything but `length` ends the transfer
        } catch (const CurlCallFailed& e) {               // never through libcurl's own frames
            self->failure = QString::fromUtf8(e.what());
            return 0;
        }
    }

    bool take(const char* data, std::size_t length)
    {
        progressed += std::int64_t(length);
        if (progressed >= leastProgressPerLimit)
            touch();
        if (!bodyStarted) {
            bodyStarted = true;
            long status = 0;
            check(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status),
                  "curl_easy_getinfo(CURLINFO_RESPONSE_CODE)");
            keeping = status == 200;
            if (keeping && !file.open(request().partialPath)) {
                fileFailed();
                return stop();
            }
        }
        if (!keeping) {
            dropped += std::int64_t(length);
            return dropped <= droppedBodyLimit || stop();
        }
        result.received += std::int64_t(length);
        if (result.received > request().size) {
            result.tooLong = true; // this piece is not written; the body is read no further
            return stop();
        }
        if (!file.write(data, length)) {
            fileFailed();
            return stop();
        }
        job->progress->report(result.received);
        return true;
    }

    bool stop()
    {
        stopped = true;
        return false;
    }

    void fileFailed()
    {
        result.fileFailure = file.failure();
        result.noSpace = file.noSpace();
    }
};

// What the transfer threads of one fetcher share: the downloads waiting for a slot, the cancel, and
// the name lookups and TLS sessions (connections are each thread's own: libcurl can't share them
// between threads safely).
struct Pool {
    BlobFetcher::Options options;
    // The proxy settings as they were when the fetcher was made: one choice for all its downloads.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The authorities trusted beside the system's, as libcurl takes them: SSL_CERT_FILE as the file
    // of authorities (the system's are still found in the folder built in), SSL_CERT_DIR's folders
    // before the folder built in. Empty: libcurl's own.
    QByteArray authorityFile;
    QByteArray authorityFolders;

    std::mutex mutex;
    std::deque<std::shared_ptr<Job>> waiting;
    bool cancelled = false;
    bool stopping = false;

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* pool)
    {
        static_cast<Pool*>(pool)->shareLocks[std::size_t(data)].lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* pool)
    {
        static_cast<Pool*>(pool)->shareLocks[std::size_t(data)].unlock();
    }
};

// One transfer thread with its multi handle: it runs up to `capacity` downloads at once, each written
// and hashed on this thread as its body arrives, and takes the next waiting one when a slot frees.
// The capacities of a fetcher's lanes add up to its connections, so that it never holds more
// connections than it was given, and a download that ends frees a slot on the lane whose connection
// it used: the next one goes out on that kept connection instead of waiting for a new one to open
// (slow on a far link or to a busy server), while a kept connection left idle would be closed.
struct Lane {
    Pool& pool;
    const int capacity;
    CURLM* multi = nullptr;
    std::thread thread;

    // Only this lane's thread touches these.
    std::vector<std::unique_ptr<Transfer>> running;
    std::vector<CURL*> idle; // handles of ended downloads, kept for the next ones

    Lane(Pool& pool, int capacity)
        : pool(pool)
        , capacity(capacity)
        , multi(curl_multi_init())
    {
        if (!multi)
            throw std::bad_alloc();
        thread = std::thread([this] { serve(); });
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    ~Lane()
    {
        thread.join();
        curl_multi_cleanup(multi);
    }

    // On the caller's thread. Should a wake-up be lost, the lane still looks for new downloads within
    // a minute (its longest wait), so the failure is only logged.
    void wake()
    {
        const CURLMcode code = curl_multi_wakeup(multi);
        if (code != CURLM_OK)
            qCWarning(installerLog).noquote() << "curl_multi_wakeup failed:" << curl_multi_strerror(code);
    }

    void serve()
    {
        for (;;) {
            std::vector<std::shared_ptr<Job>> taken;
            bool cancelling = false;
            bool stop = false;
            {
                std::lock_guard lock(pool.mutex);
                cancelling = pool.cancelled;
                stop = pool.stopping;
                while (!pool.waiting.empty() && (cancelling || running.size() + taken.size() < std::size_t(capacity))) {
                    taken.push_back(std::move(pool.waiting.front()));
                    pool.waiting.pop_front();
                }
            }
            if (cancelling) {
                for (const std::shared_ptr<Job>& job : taken)
                    job->finish({});
                endAll();
            } else {
                for (std::shared_ptr<Job>& job : taken)
                    begin(std::move(job));
            }
            if (stop && running.empty()) {
                for (CURL* easy : idle)
                    curl_easy_cleanup(easy);
                idle.clear();
                return;
            }

            try {
                transferAndWait();
            } catch (const CurlCallFailed& e) {
                // The multi handle failed: every download on it ends, so that none waits on it for
                // ever. A short pause keeps a multi handle that fails at once every time from
                // spinning this thread.
                endAll(QString::fromUtf8(e.what()));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

    // Moves the bytes that are there, hands over the downloads that ended, and waits for more bytes,
    // a wake-up or the nearest time limit.
    void transferAndWait()
    {
        int stillRunning = 0;
        check(curl_multi_perform(multi, &stillRunning), "curl_multi_perform");
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            const auto at =
                std::find_if(running.begin(), running.end(),
                             [easy = message->easy_handle](const auto& item) { return item->easy == easy; });
            if (at == running.end())
                continue;
            Transfer* transfer = at->get();
            try {
                done(transfer, message->data.result);
            } catch (const CurlCallFailed& e) {
                end(transfer, true, QString::fromUtf8(e.what()));
            }
        }
        endStalled();
        check(curl_multi_poll(multi, nullptr, 0, waitMilliseconds(), nullptr), "curl_multi_poll");
    }

    int waitMilliseconds() const
    {
        if (running.empty())
            return 60'000; // until woken by a new download, a cancel or the end
        const Clock::time_point nearest =
            std::min_element(running.begin(), running.end(),
                             [](const auto& a, const auto& b) { return a->deadline < b->deadline; })
                ->get()
                ->deadline;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now()).count();
        return int(std::clamp<long long>(left, 0, 60'000));
    }

    void begin(std::shared_ptr<Job> job)
    {
        auto transfer = std::make_unique<Transfer>(std::move(job));
        try {
            if (!start(*transfer)) {
                transfer->job->finish({});
                return;
            }
        } catch (const CurlCallFailed& e) {
            BlobFetcher::Result failed;
            failed.failure = QString::fromUtf8(e.what());
            transfer->job->finish(failed);
            return; // its handle, in whatever state the failure left it, goes with it
        }
        running.push_back(std::move(transfer));
    }

    // The settings every download shares, on a new handle.
    void setUp(CURL* easy) const
    {
        setOption(easy, CURLOPT_NOSIGNAL, 1L);
        setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        setOption(easy, CURLOPT_FOLLOWLOCATION, 0L); // redirects are followed below, by our rules
        setOption(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        setOption(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        if (!pool.authorityFile.isEmpty())
            setOption(easy, CURLOPT_CAINFO, pool.authorityFile.constData());
        if (!pool.authorityFolders.isEmpty())
            setOption(easy, CURLOPT_CAPATH, pool.authorityFolders.constData());
        // Pure optimisations: a download goes as well without them (libcurl's own receive buffer,
        // HTTP/1.1, its own name lookups and TLS sessions), so a libcurl that refuses one (HTTP/2 not
        // built in, say) still downloads.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferSize);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(easy, CURLOPT_SHARE, pool.share);
    }

    // Sends the transfer's request to its current address. False when it can't be sent at all;
    // CurlCallFailed when libcurl refuses a step.
    bool start(Transfer& transfer)
    {
        const QUrl& address = transfer.address;
        if (!address.isValid() || (address.scheme() != u"http" && address.scheme() != u"https") ||
            address.host().isEmpty())
            return false;
        curl_slist_free_all(std::exchange(transfer.headerList, nullptr));
        for (const auto& [name, value] : transfer.headers) {
            // Nothing from outside may add a header or a request of its own.
            if (name.isEmpty() || hasLineBreak(name) || hasLineBreak(value) || name.contains(':') || name.contains(';'))
                return false;
            // "Name;" is how libcurl sends a header with an empty value.
            const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
            curl_slist* longer = curl_slist_append(transfer.headerList, line.constData());
            if (!longer)
                throw CurlCallFailed("curl_slist_append failed");
            transfer.headerList = longer;
        }

        if (!transfer.easy) {
            // A handle of an earlier download keeps its receive buffer: no fresh memory per file.
            if (!idle.empty()) {
                transfer.easy = idle.back();
                idle.pop_back();
            } else {
                transfer.easy = curl_easy_init();
                if (!transfer.easy)
                    throw CurlCallFailed("curl_easy_init failed");
                setUp(transfer.easy);
            }
            setOption(transfer.easy, CURLOPT_WRITEDATA, &transfer);
            setOption(transfer.easy, CURLOPT_HEADERDATA, &transfer);
        }
        // Each of these replaces what an earlier download set on the handle: one that failed would
        // leave the earlier download's address, proxy or headers in place.
        setOption(transfer.easy, CURLOPT_URL, address.toEncoded().constData());
        // The same choice of proxy as every other request of the launcher ("": a direct connection).
        setOption(transfer.easy, CURLOPT_PROXY, proxyFor(address, pool.environment).toUtf8().constData());
        setOption(transfer.easy, CURLOPT_NOPROXY, ""); // proxyFor has read no_proxy already
        setOption(transfer.easy, CURLOPT_HTTPHEADER, transfer.headerList);
        // Over TLS, several downloads to one server share an HTTP/2 connection where the server offers
        // one: a download waits for a connection that is being opened to tell. Plain http speaks
        // HTTP/1.1, where waiting would only run the downloads one after the other. An optimisation:
        // without it a download opens a connection of its own.
        curl_easy_setopt(transfer.easy, CURLOPT_PIPEWAIT, long(address.scheme() == u"https"));
        transfer.resetAnswer();
        transfer.touch();
        check(curl_multi_add_handle(multi, transfer.easy), "curl_multi_add_handle");
        return true;
    }

    void done(Transfer* transfer, CURLcode code)
    {
        if (!transfer->failure.isEmpty()) {
            end(transfer, true, transfer->failure);
            return;
        }
        if (code != CURLE_OK && !transfer->stopped) {
            // No connection, TLS, a broken body.
            end(transfer, true, QStringLiteral("the transfer failed: ") + QString::fromUtf8(curl_easy_strerror(code)));
            return;
        }
        long status = 0;
        check(curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status),
              "curl_easy_getinfo(CURLINFO_RESPONSE_CODE)");
        if (status == 0) {
            end(transfer, true); // not an HTTP answer
            return;
        }
        BlobFetcher::Result& result = transfer->result;
        result.status = int(status);
        if (status == 200 && !transfer->stopped) {
            // An empty body never reached the body callback: its partial file is made here.
            const bool opened = transfer->file.isOpen() || transfer->file.open(transfer->request().partialPath);
            const std::optional<QString> hash = opened ? transfer->file.close() : std::nullopt;
            if (hash)
                result.sha256 = *hash;
            else
                transfer->fileFailed();
        }
        if (isRedirect(int(status)) && followRedirect(transfer))
            return;
        end(transfer, false);
    }

    // Sends the request again where the answer points: within http and https, never from https to
    // http, at most a few times. The access token goes only to the origin it was meant for.
    bool followRedirect(Transfer* transfer)
    {
        char* location = nullptr;
        check(curl_easy_getinfo(transfer->easy, CURLINFO_REDIRECT_URL, &location),
              "curl_easy_getinfo(CURLINFO_REDIRECT_URL)");
        if (!location || transfer->redirects == maximumRedirects)
            return false;
        const QUrl next = QUrl::fromEncoded(QByteArray(location));
        if (transfer->address.scheme() == u"https" && next.scheme() != u"https")
            return false;
        if (originOf(next) != originOf(transfer->address))
            transfer->headers.removeIf([](const auto& header) { return header.first.toLower() == "authorization"; });
        ++transfer->redirects;
        transfer->address = next;
        check(curl_multi_remove_handle(multi, transfer->easy), "curl_multi_remove_handle");
        if (start(*transfer))
            return true;
        transfer->result = {};
        end(transfer, false);
        return true;
    }

    // Hands the result to the caller and forgets the transfer. With `broken`, the transfer ended
    // without a usable answer: its result says only that, and `why` when that is known.
    void end(Transfer* transfer, bool broken, QString why = {})
    {
        const CURLMcode removed = curl_multi_remove_handle(multi, transfer->easy);
        if (removed != CURLM_OK) {
            // The handle may still be on the multi handle: it goes with the transfer, not to another
            // download.
            if (!broken || why.isEmpty())
                why = QStringLiteral("curl_multi_remove_handle failed: ") +
                      QString::fromUtf8(curl_multi_strerror(removed));
            broken = true;
        } else if (idle.size() < std::size_t(capacity)) {
            idle.push_back(std::exchange(transfer->easy, nullptr));
        }
        transfer->file.discard(); // closed before the caller sees the result and deletes the file
        if (broken) {
            // How far the body came stays, for the log.
            const std::int64_t received = transfer->result.received;
            transfer->result = {};
            transfer->result.received = received;
            transfer->result.failure = why;
        }
        transfer->job->finish(transfer->result);
        const auto at = std::find_if(running.begin(), running.end(),
                                     [transfer](const auto& item) { return item.get() == transfer; });
        if (at != running.end())
            running.erase(at);
    }

    // Ends every transfer as broken: a cancel, or a multi handle that failed.
    void endAll(const QString& why = {})
    {
        while (!running.empty())
            end(running.back().get(), true, why);
    }

    // Ends every transfer whose answer or next piece of body is overdue.
    void endStalled()
    {
        const Clock::time_point now = Clock::now();
        std::vector<Transfer*> stalled;
        for (const auto& transfer : running)
            if (transfer->deadline <= now)
                stalled.push_back(transfer.get());
        for (Transfer* transfer : stalled)
            end(transfer, true);
    }
};

} // namespace

struct BlobFetcher::Shared {
    Pool pool;
    std::vector<std::unique_ptr<Lane>> lanes;

    void wakeAll()
    {
        for (const auto& lane : lanes)
            lane->wake();
    }
};

BlobFetcher::BlobFetcher(int connections)
    : BlobFetcher(Options{.connections = connections, .certificateAuthorities = {}})
{
}

BlobFetcher::BlobFetcher(Options options)
    : m_shared(std::make_shared<Shared>())
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Pool& pool = m_shared->pool;
    pool.options = std::move(options);
    pool.options.connections = std::max(pool.options.connections, 1);
    const TrustedAuthorities trusted = trustedAuthorities(pool.environment);
    pool.authorityFile = QFile::encodeName(
        pool.options.certificateAuthorities.isEmpty() ? trusted.file : pool.options.certificateAuthorities);
    if (!trusted.folders.isEmpty()) {
        QByteArrayList folders;
        for (const QString& folder : trusted.folders)
            folders.append(QFile::encodeName(folder));
        if (CURL* probe = curl_easy_init()) {
            const char* builtIn = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &builtIn) == CURLE_OK && builtIn && *builtIn)
                folders.append(QByteArray(builtIn));
            curl_easy_cleanup(probe);
        }
        pool.authorityFolders = folders.join(':');
    }
    // Shared name lookups and TLS sessions only save time: without them (no memory, or a libcurl that
    // refuses a part of it, which could leave the locks out) each handle keeps its own.
    pool.share = curl_share_init();
    if (pool.share && (curl_share_setopt(pool.share, CURLSHOPT_LOCKFUNC, &Pool::lockShare) != CURLSHE_OK ||
                       curl_share_setopt(pool.share, CURLSHOPT_UNLOCKFUNC, &Pool::unlockShare) != CURLSHE_OK ||
                       curl_share_setopt(pool.share, CURLSHOPT_USERDATA, &pool) != CURLSHE_OK ||
                       curl_share_setopt(pool.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
                       curl_share_setopt(pool.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)) {
        curl_share_cleanup(pool.share);
        pool.share = nullptr;
    }
    // Receiving, writing and hashing take a core's time at loopback speeds: the downloads spread over
    // a thread per core (a few at most), each running its share of them.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int connections = pool.options.connections;
    const int lanes = std::clamp(cores, 1, std::min(connections, maximumLanes));
    for (int i = 0; i < lanes; ++i)
        m_shared->lanes.push_back(
            std::make_unique<Lane>(pool, connections / lanes + (i < connections % lanes ? 1 : 0)));
}

BlobFetcher::~BlobFetcher()
{
    {
        std::lock_guard lock(m_shared->pool.mutex);
        m_shared->pool.cancelled = true;
        m_shared->pool.stopping = true;
    }
    m_shared->wakeAll();
    m_shared->lanes.clear(); // waits for the threads
    if (m_shared->pool.share)
        curl_share_cleanup(m_shared->pool.share);
}

void BlobFetcher::cancel()
{
    {
        std::lock_guard lock(m_shared->pool.mutex);
        m_shared->pool.cancelled = true;
    }
    m_shared->wakeAll();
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
        std::lock_guard lock(m_shared->pool.mutex);
        m_shared->pool.waiting.push_back(std::move(job));
    }
    m_shared->wakeAll();
    Result result = co_await future;
    // The progress posted before the result comes first, then the last count if it was held back;
    // nothing after the result.
    QCoreApplication::sendPostedEvents(&context, QEvent::MetaCall);
    mailbox->flush();
    co_return result;
}

} // namespace quenholt
