/*
 * Runs a small HTTP service on its own thread and lets the owning program script and observe it.
 * Every request passes through handle(), which records it, looks for a scripted answer, checks the
 * rate limit and only then serves a release file or the routed reply. The control methods change
 * the same state that handler threads read, so both sides go through one mutex, and two condition
 * variables wake those who wait for a request or for a held answer. start() binds before it
 * launches the listener, and stop() wakes delayed handlers before it joins that thread. Accounts
 * and scripted rules outlive a stop and a new start, while the request record does not.
 */
#include "serviceimpl.h"

#include "demodata.h"
#include "servicecrypto.h"
#include "servicetext.h"

#include <algorithm>
#include <stdexcept>
#include <sys/socket.h>

namespace quenholt::devserver {

namespace {

constexpr std::size_t saltLength = 16;
// 1 MiB (1,048,576 bytes), the limit that start() gives the HTTP library for request bodies.
constexpr std::size_t largestBody = 1 << 20;
// Leaves out l, o, I, O, 0 and 1, which are easily mistaken for one another when a password is
// read off a screen and typed; 56 characters remain.
constexpr std::string_view demoPasswordAlphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::size_t demoPasswordLength = 16;
constexpr std::chrono::minutes rateWindow{1};
// Pseudo-headers the HTTP library adds to every request; the client never sent them.
const std::vector<std::string> addedHeaders{"remote_addr", "remote_port", "local_addr", "local_port"};

SeenRequest seenRequest(const httplib::Request& request, const std::string& path)
{
    SeenRequest seen{request.method, path, {}, request.body};
    for (const auto& [name, value] : request.headers) {
        std::string key = asciiLower(name);
        if (std::find(addedHeaders.begin(), addedHeaders.end(), key) != addedHeaders.end())
            continue;
        // A header sent more than once becomes one entry: "X-Tag: a" and "x-tag: b" are kept as
        // "x-tag" with the value "a, b". When the key is already there, `it` points to the earlier
        // entry, so nothing is overwritten.
        auto [it, added] = seen.headers.emplace(std::move(key), value);
        if (!added)
            it->second += ", " + value;
    }
    return seen;
}

// Throws on a fault that can't be applied. breakBody() and breakBodyNth() call this before they
// touch the rules, so a refused fault leaves the earlier ones in place.
void checkBodyFault(bool releasePath, const std::string& path, const BodyFault& fault)
{
    if (!releasePath)
        throw std::invalid_argument("Only the bodies of release files can be broken, not that of " + path);
    if (fault.at < 0)
        throw std::invalid_argument("A body fault happens at an offset of 0 or more");
    if (fault.kind == BodyFault::Kind::trickle && fault.pieceSize == 0)
        throw std::invalid_argument("A trickle needs pieces of at least one byte");
}

} // namespace

std::string routePath(const std::string& requestPath)
{
    // Drops a single leading slash, so "/news" and "news" name the same path. Requests and the
    // control methods both go through here; a rule stored under the other form would never match.
    return requestPath.starts_with('/') ? requestPath.substr(1) : requestPath;
}

DevServer::Impl::Impl(Options o)
    : options(std::move(o))
    , gameDataDocument(devserver::gameDataDocument())
    , book(AccountRules{options.accessTokenLifetime, options.refreshTokenLifetime, options.gameSessionLifetime,
                        options.wrongPasswordsBeforeLock, options.accountLockTime})
    , inviteRequired(options.inviteRequired)
{
    // A record of a random token that is kept nowhere else, with the same salt length and
    // iteration count as a real account's.
    decoy = passwordRecord(randomToken());
}

PasswordRecord DevServer::Impl::passwordRecord(std::string_view password) const
{
    PasswordRecord record;
    record.salt = randomBytes(saltLength);
    // Zero or a negative setting still gives one round. The count is stored beside the salt
    // because the same hash can't be computed again without it.
    record.iterations = std::max(options.pbkdf2Iterations, 1);
    record.hash = passwordHash(password, record.salt, record.iterations);
    return record;
}

void DevServer::Impl::addAccount(const std::string& email, const std::string& password)
{
    PasswordRecord record = passwordRecord(password); // slow on purpose: outside the lock
    std::lock_guard lock(mutex);
    if (!book.add(email, std::move(record)))
        throw std::invalid_argument("An account with that email already exists");
}

void DevServer::Impl::makeDemoAccount()
{
    DemoAccount account{std::string(demoEmail), randomCode(demoPasswordLength, demoPasswordAlphabet)};
    // addAccount() locks the mutex itself, so this method may lock only after it returns. It
    // throws if the email is taken, so past this line the account exists and find() has something
    // to return.
    addAccount(account.email, account.password);
    std::lock_guard lock(mutex);
    Account* stored = book.find(account.email);
    stored->characters = demoCharacters();
    stored->friends = demoFriends();
    demo = std::move(account);
}

void DevServer::Impl::handle(const httplib::Request& request, httplib::Response& response)
{
    const std::string path = routePath(request.path);
    std::optional<CannedAnswer> cannedAnswer;
    std::optional<BodyFault> nthFault;
    bool overLimit = false;
    {
        // Recording, counting and the limit check happen under one lock, so parallel requests for
        // a path each get their own number. The lock ends before any answer is made, because the
        // waits below take the mutex themselves.
        std::lock_guard lock(mutex);
        if (options.recordRequests) {
            seen.push_back(seenRequest(request, path));
            arrived.notify_all();
        }
        cannedAnswer = takeCannedAnswer(path);
        nthFault = countBodyFault(path); // every request counts, even one a canned answer wins
        // Requests with a canned answer don't use up the address's allowance.
        if (!cannedAnswer && !isUnlimited(path))
            overLimit = isOverLimit(request.remote_addr, now());
    }

    if (cannedAnswer) {
        if (cannedAnswer->delay.count() > 0)
            waitUnlessStopped(cannedAnswer->delay);
        // The delay runs first and the hold after it, so a held path answers at its release or at
        // the end of the delay, whichever is later.
        waitWhileHeld(path);
        response.status = cannedAnswer->status;
        if (cannedAnswer->contentType.empty())
            response.body = cannedAnswer->body;
        else
            response.set_content(cannedAnswer->body, cannedAnswer->contentType.c_str());
        return;
    }
    if (overLimit) {
        response.status = 429;
        return;
    }
    if (serveRelease(request, path, response, nthFault))
        return;
    // The request takes effect before the hold: whatever route() changes has already happened
    // while the client still waits for its answer.
    const Reply reply = route(request, path);
    waitWhileHeld(path);
    response.status = reply.status;
    if (!reply.contentType.empty()) // else no body and no Content-Type
        response.set_content(reply.body, reply.contentType.c_str());
}

// Picks the scripted answer for this request and uses it up. The caller must hold the mutex. A
// rule for the nth request beats a standing one and doesn't consume it: with answer() for 2 times
// and answerNth() for request 2, requests 1 and 3 get the standing answer and request 2 the other.
std::optional<CannedAnswer> DevServer::Impl::takeCannedAnswer(const std::string& path)
{
    std::optional<CannedAnswer> chosen;
    for (CannedRule& rule : canned) {
        // The loop doesn't stop at a match, and the increment stands before the test of `chosen`,
        // so every nth rule for the path counts this request. If two rules name the same request,
        // the earlier one wins and both are spent.
        if (rule.path == path && rule.nth > 0 && ++rule.counted == rule.nth && !chosen)
            chosen = rule.answer;
    }
    if (!chosen) {
        for (CannedRule& rule : canned) {
            if (rule.path == path && rule.nth == 0 && rule.remaining != 0) {
                chosen = rule.answer;
                // A negative count never runs out, so only positive ones go down.
                if (rule.remaining > 0)
                    --rule.remaining;
                break;
            }
        }
    }
    // `remaining` means nothing for an nth rule, where it is 0 from the start; testing it alone
    // would erase such rules before their turn.
    std::erase_if(canned,
                  [](const CannedRule& rule) { return rule.nth > 0 ? rule.counted >= rule.nth : rule.remaining == 0; });
    return chosen;
}

// Counts the request for the nth body faults in the same way as takeCannedAnswer(), with the mutex
// held by the caller. Standing faults are left for takeBodyFault().
std::optional<BodyFault> DevServer::Impl::countBodyFault(const std::string& path)
{
    std::optional<BodyFault> chosen;
    for (BodyFaultRule& rule : bodyFaults) {
        if (rule.path == path && rule.nth > 0 && ++rule.counted == rule.nth && !chosen)
            chosen = rule.fault;
    }
    std::erase_if(bodyFaults, [](const BodyFaultRule& rule) { return rule.nth > 0 && rule.counted >= rule.nth; });
    return chosen;
}

// Uses up one turn of a standing fault. It takes no lock itself, so the caller must hold the
// mutex.
std::optional<BodyFault> DevServer::Impl::takeBodyFault(const std::string& path)
{
    const auto rule = std::find_if(bodyFaults.begin(), bodyFaults.end(), [&](const BodyFaultRule& r) {
        return r.path == path && r.nth == 0 && r.remaining != 0;
    });
    if (rule == bodyFaults.end())
        return std::nullopt;
    // Copied first, since erasing the rule below would leave the iterator dangling. With 2 turns
    // left the rule stays with 1; the next call brings it to 0 and removes it.
    const BodyFault fault = rule->fault;
    if (rule->remaining > 0 && --rule->remaining == 0)
        bodyFaults.erase(rule);
    return fault;
}

bool DevServer::Impl::waitUnlessStopped(std::chrono::milliseconds time)
{
    std::unique_lock lock(mutex);
    // True when the whole time has passed, false when stop() cut it short. A releaseAnswers() call
    // wakes this wait too, but the predicate sends it back to sleep for the rest.
    return !stopping.wait_for(lock, time, [this] { return stopped; });
}

void DevServer::Impl::waitWhileHeld(const std::string& path)
{
    std::unique_lock lock(mutex);
    // There is no timeout: only releaseAnswers() for this path or stop() ends the wait.
    stopping.wait(lock, [&] { return stopped || !heldPaths.contains(path); });
}

// One counter per address over fixed one-minute windows: cheap, and close enough for a limit
// that only has to stop floods.
bool DevServer::Impl::isOverLimit(const std::string& address, ServiceTime at)
{
    if (options.requestsPerAddressPerMinute <= 0)
        return false;
    // Finished windows are swept out only when more than 4096 addresses have piled up, which
    // bounds the cost of ordinary requests.
    if (rates.size() > 4096)
        std::erase_if(rates, [at](const auto& entry) { return at - entry.second.start >= rateWindow; });
    RateWindow& rate = rates[address];
    if (rate.count == 0 || at - rate.start >= rateWindow)
        rate = RateWindow{at, 0};
    // With a limit of 3, the fourth request in a window makes the count 4 and is refused. Refused
    // requests count as well but don't move the window's start, so a client that keeps trying is
    // let in again once the minute is over.
    return ++rate.count > options.requestsPerAddressPerMinute;
}

DevServer::DevServer(Options options)
    : m_impl(std::make_unique<Impl>(std::move(options)))
{
}

DevServer::~DevServer()
{
    stop();
}

int DevServer::start()
{
    Impl& d = *m_impl;
    if (d.server)
        return d.port;
    // The demo account survives stop(), so a restart keeps it and its password.
    if (d.options.demo && !demoAccount())
        d.makeDemoAccount();

    auto server = std::make_unique<httplib::Server>();
    // The reference to the Impl stays valid for every handler, because the destructor calls
    // stop(), which joins the listener before the Impl goes away.
    const auto handler = [&d](const httplib::Request& request, httplib::Response& response) {
        d.handle(request, response);
    };
    const std::string everything = ".*";
    server->Get(everything, handler)
        .Post(everything, handler)
        .Put(everything, handler)
        .Patch(everything, handler)
        .Delete(everything, handler)
        .Options(everything, handler);
    server->set_payload_max_length(largestBody);
    // An idle kept-alive connection holds stop() for the whole keep-alive time: without one, one
    // request per connection.
    // Answers go out as they are written: with Nagle's algorithm, an answer written in two pieces on a
    // kept connection waits for the client's delayed acknowledgement (40 ms) before its second piece.
    server->set_tcp_nodelay(true);
    if (d.options.keepAlive.count() > 0) {
        server->set_keep_alive_timeout(time_t(d.options.keepAlive.count()));
        server->set_keep_alive_max_count(1000);
    } else {
        server->set_keep_alive_max_count(1);
    }
    // The library's default also sets SO_REUSEPORT, which would let a second service share the
    // port unnoticed; SO_REUSEADDR alone still allows a quick restart on the same port.
    server->set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_exception_handler([](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
        // Whatever a handler throws reaches the client as this fixed answer, without the
        // exception's own text.
        response.status = 500;
        response.set_content(Json{{"code", "internal_error"}}.dump(), "application/json");
    });

    // Port 0 lets the system choose a free port, and the bind call returns which one. Failure
    // gives -1 in both cases; the throw below comes before any member is set, so start() can be
    // called again.
    const int port = d.options.port == 0                                    ? server->bind_to_any_port(d.options.host)
                     : server->bind_to_port(d.options.host, d.options.port) ? d.options.port
                                                                            : -1;
    if (port <= 0)
        throw std::runtime_error("Can't listen on " + d.options.host + " port " + std::to_string(d.options.port));

    {
        std::lock_guard lock(d.mutex);
        // After an earlier stop() the flag is still set, and delays and holds would end at once.
        // It has to be cleared before the listener can accept a request.
        d.stopped = false;
        d.seen.clear();
    }
    d.listenerDone = false;
    // The thread keeps a raw pointer because the unique_ptr is moved into the Impl below, which
    // leaves the server itself where it is. listenerDone is set however listening ends, so the
    // loop below can't spin forever after a failure.
    d.listener = std::thread([&d, raw = server.get()] {
        raw->listen_after_bind();
        d.listenerDone = true;
    });
    // stop() only takes effect once the server runs: wait for that (a matter of microseconds).
    while (!server->is_running() && !d.listenerDone)
        std::this_thread::yield();
    d.server = std::move(server);
    d.port = port;
    if (d.listenerDone) {
        // Joins the ended thread and drops the server, so that a later start() doesn't take it for
        // a running one.
        stop();
        throw std::runtime_error("The service stopped as it started");
    }
    return port;
}

void DevServer::stop()
{
    Impl& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        // The flag comes first: handlers in a delay or a hold must return, or the join below would
        // wait for them. Setting it under the mutex means no waiter can miss it between its check
        // and its sleep. A second call finds no server and no thread and does nothing more.
        d.stopped = true;
    }
    d.stopping.notify_all();
    if (d.server)
        d.server->stop();
    if (d.listener.joinable())
        d.listener.join();
    d.server.reset();
}

