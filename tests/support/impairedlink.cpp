// The impaired link's threads: one accepting, one per connection. Each waits in poll() on its
// sockets and on a wake pipe of its own, so that stop() and a change of settings reach it at once and
// no thread ever sleeps past them. Every byte that leaves the relay is sent under one lock, so the
// shared counts behind the caps, cuts and stalls are exact even with many connections.

// Includes only what sits beside it, so that a benchmark can compile it by path.
#include "impairedlink.h"
#include "impairedlinksockets.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenholt::test {

using namespace impairedlinkparts;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t readSize = 64 * 1024;
// Bytes one direction of one connection holds before it stops reading: without it a slow side
// would make the relay buffer a whole download.
constexpr std::size_t mostInFlight = 1024 * 1024;
// A capped sender waits until the bucket holds this much (or all it has to send), so that a narrow
// link sends pieces and not single bytes.
constexpr double smallestSend = 4096;

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int sendFlags = MSG_DONTWAIT;
#endif

// poll()'s timeout until `when`: -1 for never, rounded up so that a waiter never wakes early.
int msUntil(Clock::time_point when, Clock::time_point now)
{
    if (when == Clock::time_point::max())
        return -1;
    if (when <= now)
        return 0;
    return int(std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count(), 60'000));
}

// A token bucket about 20 ms of bytes deep: deep enough for whole pieces, shallow enough that the cap
// holds over any stretch longer than that.
struct Bucket {
    std::int64_t rate = 0; // bytes per second; 0: no cap
    double tokens = 0;
    Clock::time_point last{};

    double capacity() const { return std::max(double(rate) / 50, smallestSend); }
    void reset(std::int64_t newRate, Clock::time_point now)
    {
        rate = newRate;
        tokens = capacity();
        last = now;
    }
    void refill(Clock::time_point now)
    {
        tokens = std::min(capacity(), tokens + double(rate) * std::chrono::duration<double>(now - last).count());
        last = now;
    }
};

} // namespace

struct ImpairedLink::Impl {
    struct Connection;

    // What the link made of one attempt to send.
    enum class Verdict {
        sent,    // all that was allowed went out
        blocked, // the receiving socket is full: wait until it can take more
        wait,    // the cap: try again at retryAt
        stalled, // nothing moves until the settings change
        cut,     // the connection must be closed now
        broken,  // the receiving side is gone
    };
    struct Grant {
        std::size_t sent = 0;
        Verdict verdict = Verdict::sent;
        Clock::time_point retryAt = Clock::time_point::max();
    };

    mutable std::mutex mutex; // guards the settings, the counters, the buckets and the cuts
    ImpairedLinkSettings settings;
    ImpairedLinkCounters counters;
    Bucket toClient;
    Bucket toServer;
    std::int64_t nextCut = 0;
    int cutsLeft = 0;

    sockaddr_storage target{};
    socklen_t targetLength = 0;
    Fd listener;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    bool stopped = false;
    Wake acceptorWake;
    std::thread acceptor;
    std::mutex connectionsMutex;
    std::list<std::unique_ptr<Connection>> connections;

    Impl(const std::string& host, std::uint16_t targetPort, const ImpairedLinkSettings& initial);

    ImpairedLinkSettings current() const
    {
        std::lock_guard lock(mutex);
        return settings;
    }
    void apply(const ImpairedLinkSettings& next, bool first);
    Grant send(bool towardClient, int fd, const char* data, std::size_t size);
    void accepting();
    bool pause(std::chrono::milliseconds delay);
    void reap(bool all);
    void wakeAll();
    void stop();
};

struct ImpairedLink::Impl::Connection {
    struct Piece {
        std::vector<char> bytes;
        std::size_t sent = 0;
        Clock::time_point due;
        bool end = false; // the sending side ended its stream here
    };
    // One way through the connection: read from `from`, held, sent to `to`.
    struct Direction {
        Direction(int source, int sink, bool toClient)
            : from(source)
            , to(sink)
            , towardClient(toClient)
        {
        }

