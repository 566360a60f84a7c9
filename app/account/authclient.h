#pragma once

#include "account/authfailure.h"
#include "account/gamedata.h"
#include "account/records.h"
#include "account/securetokens.h"
#include "account/sharedoutcome.h"
#include "common/failure.h"
#include "common/http.h"
#include "common/json.h"
#include "common/timer.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quenholt {

// The launcher's client of the game's account service: the session (sign-in, registration, resuming
// from the stored refresh token, the access token on demand, logging out) and the account's data.
// Every request goes through the one HTTP client it is given, which must outlive it.
//
// The service rotates refresh tokens, so the session is refreshed by one request at a time: every
// caller that needs a refresh while one runs waits for that one's outcome. A log-out is final: an
// answer still on its way when it starts is never written back, and the refresh token it brings is
// revoked at once.
class AuthClient {
public:
    // Limit on the whole of each friends and world request.
    static constexpr std::chrono::milliseconds defaultDisplayLimit{10'000};

    AuthClient(QUrl apiUrl, std::shared_ptr<SecureTokens> tokens, QNetworkAccessManager* http,
               Clock clock = systemClock(), std::chrono::milliseconds displayLimit = defaultDisplayLimit);
    ~AuthClient();
    AuthClient(const AuthClient&) = delete;
    AuthClient& operator=(const AuthClient&) = delete;

    // Limit on the wait for each answer of the service and for each gap in its body (by default
    // defaultTransferLimit); a request that runs into it fails as if the service could not be reached.
    void setTransferLimit(std::chrono::milliseconds limit) { m_transferLimit = limit; }

    // Session. Refusals fail with AuthException; a success answer of the wrong shape with MalformedAnswer.
    QCoro::Task<void> logIn(QString email, QString password);
    // ("register" is a C++ keyword.) Checks the email and password here before any request.
    QCoro::Task<void> register_(QString email, QString password, QString inviteCode);
    // Yes when the stored refresh token was exchanged for fresh tokens; no when there is none, the
    // service declared it invalid (the stored token is then deleted) or the player logged out
    // meanwhile. Joins a refresh already running.
    QCoro::Task<bool> resume();
    // A valid access token, refreshed first when needed; AuthException(sessionExpired) without a session.
    QCoro::Task<QString> currentToken();
    // Ends the session; fails only when neither the service nor the keychain could be told.
    QCoro::Task<void> logOut();

    // Account data. Each gives nothing on an ordinary failure; a success answer of the wrong shape
    // fails with MalformedAnswer (friends skips odd entries instead).
    QCoro::Task<std::optional<std::vector<Friend>>> friends();
    QCoro::Task<std::optional<std::vector<AccountCharacter>>> characters();
    QCoro::Task<std::optional<QString>> email();
    QCoro::Task<std::optional<MyInvite>> myInvite();
    // Yes when in doubt.
    QCoro::Task<bool> inviteRequired();
    QCoro::Task<std::optional<WorldStatus>> world();
    // The game session token for starting the game; fails with AuthException.
    QCoro::Task<QString> gameSession();
    QCoro::Task<std::optional<GameData>> gameData();

private:
    // What outlives the client for the coroutines still running when it goes: whether it still
    // exists, and which session is current (every log-out starts a new one).
    struct Life {
        bool alive = true;
        std::uint64_t session = 0;
    };
    struct TokenAnswer {
        QString accessToken;
        QString refreshToken;
        std::int64_t lifetime = 0; // seconds
    };

    QCoro::Task<void> start(QString path, Json body);
    QCoro::Task<HttpResponse> post(QString path, Json body);
    // The tokens of a success answer; the refusal's AuthException, or MalformedAnswer.
    static TokenAnswer tokensOf(const HttpResponse& response);
    QCoro::Task<void> keep(TokenAnswer answer);
    // The one refresh of the session behind resume().
    QCoro::Task<bool> refresh();
    // Ends at the service the session of a refresh token that nobody holds any more; failures are
    // ignored (the token then expires at the service in its own time).
    // Yes when the service was reached.
    QCoro::Task<bool> revoke(QString refreshToken);
    static AuthFailure failureOf(const HttpResponse& response);
    QCoro::Task<HttpResponse> askForGameSession();
    // GET for the display helpers: the decoded body of a 200 answer (of any answer with anyStatus);
    // nothing when the request fails, the status is another or the body is not JSON.
    QCoro::Task<std::optional<Json>> fetchJson(QString path, HttpHeaders headers = {}, HttpLimits limits = {},
                                               bool anyStatus = false);

    QUrl address(const QString& path) const;
    HttpHeaders heldBearer() const;
    static HttpHeaders bearer(const QString& token);

    QUrl m_apiUrl;
    std::shared_ptr<SecureTokens> m_tokens;
    QNetworkAccessManager* m_http;
    Clock m_clock;
    std::chrono::milliseconds m_displayLimit;
    std::chrono::milliseconds m_transferLimit = defaultTransferLimit;
    std::optional<QString> m_accessToken;
    std::optional<QDateTime> m_accessExpiry;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
    std::shared_ptr<SharedOutcome<bool>> m_refresh; // the refresh running, or the last one
};

} // namespace quenholt