int DevServer::port() const
{
    return m_impl->port;
}

std::string DevServer::baseUrl() const
{
    // Uses the port that was really bound, so with port 0 in the options the address is right only
    // after start().
    return "http://" + m_impl->options.host + ":" + std::to_string(m_impl->port) + "/";
}

void DevServer::createAccount(const std::string& email, const std::string& password)
{
    m_impl->addAccount(email, password);
}

void DevServer::createInvite(const std::string& code, int usesLeft)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->book.addInvite(code, usesLeft);
}

void DevServer::setInviteRequired(bool required)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->inviteRequired = required;
}

std::optional<DemoAccount> DevServer::demoAccount() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->demo;
}

std::vector<StoredAccount> DevServer::storedAccounts() const
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<StoredAccount> stored;
    for (const Account& account : m_impl->book.accounts())
        stored.push_back({account.email, account.password.salt, account.password.hash, account.password.iterations});
    return stored;
}

void DevServer::advanceClock(std::chrono::seconds by)
{
    std::lock_guard lock(m_impl->mutex);
    // Successive calls add up: 60 and then 30 seconds put the clock 90 seconds ahead.
    m_impl->clockOffset += by;
}

bool DevServer::isRefreshTokenValid(const std::string& refreshToken) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->book.isRefreshTokenValid(refreshToken, m_impl->now());
}