        const int from;
        const int to;
        const bool towardClient;
        std::deque<Piece> queue;
        std::size_t held = 0;   // bytes read and not yet sent
        bool readEnded = false; // `from` ended its stream
        bool endSent = false;   // and that end was passed on
        bool blocked = false;   // `to` took no more; wait until it is writable
        bool hungUp = false;    // `from` hung up while it was not being read

        bool wantsRead() const { return !readEnded && held < mostInFlight; }
    };

    Impl& link;
    Fd client;
    Fd server;
    Wake wake;
    std::vector<char> buffer = std::vector<char>(readSize);
    std::atomic<bool> finished{false};
    std::thread thread;

    Connection(Impl& owner, Fd accepted)
        : link(owner)
        , client(std::move(accepted))
    {
        thread = std::thread([this] {
            run();
            finished = true;
        });
    }
    ~Connection()
    {
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        if (connectToTarget())
            relay();
        // A cut closes here too: the bytes already sent go out, then the FIN.
        client.reset();
        server.reset();
    }

    bool connectToTarget()
    {
        Fd fd(::socket(link.target.ss_family, SOCK_STREAM, 0));
        if (!fd)
            return false;
        prepareSocket(fd.get());
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&link.target), link.targetLength) != 0) {
            if (errno != EINPROGRESS)
                return false;
            pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {wake.fd(), POLLIN, 0}};
            while (!(fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
                if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                    return false;
                if (fds[1].revents)
                    wake.drain();
                if (link.stopping)
                    return false;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                return false;
        }
        server = std::move(fd);
        return true;
    }

    void relay()
    {
        Direction up(client.get(), server.get(), false);
        Direction down(server.get(), client.get(), true);
        while (!link.stopping) {
            Clock::time_point now = Clock::now();
            Clock::time_point wakeAt = Clock::time_point::max();
            if (!flush(up, now, wakeAt) || !flush(down, now, wakeAt))
                return;
            if (up.endSent && down.endSent)
                return;
            pollfd fds[3] = {pollFor(up, down), pollFor(down, up), {wake.fd(), POLLIN, 0}};
            if (::poll(fds, 3, msUntil(wakeAt, now)) < 0 && errno != EINTR)
                return;
            if (fds[2].revents)
                wake.drain();
            now = Clock::now();
            if (!handle(fds[0], up, down, now) || !handle(fds[1], down, up, now))
                return;
        }
    }

    // What to wait for on the socket that `reading` reads from and `writing` writes to.
    static pollfd pollFor(const Direction& reading, const Direction& writing)
    {
        pollfd fd{reading.from, 0, 0};
        if (reading.wantsRead())
            fd.events |= POLLIN;
        if (writing.blocked)
            fd.events |= POLLOUT;
        // A socket that hung up reports it on every poll: leave it out until it is read again.
        if (fd.events == 0 && reading.hungUp)
            fd.fd = -1;
        return fd;
    }

    bool handle(const pollfd& fd, Direction& reading, Direction& writing, Clock::time_point now)
    {
        if (fd.revents & (POLLOUT | POLLERR | POLLHUP))
            writing.blocked = false; // the next send tells whether it can take more or is gone
        if (fd.revents & (POLLIN | POLLERR | POLLHUP)) {
            if (reading.wantsRead())
                return receive(reading, now);
            reading.hungUp = true;
        }
        return true;
    }

    bool receive(Direction& d, Clock::time_point now)
    {
        const ssize_t n = ::recv(d.from, buffer.data(), buffer.size(), 0);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        Piece piece;
        piece.due = now + link.current().latency;
        if (n == 0) {
            piece.end = true;
            d.readEnded = true;
        } else {
            piece.bytes.assign(buffer.data(), buffer.data() + n);
            d.held += std::size_t(n);
        }
        d.queue.push_back(std::move(piece));
        return true;
    }

    // Sends what is due and allowed; false when the connection must end.
    bool flush(Direction& d, Clock::time_point now, Clock::time_point& wakeAt)
    {
        while (!d.queue.empty()) {
            Piece& piece = d.queue.front();
            if (piece.due > now) {
                wakeAt = std::min(wakeAt, piece.due);
                return true;
            }
            if (piece.end) {
                ::shutdown(d.to, SHUT_WR);
                d.endSent = true;
                d.queue.pop_front();
                continue;
            }
            if (d.blocked)
                return true;
            const Grant grant =
                link.send(d.towardClient, d.to, piece.bytes.data() + piece.sent, piece.bytes.size() - piece.sent);
            piece.sent += grant.sent;
            d.held -= grant.sent;
            if (piece.sent == piece.bytes.size())
                d.queue.pop_front();
            switch (grant.verdict) {
            case Verdict::sent:
                continue;
            case Verdict::blocked:
                d.blocked = true;
                return true;
            case Verdict::wait:
                wakeAt = std::min(wakeAt, grant.retryAt);
                return true;
            case Verdict::stalled:
                return true;
            case Verdict::cut:
            case Verdict::broken:
                return false;
            }
        }
        return true;
    }
};

