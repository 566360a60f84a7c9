#pragma once

// The game web service for local development and end-to-end tests. It runs in threads of its own,
// so a test on Qt's event loop can talk to it over loopback while it runs in the same process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenholt::devserver {

// The system the launcher built alongside runs on, as release roots and manifests name it.
#if defined(__APPLE__)
inline constexpr const char* defaultSystemName = "macos";
#else
inline constexpr const char* defaultSystemName = "linux";
#endif

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;                                  // 0: an ephemeral port
    bool demo = false;                             // fill in the demo account, characters, friends and world
    std::chrono::seconds accessTokenLifetime{900}; // "expiresInSeconds" of every token answer
    bool inviteRequired = true;                    // answer of "auth/settings"
    int wrongPasswordsBeforeLock = 5;              // then "too_many_attempts" for that account
    std::chrono::seconds accountLockTime{300};
    int requestsPerAddressPerMinute = 600; // then 429 without a code for that address (<= 0: no limit)
    int pbkdf2Iterations = 100'000;        // tests lower it to keep account creation quick
    std::chrono::seconds refreshTokenLifetime{std::chrono::hours(24 * 30)}; // from its issue
    std::chrono::seconds gameSessionLifetime{300}; // a game session token must be used within this
    bool recordRequests = true;                    // keep what seen() answers (the standalone service doesn't)
    // How long an idle connection is kept for the client's next request, as a real service keeps it.
    // Zero: one request per connection, so that stop() never waits for an idle connection (the
    // HTTP library lets one hold stop() for this long); tests use that.
    std::chrono::seconds keepAlive{0};
    // Told, from the service's threads, of what a person running the service may want to see: a game
    // whose session was accepted ("Game session accepted for <e-mail address>"). None: nothing is told.
    std::function<void(const std::string& line)> report;
    // Release roots written by the publisher, served under "<systemName>/" (the game's: a valid
    // access token needed) and "launcher/<systemName>/" (the launcher's: none). Empty: not served.
    std::string gameReleaseRoot;
    std::string launcherReleaseRoot;
    std::string systemName = defaultSystemName; // as the launcher built for this system names it
};

// One canned answer that replaces what a route would do.
struct CannedAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0}; // wait this long before answering (a stall); ends early on stop()
};

// A release file served with its real status and content, but broken while its body is sent.
// A pause ends early on stop(), and the answer with it. An offset at or past the file's end breaks
// nothing.
struct BodyFault {
    enum class Kind {
        stall,     // `at` bytes, then nothing for `pause`, then the rest
        trickle,   // the whole body in pieces of `pieceSize` bytes with `pause` between them
        endEarly,  // the real length announced, `at` bytes sent, then the connection closed
        extraByte, // the file and one more byte (a zero), announced as such
        flipByte,  // the real length, with the byte at `at` XOR 0xFF
    };
    Kind kind = Kind::stall;
    std::int64_t at = 0;                // stall, endEarly: after this many bytes; flipByte: the byte flipped
    std::chrono::milliseconds pause{0}; // stall: how long nothing is sent; trickle: the pause between pieces
    std::size_t pieceSize = 0;          // trickle: bytes per piece (at least 1)
};

// What the service saw of one request.
struct SeenRequest {
    std::string method;
    std::string path;                           // without the query and without the leading "/", e.g. "auth/login"
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct DemoAccount {
    std::string email;
    std::string password;
};

// An account as the service keeps it, for inspection by tests.
struct StoredAccount {
    std::string email;
    std::string salt;         // raw bytes
    std::string passwordHash; // raw bytes: PBKDF2-HMAC-SHA256 of the password with the salt
    int iterations = 0;
};

class DevServer {
public:
    explicit DevServer(Options options = {});
    ~DevServer(); // stops
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds and starts serving in background threads; returns the bound port. Throws std::runtime_error
    // when the address can't be bound.
    int start();
    void stop();
    int port() const;
    // "http://<host>:<port>/"
    std::string baseUrl() const;

    // Accounts and invites. createAccount's password is hashed at once; the service keeps no password.
    void createAccount(const std::string& email, const std::string& password);
    void createInvite(const std::string& code, int usesLeft);
    void setInviteRequired(bool required);
    // The demo account's credentials when started with demo data (made at random on each start).
    std::optional<DemoAccount> demoAccount() const;
    std::vector<StoredAccount> storedAccounts() const;

    // Tokens: the service's clock can be moved ahead so that access tokens expire without waiting.
    void advanceClock(std::chrono::seconds by);
    // Whether a refresh token is currently valid (rotated or logged-out tokens are not).
    bool isRefreshTokenValid(const std::string& refreshToken) const;
    // The refresh tokens of an account that are valid now, one per open session.
    std::vector<std::string> validRefreshTokens(const std::string& email) const;
    // Game session tokens handed out and not yet expired are valid.
    bool isGameSessionValid(const std::string& gameSession) const;

    // Folders of the release roots (see Options); an empty one is not served. Takes effect at once.
    void setReleaseRoots(const std::string& gameRoot, const std::string& launcherRoot);

    // Misbehaviour on purpose: the next `times` requests (all when times < 0) to `path` (without a
    // leading "/", e.g. "auth/login") get `answer` instead of the real behaviour.
    void answer(const std::string& path, CannedAnswer answer, int times = -1);
    // The n-th request to `path` (counting from 1, from now on) gets `answer`; the others behave.
    void answerNth(const std::string& path, int n, CannedAnswer answer);
    // The body of a release file (a path under a release root, e.g. "linux/blobs/<sha>") broken as
    // `fault` says, for the next `times` requests answered with the file (all when times < 0). A
    // request answered otherwise (a canned answer, which wins, or a refusal) doesn't use it up.
    // Throws std::invalid_argument for a path outside the release roots or a trickle of empty pieces.
    void breakBody(const std::string& path, BodyFault fault, int times = -1);
    // Only the n-th request to `path` (counting from 1, from now on, as answerNth counts) gets its body
    // broken; when that request is answered otherwise, the fault is spent.
    void breakBodyNth(const std::string& path, int n, BodyFault fault);
    // Requests to `path` are carried out as usual (a refresh token rotates; a canned answer is chosen),
    // but their answers wait until releaseAnswers(path) or stop(): answers late after the work was done.
    void holdAnswers(const std::string& path);
    void releaseAnswers(const std::string& path);
    // Ends every canned answer and body fault.
    void clearAnswers();

    // Requests seen since start (or the last clearSeen), in order of arrival.
    std::vector<SeenRequest> seen() const;
    std::vector<SeenRequest> seen(const std::string& path) const;
    void clearSeen();
    // Waits until at least `count` requests to `path` have been seen; false when `timeout` passes first.
    bool waitForSeen(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quenholt::devserver