std::vector<std::string> DevServer::validRefreshTokens(const std::string& email) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->book.validRefreshTokens(email, m_impl->now());
}

bool DevServer::isGameSessionValid(const std::string& gameSession) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->book.isGameSessionValid(gameSession, m_impl->now());
}

void DevServer::answer(const std::string& path, CannedAnswer answer, int times)
{
    const std::string key = routePath(path);
    std::lock_guard lock(m_impl->mutex);
    // A new answer for the next requests replaces the earlier one for that path.
    std::erase_if(m_impl->canned, [&](const CannedRule& rule) { return rule.path == key && rule.nth == 0; });
    // Zero times only removes the earlier answer, and a negative number lasts until it is replaced
    // or cleared. Rules from answerNth() are untouched either way.
    if (times != 0)
        m_impl->canned.push_back(CannedRule{key, std::move(answer), times < 0 ? -1 : times, 0, 0});
}

void DevServer::answerNth(const std::string& path, int n, CannedAnswer answer)
{
    // An nth of 0 marks a standing rule, so it can't be accepted here.
    if (n < 1)
        throw std::invalid_argument("answerNth counts requests from 1");
    std::lock_guard lock(m_impl->mutex);
    // Counting starts with this call, not with the service: n = 1 is the next request for the
    // path.
    m_impl->canned.push_back(CannedRule{routePath(path), std::move(answer), 0, n, 0});
}