ImpairedLink::Impl::Impl(const std::string& host, std::uint16_t targetPort, const ImpairedLinkSettings& initial)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), std::to_string(targetPort).c_str(), &hints, &found);
    if (error != 0 || !found)
        throw std::system_error(std::make_error_code(std::errc::host_unreachable),
                                "cannot resolve " + host + ": " + ::gai_strerror(error));
    std::memcpy(&target, found->ai_addr, found->ai_addrlen);
    targetLength = found->ai_addrlen;
    ::freeaddrinfo(found);

    listener = Fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!listener)
        fail("socket");
    setNonBlocking(listener.get());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("bind");
    apply(initial, true);
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("getsockname");
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] { accepting(); });
}

// With the lock held (or before any thread runs).
void ImpairedLink::Impl::apply(const ImpairedLinkSettings& next, bool first)
{
    const auto now = Clock::now();
    if (first || next.toClientBytesPerSecond != settings.toClientBytesPerSecond)
        toClient.reset(next.toClientBytesPerSecond, now);
    if (first || next.toServerBytesPerSecond != settings.toServerBytesPerSecond)
        toServer.reset(next.toServerBytesPerSecond, now);
    if (first || next.cutAtByte != settings.cutAtByte || next.cutTimes != settings.cutTimes) {
        cutsLeft = next.cutAtByte ? next.cutTimes : 0;
        nextCut = next.cutAtByte.value_or(0);
    }
    // A listening socket takes a new backlog from another listen().
    const bool slow = next.openDelay.count() > 0;
    if (first || slow != (settings.openDelay.count() > 0)) {
        if (::listen(listener.get(), slow ? 0 : SOMAXCONN) != 0)
            fail("listen");
    }
    settings = next;
}

