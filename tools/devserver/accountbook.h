#pragma once

// The accounts, invite codes and sessions of the development service, with the rules that guard
// them (locking after wrong passwords, token lifetimes, rotation of refresh tokens). It knows
// nothing of HTTP; the service turns requests into calls here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quenholt::devserver {

using ServiceClock = std::chrono::steady_clock;
using ServiceTime = ServiceClock::time_point;

// A password as the service keeps it: never the password itself.
struct PasswordRecord {
    std::string salt;
    std::string hash; // PBKDF2-HMAC-SHA256 of the password with the salt
    int iterations = 1;
};

struct CharacterRecord {
    std::string name;
    bool isOnline = false;
    std::string professionId;
    std::int64_t professionXp = 0;
};

struct FriendRecord {
    std::string name;
    bool isOnline = false;
    std::string professionId;
};

struct Account {
    std::string email; // as registered (trimmed); looked up case-insensitively
    PasswordRecord password;
    std::string inviteCode; // the account's own code for inviting others
    int wrongPasswords = 0; // in a row
    std::optional<ServiceTime> lockedUntil;
    std::vector<CharacterRecord> characters;
    std::vector<FriendRecord> friends;
};

struct AccountRules {
    std::chrono::seconds accessTokenLifetime{900};
    std::chrono::seconds refreshTokenLifetime{std::chrono::hours(24 * 30)};
    std::chrono::seconds gameSessionLifetime{300};
    int wrongPasswordsBeforeLock = 5;
    std::chrono::seconds accountLockTime{300};
};

struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
};

enum class LoginOutcome { signedIn, invalidCredentials, tooManyAttempts };

// Not thread-safe: the service guards it with its one lock.
class AccountBook {
public:
    static constexpr int usesOfNewInvite = 3;

    explicit AccountBook(AccountRules rules);

    // The spelling-independent key of an email address: trimmed, ASCII letters in lower case.
    static std::string emailKey(std::string_view email);
    // The key of an invite code: trimmed, ASCII letters in upper case.
    static std::string inviteKey(std::string_view code);

    const Account* find(std::string_view email) const;
    Account* find(std::string_view email);
    // Adds an account with an invite code of its own; false (and nothing added) when the email is taken.
    bool add(std::string_view email, PasswordRecord password);
    std::vector<Account> accounts() const;

    // Whether sign-ins to that account are refused for now.
    bool isLocked(std::string_view email, ServiceTime now);
    // Counts a sign-in whose password was checked (outside the service's lock, it is slow on purpose).
    LoginOutcome finishLogin(std::string_view email, bool passwordMatches, ServiceTime now);

    void addInvite(std::string_view code, int usesLeft);
    // The code exists and has uses left.
    bool isInviteUsable(std::string_view code) const;
    void useInvite(std::string_view code);
    std::optional<int> inviteUsesLeft(std::string_view code) const;

    IssuedTokens openSession(std::string_view email, ServiceTime now);
    // New tokens for a valid refresh token, which stops working (rotation).
    std::optional<IssuedTokens> refresh(const std::string& refreshToken, ServiceTime now);
    // Ends the session of the refresh token, with every access token it handed out.
    void logOut(const std::string& refreshToken);
    // The account whose valid access token this is.
    const Account* bearer(const std::string& accessToken, ServiceTime now) const;
    // A game session token for the holder of a valid access token and the same account's valid
    // refresh token.
    std::optional<std::string> openGameSession(const std::string& accessToken, const std::string& refreshToken,
                                               ServiceTime now);

    bool isRefreshTokenValid(const std::string& refreshToken, ServiceTime now) const;
    std::vector<std::string> validRefreshTokens(std::string_view email, ServiceTime now) const;
    bool isGameSessionValid(const std::string& gameSession, ServiceTime now) const;
    // The account a valid game session token was handed out for (what the game asks when it starts).
    const Account* gameSessionHolder(const std::string& gameSession, ServiceTime now) const;
    // Accounts with a game session that has not expired.
    int accountsInGame(ServiceTime now) const;

private:
    struct Session {
        std::string accountKey;
        std::string refreshToken;
        ServiceTime refreshExpiry;
    };
    struct AccessGrant {
        std::uint64_t session = 0;
        ServiceTime expiry;
    };
    struct GameSession {
        std::string accountKey;
        ServiceTime expiry;
    };

    const Session* liveSession(const std::string& refreshToken, ServiceTime now) const;
    std::string issueAccessToken(std::uint64_t session, ServiceTime now);
    void forgetExpired(ServiceTime now);

    AccountRules m_rules;
    std::map<std::string, Account> m_accounts; // by emailKey
    std::map<std::string, int> m_invites;      // uses left, by inviteKey
    std::unordered_map<std::uint64_t, Session> m_sessions;
    std::unordered_map<std::string, std::uint64_t> m_sessionOfRefreshToken;
    std::unordered_map<std::string, AccessGrant> m_accessTokens;
    std::unordered_map<std::string, GameSession> m_gameSessions;
    std::uint64_t m_nextSession = 1;
    std::size_t m_issuedSinceSweep = 0;
};

} // namespace quenholt::devserver
