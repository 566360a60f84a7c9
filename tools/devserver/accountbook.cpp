/*
 * Chains lookups through several maps that refer to each other by key: an access token or a
 * refresh token leads to a session number, the session to an account key, and the key to the
 * account. Game session tokens skip the session and hold the account key directly. The caller
 * passes the time in, and an entry counts as expired from the exact moment of its expiry. Calls
 * that issue tokens first give forgetExpired a chance to sweep, while the const lookups test
 * expiry themselves and leave stale entries in place.
 */
#include "accountbook.h"

#include "servicecrypto.h"
#include "servicetext.h"

#include <algorithm>
#include <set>

namespace quenholt::devserver {

namespace {

constexpr std::string_view inviteAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"; // no 0/O, 1/I
constexpr std::size_t inviteLength = 8;
// Expired tokens are swept out after this many new ones, so that lookups stay cheap.
constexpr std::size_t sweepEvery = 256;

} // namespace

AccountBook::AccountBook(AccountRules rules)
    : m_rules(rules)
{
}

std::string AccountBook::emailKey(std::string_view email)
{
    return asciiLower(trimmed(email));
}

std::string AccountBook::inviteKey(std::string_view code)
{
    return asciiUpper(trimmed(code));
}

// The pointer leads into m_accounts, a std::map from which nothing is ever erased, so later
// additions leave it valid.
const Account* AccountBook::find(std::string_view email) const
{
    const auto it = m_accounts.find(emailKey(email));
    return it == m_accounts.end() ? nullptr : &it->second;
}

Account* AccountBook::find(std::string_view email)
{
    const auto it = m_accounts.find(emailKey(email));
    return it == m_accounts.end() ? nullptr : &it->second;
}

// An email that is empty after trimming is refused just like a taken one.
bool AccountBook::add(std::string_view email, PasswordRecord password)
{
    const std::string key = emailKey(email);
    if (key.empty() || m_accounts.contains(key))
        return false;
    std::string code;
    do {
        code = randomCode(inviteLength, inviteAlphabet);
    } while (m_invites.contains(code));
    // The code goes in without inviteKey because the alphabet has only capitals and digits, so it
    // already equals its key. A lower-case letter in the alphabet would make such codes impossible
    // to find.
    m_invites.emplace(code, usesOfNewInvite);

    Account account;
    account.email = trimmed(email);
    account.password = std::move(password);
    account.inviteCode = code;
    m_accounts.emplace(key, std::move(account));
    return true;
}

std::vector<Account> AccountBook::accounts() const
{
    std::vector<Account> all;
    all.reserve(m_accounts.size());
    for (const auto& [key, account] : m_accounts)
        all.push_back(account);
    return all;
}

// Not const because it clears a lock that has run out; the first call at or after lockedUntil does
// so.
bool AccountBook::isLocked(std::string_view email, ServiceTime now)
{
    Account* account = find(email);
    if (!account || !account->lockedUntil)
        return false;
    if (now < *account->lockedUntil)
        return true;
    account->lockedUntil.reset();
    return false;
}

LoginOutcome AccountBook::finishLogin(std::string_view email, bool passwordMatches, ServiceTime now)
{
    Account* account = find(email);
    if (!account)
        return LoginOutcome::invalidCredentials;
    // The lock is tested before the password result, so even the right password is refused while
    // it lasts, and attempts made during it are not counted.
    if (isLocked(email, now))
        return LoginOutcome::tooManyAttempts;
    if (passwordMatches) {
        account->wrongPasswords = 0;
        return LoginOutcome::signedIn;
    }
    // With the default limit of 5, the fifth wrong password in a row sets the lock but still
    // returns invalidCredentials; the next attempt is the first to get tooManyAttempts. Resetting
    // the count gives the account five fresh tries once the lock ends.
    if (++account->wrongPasswords >= m_rules.wrongPasswordsBeforeLock) {
        account->wrongPasswords = 0;
        account->lockedUntil = now + m_rules.accountLockTime;
    }
    return LoginOutcome::invalidCredentials;
}

// Replaces the count of a code that already exists. A negative count is stored as 0, which keeps
// the code known but unusable: inviteUsesLeft then gives 0, not nullopt.
void AccountBook::addInvite(std::string_view code, int usesLeft)
{
    const std::string key = inviteKey(code);
    if (!key.empty())
        m_invites[key] = std::max(usesLeft, 0);
}

bool AccountBook::isInviteUsable(std::string_view code) const
{
    const auto it = m_invites.find(inviteKey(code));
    return it != m_invites.end() && it->second > 0;
}

// An unknown or used-up code is silently ignored, so the count never drops below 0.
void AccountBook::useInvite(std::string_view code)
{
    const auto it = m_invites.find(inviteKey(code));
    if (it != m_invites.end() && it->second > 0)
        --it->second;
}

std::optional<int> AccountBook::inviteUsesLeft(std::string_view code) const
{
    const auto it = m_invites.find(inviteKey(code));
    if (it == m_invites.end())
        return std::nullopt;
    return it->second;
}

IssuedTokens AccountBook::openSession(std::string_view email, ServiceTime now)
{
    forgetExpired(now);
    const std::uint64_t id = m_nextSession++;
    Session session{emailKey(email), randomToken(), now + m_rules.refreshTokenLifetime};
    m_sessionOfRefreshToken.emplace(session.refreshToken, id);
    // The tokens are copied out before the session is moved into the map. The access token may
    // name a session not stored yet, because issueAccessToken doesn't sweep; a sweep at this point
    // would drop it.
    IssuedTokens tokens{issueAccessToken(id, now), session.refreshToken};
    m_sessions.emplace(id, std::move(session));
    return tokens;
}

std::optional<IssuedTokens> AccountBook::refresh(const std::string& refreshToken, ServiceTime now)
{
    // Checking first makes the at() calls below sure to succeed: the sweep uses the same `now` and
    // the same expiry test, so it can't remove a session that has just passed.
    if (!liveSession(refreshToken, now))
        return std::nullopt;
    forgetExpired(now);
    const std::uint64_t id = m_sessionOfRefreshToken.at(refreshToken);
    Session& session = m_sessions.at(id);
    // The session keeps its number and only its refresh token changes, so access tokens issued
    // earlier stay tied to it and run until their own expiry.
    m_sessionOfRefreshToken.erase(refreshToken);
    session.refreshToken = randomToken();
    session.refreshExpiry = now + m_rules.refreshTokenLifetime;
    m_sessionOfRefreshToken.emplace(session.refreshToken, id);
    return IssuedTokens{issueAccessToken(id, now), session.refreshToken};
}

void AccountBook::logOut(const std::string& refreshToken)
{
    const auto it = m_sessionOfRefreshToken.find(refreshToken);
    if (it == m_sessionOfRefreshToken.end())
        return;
    const std::uint64_t id = it->second;
    m_sessionOfRefreshToken.erase(it);
    m_sessions.erase(id);
    // Grants are keyed by token, so finding those of one session means going through them all.
    std::erase_if(m_accessTokens, [id](const auto& entry) { return entry.second.session == id; });
}

const Account* AccountBook::bearer(const std::string& accessToken, ServiceTime now) const
{
    const auto grant = m_accessTokens.find(accessToken);
    if (grant == m_accessTokens.end() || now >= grant->second.expiry)
        return nullptr;
    const auto session = m_sessions.find(grant->second.session);
    if (session == m_sessions.end())
        return nullptr;
    const auto account = m_accounts.find(session->second.accountKey);
    return account == m_accounts.end() ? nullptr : &account->second;
}

std::optional<std::string> AccountBook::openGameSession(const std::string& accessToken, const std::string& refreshToken,
                                                        ServiceTime now)
{
    const Account* caller = bearer(accessToken, now);
    const Session* session = liveSession(refreshToken, now);
    // Both tokens must lead to the same account, though not necessarily to the same session.
    if (!caller || !session || session->accountKey != emailKey(caller->email))
        return std::nullopt;
    std::string accountKey = session->accountKey;
    forgetExpired(now);
    std::string token = randomToken();
    m_gameSessions.emplace(token, GameSession{std::move(accountKey), now + m_rules.gameSessionLifetime});
    ++m_issuedSinceSweep;
    return token;
}

bool AccountBook::isRefreshTokenValid(const std::string& refreshToken, ServiceTime now) const
{
    return liveSession(refreshToken, now) != nullptr;
}

std::vector<std::string> AccountBook::validRefreshTokens(std::string_view email, ServiceTime now) const
{
    const std::string key = emailKey(email);
    std::vector<std::string> tokens;
    for (const auto& [id, session] : m_sessions)
        if (session.accountKey == key && now < session.refreshExpiry)
            tokens.push_back(session.refreshToken);
    return tokens;
}

bool AccountBook::isGameSessionValid(const std::string& gameSession, ServiceTime now) const
{
    const auto it = m_gameSessions.find(gameSession);
    return it != m_gameSessions.end() && now < it->second.expiry;
}

const Account* AccountBook::gameSessionHolder(const std::string& gameSession, ServiceTime now) const
{
    const auto it = m_gameSessions.find(gameSession);
    if (it == m_gameSessions.end() || now >= it->second.expiry)
        return nullptr;
    const auto account = m_accounts.find(it->second.accountKey);
    return account == m_accounts.end() ? nullptr : &account->second;
}

int AccountBook::accountsInGame(ServiceTime now) const
{
    // A set of account keys, so an account with two live game sessions counts once. The views
    // point into m_gameSessions, which doesn't change during the call.
    std::set<std::string_view> inGame;
    for (const auto& [token, session] : m_gameSessions) {
        if (now < session.expiry)
            inGame.insert(session.accountKey);
    }
    return int(inGame.size());
}

const AccountBook::Session* AccountBook::liveSession(const std::string& refreshToken, ServiceTime now) const
{
    const auto it = m_sessionOfRefreshToken.find(refreshToken);
    if (it == m_sessionOfRefreshToken.end())
        return nullptr;
    const auto session = m_sessions.find(it->second);
    if (session == m_sessions.end() || now >= session->second.refreshExpiry)
        return nullptr;
    return &session->second;
}

std::string AccountBook::issueAccessToken(std::uint64_t session, ServiceTime now)
{
    std::string token = randomToken();
    m_accessTokens.emplace(token, AccessGrant{session, now + m_rules.accessTokenLifetime});
    ++m_issuedSinceSweep;
    return token;
}

void AccountBook::forgetExpired(ServiceTime now)
{
    // The counter goes up after this check, so with 256 tokens issued since the last sweep, the
    // next issuing call sweeps and then counts its own token as 1.
    if (m_issuedSinceSweep < sweepEvery)
        return;
    m_issuedSinceSweep = 0;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (now >= it->second.refreshExpiry) {
            m_sessionOfRefreshToken.erase(it->second.refreshToken);
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    // Sessions go first, so that this pass also drops unexpired access tokens whose session was
    // just removed.
    std::erase_if(m_accessTokens, [&](const auto& entry) {
        return now >= entry.second.expiry || !m_sessions.contains(entry.second.session);
    });
    std::erase_if(m_gameSessions, [now](const auto& entry) { return now >= entry.second.expiry; });
}

} // namespace quenholt::devserver