void DevServer::breakBody(const std::string& path, BodyFault fault, int times)
{
    const std::string key = routePath(path);
    checkBodyFault(m_impl->isReleasePath(key), key, fault);
    std::lock_guard lock(m_impl->mutex);
    // A new fault for the next requests replaces the earlier one for that path.
    std::erase_if(m_impl->bodyFaults, [&](const BodyFaultRule& rule) { return rule.path == key && rule.nth == 0; });
    if (times != 0)
        m_impl->bodyFaults.push_back(BodyFaultRule{key, fault, times < 0 ? -1 : times, 0, 0});
}

void DevServer::breakBodyNth(const std::string& path, int n, BodyFault fault)
{
    if (n < 1)
        throw std::invalid_argument("breakBodyNth counts requests from 1");
    const std::string key = routePath(path);
    checkBodyFault(m_impl->isReleasePath(key), key, fault);
    std::lock_guard lock(m_impl->mutex);
    m_impl->bodyFaults.push_back(BodyFaultRule{key, fault, 0, n, 0});
}

void DevServer::holdAnswers(const std::string& path)
{
    std::lock_guard lock(m_impl->mutex);
    // Requests for the path are still recorded and processed. However often a path is held, one
    // releaseAnswers() frees it.
    m_impl->heldPaths.insert(routePath(path));
}

