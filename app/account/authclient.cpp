// The session half of the account client: tokens, sign-in, registration, refresh and logout.
#include "account/authclient.h"

#include "account/log.h"
#include "common/log.h"
#include "common/url.h"

#include <QRegularExpression>

namespace quenholt {

namespace {

const HttpHeaders jsonContent{{"Content-Type", "application/json"}};

std::optional<AuthFailure> failureOfCode(const std::string& code)
{
    static const std::pair<const char*, AuthFailure> codes[] = {
        {"invalid_credentials", AuthFailure::invalidCredentials},
        {"invalid_email", AuthFailure::invalidEmail},
        {"weak_password", AuthFailure::weakPassword},
        {"email_taken", AuthFailure::emailTaken},
        {"invalid_invite", AuthFailure::invalidInvite},
        {"too_many_attempts", AuthFailure::tooManyAttempts},
        {"invalid_token", AuthFailure::sessionExpired},
    };
    for (const auto& [text, failure] : codes)
        if (code == text)
            return failure;
    return std::nullopt;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

AuthClient::AuthClient(QUrl apiUrl, std::shared_ptr<SecureTokens> tokens, QNetworkAccessManager* http, Clock clock,
                       std::chrono::milliseconds displayLimit)
    : m_apiUrl(std::move(apiUrl))
    , m_tokens(std::move(tokens))
    , m_http(http)
    , m_clock(std::move(clock))
    , m_displayLimit(displayLimit)
{
}

AuthClient::~AuthClient()
{
    m_life->alive = false;
}

QUrl AuthClient::address(const QString& path) const
{
    return resolveAddress(m_apiUrl, path);
}

HttpHeaders AuthClient::bearer(const QString& token)
{
    return {{"Authorization", "Bearer " + token.toUtf8()}};
}

// Requests made with the held access token carry no Authorization header when none is held; they
// are only made after a successful sign-in or resume.
HttpHeaders AuthClient::heldBearer() const
{
    return m_accessToken ? bearer(*m_accessToken) : HttpHeaders{};
}

QCoro::Task<HttpResponse> AuthClient::post(QString path, Json body)
{
    try {
        co_return co_await httpPost(m_http, address(path), toJsonBytes(body), jsonContent,
                                    HttpLimits{.transfer = m_transferLimit});
    } catch (const NetworkError&) {
        throw AuthException(AuthFailure::unavailable);
    }
}

AuthFailure AuthClient::failureOf(const HttpResponse& response)
{
    const AuthFailure byStatus = response.status == 429 ? AuthFailure::slowDown : AuthFailure::unavailable;
    try {
        const Json body = parseJson(response.body);
        if (const auto code = stringIfPresent(body, "code"))
            return failureOfCode(*code).value_or(byStatus);
    } catch (const FormatError& caught) {
        logCaught(accountLog, "reading a refusal's body", caught);
    }
    return byStatus;
}

AuthClient::TokenAnswer AuthClient::tokensOf(const HttpResponse& response)
{
    if (response.status != 200)
        throw AuthException(failureOf(response));
    Json answer;
    try {
        answer = parseJson(response.body);
    } catch (const FormatError&) {
        throw MalformedAnswer("the token answer is not JSON");
    }
    requireObject(answer, "the token answer");
    // (Braced members are evaluated in order: the members are checked in this order.)
    return TokenAnswer{toQString(requireString(answer, "accessToken")),
                       toQString(requireString(answer, "refreshToken")), requireInteger(answer, "expiresInSeconds")};
}

QCoro::Task<void> AuthClient::keep(TokenAnswer answer)
{
    m_accessToken = answer.accessToken;
    // Drop the access token a minute before the service would.
    m_accessExpiry = m_clock().addSecs(answer.lifetime - 60);
    // Every sign-in and refresh replaces the stored refresh token.
    const auto tokens = m_tokens;
    auto writing = tokens->write(answer.refreshToken);
    co_await std::move(writing);
}

QCoro::Task<void> AuthClient::start(QString path, Json body)
{
    const auto life = m_life;
    const std::uint64_t session = life->session;
    // (Tasks made before the co_await: g++ 12 destroys temporaries inside one twice.)
    auto posting = post(path, std::move(body));
    HttpResponse response = co_await std::move(posting);
    TokenAnswer answer = tokensOf(response);
    if (!life->alive)
        co_return;
    if (life->session != session) {
        // Logged out while the answer was on its way: the session it opened is nobody's.
        auto revoking = revoke(answer.refreshToken);
        co_await std::move(revoking);
        throw AuthException(AuthFailure::sessionExpired);
    }
    auto keeping = keep(std::move(answer));
    co_await std::move(keeping);
}

QCoro::Task<bool> AuthClient::revoke(QString refreshToken)
{
    try {
        Json body{{"refreshToken", utf8(refreshToken)}};
        auto posting = post(QStringLiteral("auth/logout"), std::move(body));
        co_await std::move(posting);
        co_return true;
    } catch (const AuthException& caught) {
        logCaught(accountLog, "revoking a refresh token", caught);
        co_return false; // the service could not be reached
    }
}

QCoro::Task<void> AuthClient::logIn(QString email, QString password)
{
    // (Bodies are built before the co_await: g++ 12 miscompiles braced temporaries inside one.)
    Json body{{"email", utf8(email)}, {"password", utf8(password)}};
    co_await start(QStringLiteral("auth/login"), std::move(body));
}

QCoro::Task<void> AuthClient::register_(QString email, QString password, QString inviteCode)
{
    const QString trimmed = email.trimmed();
    static const QRegularExpression shape(QStringLiteral("^[^@]+@[^@]+\\.[^@]+$"));
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char(' ')) || !shape.match(trimmed).hasMatch())
        throw AuthException(AuthFailure::invalidEmail);
    // QString length counts UTF-16 code units, as the service does.
    if (password.size() < 10 || password.size() > 200)
        throw AuthException(AuthFailure::weakPassword);
    Json body{{"email", utf8(trimmed)}, {"password", utf8(password)}, {"inviteCode", utf8(inviteCode)}};
    co_await start(QStringLiteral("auth/register"), std::move(body));
}

QCoro::Task<bool> AuthClient::resume()
{
    if (!m_refresh || m_refresh->isSettled())
        m_refresh = SharedOutcome<bool>::of(refresh());
    auto waiting = SharedOutcome<bool>::wait(m_refresh);
    const bool resumed = co_await std::move(waiting);
    co_return resumed;
}

QCoro::Task<bool> AuthClient::refresh()
{
    const auto life = m_life;
    const auto tokens = m_tokens;
    const std::uint64_t session = life->session;
    auto reading = tokens->read();
    const std::optional<QString> sent = co_await std::move(reading);
    if (!sent || !life->alive || life->session != session)
        co_return false;
    Json body{{"refreshToken", utf8(*sent)}};
    auto posting = post(QStringLiteral("auth/refresh"), std::move(body));
    HttpResponse response = co_await std::move(posting);
    if (!life->alive)
        co_return false;

    // A log-out or a newer sign-in while the request ran: this answer must not replace what they left
    // (nor may a refusal of the older token clear the newer one), and the session it opened is nobody's.
    if (life->session != session || tokens->held().value_or(*sent) != *sent) {
        std::optional<TokenAnswer> late;
        try {
            late = tokensOf(response);
        } catch (const Failure& caught) {
            logCaught(accountLog, "refreshing the access token", caught);
        }
        if (late) {
            auto revoking = revoke(late->refreshToken);
            co_await std::move(revoking);
        }
        // Still signed in only when a newer sign-in left its tokens.
        const bool signedIn = life->alive && life->session == session && m_accessToken.has_value();
        co_return signedIn;
    }

    if (response.status != 200 && failureOf(response) == AuthFailure::sessionExpired) {
        // The token sent is still the session's own: the session is over.
        m_accessToken.reset();
        try {
            auto clearing = tokens->clear();
            co_await std::move(clearing);
        } catch (const Failure& caught) {
            logCaught(accountLog, "refreshing the access token", caught);
        }
        co_return false;
    }
    TokenAnswer answer = tokensOf(response); // any other refusal keeps the stored token for a later try
    auto keeping = keep(std::move(answer));
    co_await std::move(keeping);
    co_return life->alive && life->session == session;
}

QCoro::Task<QString> AuthClient::currentToken()
{
    if (m_accessToken && m_accessExpiry && m_clock() < *m_accessExpiry)
        co_return QString(*m_accessToken); // a copy: co_return of an lvalue moves from it
    const auto life = m_life;
    const std::uint64_t session = life->session;
    // (co_await kept out of conditions: g++ 12 miscompiles it there.)
    auto resuming = resume();
    const bool resumed = co_await std::move(resuming);
    // A log-out after the refresh ended takes its token away too.
    if (!resumed || !life->alive || life->session != session || !m_accessToken)
        throw AuthException(AuthFailure::sessionExpired);
    co_return QString(*m_accessToken);
}

QCoro::Task<void> AuthClient::logOut()
{
    // From here on nothing still on its way (a refresh, a sign-in, their keychain writes) brings the
    // session back: each checks the session after every wait.
    ++m_life->session;
    m_accessToken.reset();
    const auto tokens = m_tokens;
    // The newest refresh token: an answer kept before this point is in memory already; one that
    // comes later is revoked by whoever asked for it.
    auto reading = tokens->read();
    const std::optional<QString> stored = co_await std::move(reading);
    bool serviceTold = !stored;
    if (stored) {
        auto revoking = revoke(*stored);
        serviceTold = co_await std::move(revoking);
    }
    try {
        // Runs after any keychain write still going on, so the entry does not come back.
        auto clearing = tokens->clear();
        co_await std::move(clearing);
    } catch (const Failure& caught) {
        logCaught(accountLog, "signing out", caught);
        if (!serviceTold)
            throw AuthException(AuthFailure::unavailable);
    }
}

} // namespace quenholt
