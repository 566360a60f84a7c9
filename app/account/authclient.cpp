// The session half of the account client: tokens, sign-in, registration, refresh and logout.
#include "account/authclient.h"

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
    } catch (const FormatError&) {
    }
    return byStatus;
}

QCoro::Task<void> AuthClient::accept(HttpResponse response)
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
    const std::string accessToken = requireString(answer, "accessToken");
    const std::string refreshToken = requireString(answer, "refreshToken");
    const std::int64_t lifetime = requireInteger(answer, "expiresInSeconds");

    m_accessToken = toQString(accessToken);
    // Drop the access token a minute before the service would.
    m_accessExpiry = m_clock().addSecs(lifetime - 60);
    // Every sign-in and refresh replaces the stored refresh token.
    co_await m_tokens->write(toQString(refreshToken));
}

QCoro::Task<void> AuthClient::start(QString path, Json body)
{
    HttpResponse response = co_await post(path, std::move(body));
    co_await accept(std::move(response));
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
    const std::optional<QString> stored = co_await m_tokens->read();
    if (!stored)
        co_return false;
    try {
        Json body{{"refreshToken", utf8(*stored)}};
        co_await start(QStringLiteral("auth/refresh"), std::move(body));
        co_return true;
    } catch (const AuthException& e) {
        if (e.failure != AuthFailure::sessionExpired)
            throw;
    }
    try {
        co_await m_tokens->clear();
    } catch (const Failure&) {
    }
    co_return false;
}

QCoro::Task<QString> AuthClient::currentToken()
{
    if (m_accessToken && m_accessExpiry && m_clock() < *m_accessExpiry)
        co_return QString(*m_accessToken); // a copy: co_return of an lvalue moves from it
    // (co_await kept out of conditions: g++ 12 miscompiles it there.)
    const bool resumed = co_await resume();
    if (!resumed)
        throw AuthException(AuthFailure::sessionExpired);
    co_return QString(*m_accessToken);
}

QCoro::Task<void> AuthClient::logOut()
{
    const std::optional<QString> stored = co_await m_tokens->read();
    m_accessToken.reset();
    bool serviceTold = !stored;
    if (stored) {
        try {
            Json body{{"refreshToken", utf8(*stored)}};
            co_await post(QStringLiteral("auth/logout"), std::move(body));
            serviceTold = true;
        } catch (const AuthException&) {
        }
    }
    try {
        co_await m_tokens->clear();
    } catch (const Failure&) {
        if (!serviceTold)
            throw AuthException(AuthFailure::unavailable);
    }
}

} // namespace quenholt
