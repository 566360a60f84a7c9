#pragma once

// A bad network between a client and a service, on loopback. The relay listens on 127.0.0.1 with an
// ephemeral port and forwards every connection it accepts to one target (host, port); on the way it
// makes the link slow to open, slow to answer, narrow, broken or dead, as its settings say. It runs on
// plain sockets and threads of its own (one accepting, one per connection), so a test on Qt's event
// loop and a benchmark without Qt Test can both put it in front of the development service.
//
// How each impairment is made:
//
// - Slow to open. The listening socket's backlog is 0, and the acceptor waits `openDelay` after a
//   connection is pending before it accepts it. The kernel's accept queue then holds that one
//   connection and is full, so it turns the others away where a far or busy server would: it drops
//   their SYN, or (with SYN cookies, Linux's default) their handshake's last ACK and the request behind
//   it, and the client's kernel sends them again after its retransmission timeout (about 1 s for a SYN,
//   from 200 ms for data, doubling each time). A connection that waits in the queue gets no data until
//   it is accepted. So one connection opens in about `openDelay`, and several at once open one after
//   another, later ones after several seconds. With `openDelay` 0 the backlog is the system's largest.
// - Latency. Every piece read from one side is stamped when it arrives and sent on to the other side
//   `latency` later, in order (a queue per direction and connection); the end of a side's stream (its
//   FIN) is delayed the same way. Each direction holds at most 1 MiB in flight, like a TCP window.
// - Bandwidth cap. Each direction has one token bucket shared by all connections (about 20 ms of
//   bytes deep), so the cap holds for all connections together.
// - Cut at byte N. Server-to-client bytes are counted over the relay's whole life. The connection
//   that carries byte N gets exactly that byte and is then closed on both sides: the client sees a
//   FIN right after it (an RST only when it had sent bytes the relay had not read yet), the service a
//   close. With `cutTimes` above 1 the link cuts again every N bytes after the last cut. Bytes
//   already forwarded when the setting is made are not cut after: the next byte is.
// - Stall at byte N. Once N server-to-client bytes have gone through, nothing more is forwarded in
//   either direction on any connection, old or new; connections stay open and are still accepted.
//   Raising or removing the setting lets the bytes flow again.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quenholt::test {

struct ImpairedLinkSettings {
    std::chrono::milliseconds openDelay{0};  // before each accept
    std::chrono::milliseconds latency{0};    // added to each direction
    std::int64_t toClientBytesPerSecond = 0; // 0: no cap
    std::int64_t toServerBytesPerSecond = 0; // 0: no cap
    std::optional<std::int64_t> cutAtByte;   // server-to-client byte after which its connection is closed
    int cutTimes = 1;                        // how many cuts, one every cutAtByte bytes
    std::optional<std::int64_t> stallAtByte; // server-to-client bytes after which nothing moves
};

struct ImpairedLinkCounters {
    std::int64_t connections = 0;   // accepted from clients
    std::int64_t bytesToClient = 0; // forwarded from the service to clients
    std::int64_t bytesToServer = 0; // forwarded from clients to the service
    int cuts = 0;                   // connections closed by a cut
};

class ImpairedLink {
public:
    // Listens at once and starts accepting. Throws std::system_error when the target cannot be
    // resolved or the relay cannot listen.
    ImpairedLink(const std::string& targetHost, std::uint16_t targetPort, ImpairedLinkSettings settings = {});
    ~ImpairedLink(); // stops
    ImpairedLink(const ImpairedLink&) = delete;
    ImpairedLink& operator=(const ImpairedLink&) = delete;

    std::uint16_t port() const; // on 127.0.0.1

    // Takes effect at once for bytes not yet forwarded and for the next accept; a change of
    // `cutAtByte` or `cutTimes` arms the cuts afresh, a change of a cap refills its bucket.
    void setSettings(const ImpairedLinkSettings& settings);
    ImpairedLinkSettings settings() const;
    ImpairedLinkCounters counters() const;

    // Closes the listening socket and every connection and ends every thread; returns within a few
    // milliseconds. Calling it again does nothing.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace quenholt::test