void DevServer::releaseAnswers(const std::string& path)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->heldPaths.erase(routePath(path));
    }
    // Wakes every waiter, since they may be waiting for different paths; each checks its own and
    // sleeps on if that is still held.
    m_impl->stopping.notify_all();
}

void DevServer::clearAnswers()
{
    std::lock_guard lock(m_impl->mutex);
    // Held paths are not part of this and stay held.
    m_impl->canned.clear();
    m_impl->bodyFaults.clear();
}

std::vector<SeenRequest> DevServer::seen() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->seen;
}

std::vector<SeenRequest> DevServer::seen(const std::string& path) const
{
    const std::string key = routePath(path);
    std::lock_guard lock(m_impl->mutex);
    std::vector<SeenRequest> matching;
    for (const SeenRequest& request : m_impl->seen) {
        if (request.path == key)
            matching.push_back(request);
    }
    return matching;
}

void DevServer::clearSeen()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->seen.clear();
}

bool DevServer::waitForSeen(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const
{
    const std::string key = routePath(path);
    std::unique_lock lock(m_impl->mutex);
    // Counts everything recorded since start() or clearSeen(), so requests that came before the
    // call count too and may end the wait at once. False means the timeout passed first, which is
    // also the outcome for any count above 0 when recording is off and nothing was recorded. A
    // request is recorded before it is answered, so its answer may still be on the way.
    return m_impl->arrived.wait_for(lock, timeout, [&] {
        return std::size_t(std::count_if(m_impl->seen.begin(), m_impl->seen.end(),
                                         [&](const SeenRequest& request) { return request.path == key; })) >= count;
    });
}

} // namespace quenholt::devserver