ImpairedLink::Impl::Grant ImpairedLink::Impl::send(bool towardClient, int fd, const char* data, std::size_t size)
{
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (settings.stallAtByte && counters.bytesToClient >= *settings.stallAtByte)
        return {0, Verdict::stalled};
    std::size_t allowed = size;
    std::optional<std::int64_t> cutAfter;
    if (towardClient) {
        if (settings.stallAtByte)
            allowed = std::min(allowed, std::size_t(*settings.stallAtByte - counters.bytesToClient));
        if (cutsLeft > 0) {
            const std::int64_t at = std::max(nextCut, counters.bytesToClient + 1);
            if (counters.bytesToClient + std::int64_t(allowed) >= at) {
                allowed = std::size_t(at - counters.bytesToClient);
                cutAfter = at;
            }
        }
    }
    Bucket& bucket = towardClient ? toClient : toServer;
    if (bucket.rate > 0) {
        bucket.refill(now);
        const double least = std::min(double(allowed), smallestSend);
        if (bucket.tokens < least) {
            const std::chrono::duration<double> missing((least - bucket.tokens) / double(bucket.rate));
            return {0, Verdict::wait, now + std::chrono::ceil<Clock::duration>(missing)};
        }
        allowed = std::min(allowed, std::size_t(bucket.tokens));
    }
    const ssize_t n = ::send(fd, data, allowed, sendFlags);
    if (n < 0)
        return {0, errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Verdict::blocked : Verdict::broken};
    if (bucket.rate > 0)
        bucket.tokens -= double(n);
    (towardClient ? counters.bytesToClient : counters.bytesToServer) += n;
    if (cutAfter && counters.bytesToClient == *cutAfter) {
        ++counters.cuts;
        --cutsLeft;
        nextCut = *cutAfter + settings.cutAtByte.value_or(0);
        return {std::size_t(n), Verdict::cut};
    }
    return {std::size_t(n), std::size_t(n) < allowed ? Verdict::blocked : Verdict::sent};
}

void ImpairedLink::Impl::accepting()
{
    while (!stopping) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {acceptorWake.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            acceptorWake.drain();
        if (stopping)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // The pending connection waits in the full accept queue meanwhile; others are turned away.
        if (!pause(current().openDelay))
            return;
        Fd fd(::accept(listener.get(), nullptr, nullptr));
        if (!fd)
            continue;
        prepareSocket(fd.get());
        {
            std::lock_guard lock(mutex);
            ++counters.connections;
        }
        reap(false);
        std::lock_guard lock(connectionsMutex);
        connections.push_back(std::make_unique<Connection>(*this, std::move(fd)));
    }
}

// Waits `delay`, or less when the relay stops; false when it stops.
bool ImpairedLink::Impl::pause(std::chrono::milliseconds delay)
{
    const auto until = Clock::now() + delay;
    for (;;) {
        if (stopping)
            return false;
        const auto now = Clock::now();
        if (now >= until)
            return true;
        pollfd fd{acceptorWake.fd(), POLLIN, 0};
        ::poll(&fd, 1, msUntil(until, now));
        if (fd.revents)
            acceptorWake.drain();
    }
}

// Joins the threads of connections that have ended (all of them when `all`).
void ImpairedLink::Impl::reap(bool all)
{
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            const auto next = std::next(it);
            if (all || (*it)->finished)
                ended.splice(ended.end(), connections, it);
            it = next;
        }
    }
    ended.clear();
}

void ImpairedLink::Impl::wakeAll()
{
    acceptorWake.notify();
    std::lock_guard lock(connectionsMutex);
    for (const auto& connection : connections)
        connection->wake.notify();
}

void ImpairedLink::Impl::stop()
{
    if (stopped)
        return;
    stopped = true;
    stopping = true;
    wakeAll();
    if (acceptor.joinable())
        acceptor.join();
    wakeAll(); // connections accepted while the acceptor was ending
    reap(true);
    listener.reset();
}

ImpairedLink::ImpairedLink(const std::string& targetHost, std::uint16_t targetPort, ImpairedLinkSettings settings)
    : m(std::make_unique<Impl>(targetHost, targetPort, settings))
{
}

ImpairedLink::~ImpairedLink()
{
    stop();
}

std::uint16_t ImpairedLink::port() const
{
    return m->port;
}

void ImpairedLink::setSettings(const ImpairedLinkSettings& settings)
{
    {
        std::lock_guard lock(m->mutex);
        m->apply(settings, false);
    }
    m->wakeAll();
}

ImpairedLinkSettings ImpairedLink::settings() const
{
    return m->current();
}

ImpairedLinkCounters ImpairedLink::counters() const
{
    std::lock_guard lock(m->mutex);
    return m->counters;
}

void ImpairedLink::stop()
{
    m->stop();
}

} // namespace quenholt::test
