// The data half of the account client: friends, characters, the account, the world, game sessions.
#include "account/authclient.h"

#include "account/log.h"
#include "common/log.h"
#include "common/url.h"

namespace quenholt {

// Failures that end as nothing look alike to the caller: a failed request and a body that is not
// JSON are at least logged, an unwanted status is not. Whether the decoded JSON has the right
// shape is left to the caller.
QCoro::Task<std::optional<Json>> AuthClient::fetchJson(QString path, HttpHeaders headers, HttpLimits limits,
                                                       bool anyStatus)
{
    HttpResponse response;
    // Replaces whatever the caller passed here, so callers set only the total and the wait for an
    // answer follows setTransferLimit().
    limits.transfer = m_transferLimit;
    try {
        response = co_await httpGet(m_http, address(path), headers, limits);
    } catch (const NetworkError& caught) {
        logCaught(accountLog, "fetching account data", caught);
        co_return std::nullopt;
    }
    if (!anyStatus && response.status != 200)
        co_return std::nullopt;
    try {
        co_return parseJson(response.body);
    } catch (const FormatError& caught) {
        logCaught(accountLog, "reading account data", caught);
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<std::vector<Friend>>> AuthClient::friends()
{
    QString token;
    // characters(), email() and myInvite() send the held access token as it stands; this one goes
    // through currentToken(), which refreshes an expired one first. AuthException is a Failure, so
    // a session that is over gives nothing here instead of reaching the caller.
    try {
        token = co_await currentToken(); // may refresh the session
    } catch (const Failure& caught) {
        logCaught(accountLog, "fetching the friends", caught);
        co_return std::nullopt;
    }
    const auto body = co_await fetchJson(QStringLiteral("api/friends"), bearer(token), {.total = m_displayLimit});
    // A body of another shape counts as an ordinary failure here, where characters() would fail
    // with MalformedAnswer.
    if (!body || !body->is_object())
        co_return std::nullopt;
    const auto list = body->find("friends");
    if (list == body->end() || !list->is_array())
        co_return std::nullopt;
    std::vector<Friend> result;
    for (const Json& entry : *list) {
        const auto name = stringIfPresent(entry, "name");
        if (!name)
            continue; // an entry of another shape is skipped, never fatal
        // Only the name is needed: an entry with nothing but a name becomes a friend shown offline
        // with an empty profession id.
        result.push_back(Friend{toQString(*name), boolIfPresent(entry, "isOnline").value_or(false),
                                toQString(stringIfPresent(entry, "professionId").value_or(std::string()))});
    }
    co_return result;
}

QCoro::Task<std::optional<std::vector<AccountCharacter>>> AuthClient::characters()
{
    const auto body = co_await fetchJson(QStringLiteral("api/characters"), heldBearer());
    if (!body)
        co_return std::nullopt;
    std::vector<AccountCharacter> result;
    // One entry of the wrong shape fails the whole call, so a partial list is never returned. The
    // online state, profession id and experience have defaults (false, empty, 0); the name has
    // none.
    for (const Json& entry : requireArray(*body, "the characters")) {
        requireObject(entry, "a character");
        result.push_back(AccountCharacter{toQString(requireString(entry, "name")),
                                          optionalBool(entry, "isOnline").value_or(false),
                                          toQString(optionalString(entry, "professionId").value_or(std::string())),
                                          optionalInteger(entry, "professionXp").value_or(0)});
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> AuthClient::email()
{
    const auto body = co_await fetchJson(QStringLiteral("auth/me"), heldBearer());
    if (!body)
        co_return std::nullopt;
    // An account without an email gives nothing, while an answer that is not an object fails.
    const auto address = optionalString(requireObject(*body, "the account"), "email");
    if (!address)
        co_return std::nullopt;
    co_return toQString(*address);
}

QCoro::Task<std::optional<MyInvite>> AuthClient::myInvite()
{
    // Only a success answer is held to its shape; any other status simply gives nothing.
    const auto body = co_await fetchJson(QStringLiteral("auth/my-invite"), heldBearer());
    if (!body)
        co_return std::nullopt;
    const auto code = optionalString(requireObject(*body, "the invite"), "code");
    // Decided before usesLeft is required: without a code the answer gives nothing whether or not
    // usesLeft is there, but with a code usesLeft must be an integer.
    if (!code)
        co_return std::nullopt;
    co_return MyInvite{toQString(*code), requireInteger(*body, "usesLeft")};
}

QCoro::Task<bool> AuthClient::inviteRequired()
{
    // The status is not looked at. When in doubt, the registration form asks for an invite code.
    const auto body = co_await fetchJson(QStringLiteral("auth/settings"), {}, {}, true);
    // With anyStatus set, nothing comes back only when the request failed or the body was not
    // JSON, and both mean yes. A 500 answer whose body says "inviteRequired": false still gives
    // no.
    if (!body)
        co_return true;
    co_return requireBool(requireObject(*body, "the settings"), "inviteRequired");
}

QCoro::Task<std::optional<WorldStatus>> AuthClient::world()
{
    const auto body = co_await fetchJson(QStringLiteral("auth/worlds"), {}, {.total = m_displayLimit});
    if (!body)
        co_return std::nullopt;
    const Json& worlds = requireArray(*body, "the worlds");
    // An empty list is a valid answer with no world to show, so it gives nothing instead of
    // failing. Of several worlds only the first is used, and the others are not checked.
    if (worlds.empty())
        co_return std::nullopt;
    const Json& first = requireObject(worlds.front(), "a world");
    co_return WorldStatus{toQString(requireString(first, "name")), requireInteger(first, "online"),
                          requireInteger(first, "capacity")};
}

QCoro::Task<HttpResponse> AuthClient::askForGameSession()
{
    // The stored refresh token and the held access token are looked up afresh on each call. The
    // second try in gameSession() depends on this, since resume() has replaced both by then.
    const std::optional<QString> stored = co_await m_tokens->read();
    // Without a stored token the request still goes out, and the service decides.
    const QString refreshToken = stored.value_or(QString());
    HttpHeaders headers = heldBearer();
    headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    Json body{{"refreshToken", refreshToken.toStdString()}};
    try {
        co_return co_await httpPost(m_http, address(QStringLiteral("auth/game-session")), toJsonBytes(body), headers,
                                    HttpLimits{.transfer = m_transferLimit});
    } catch (const NetworkError&) {
        throw AuthException(AuthFailure::unavailable);
    }
}

QCoro::Task<QString> AuthClient::gameSession()
{
    HttpResponse response = co_await askForGameSession();
    // A 401 is answered with one refresh and one more try; a second 401 is not tried again, so
    // this cannot loop.
    if (response.status == 401) {
        // (co_await kept out of conditions: g++ 12 miscompiles it there.)
        const bool resumed = co_await resume();
        if (resumed)
            response = co_await askForGameSession();
    }
    // Also reached with the first 401 when resume() gave no. Any status but 200, a 503 included,
    // ends as sessionExpired; a service that could not be reached has already been thrown as
    // unavailable.
    if (response.status != 200)
        throw AuthException(AuthFailure::sessionExpired);
    Json body;
    try {
        body = parseJson(response.body);
    } catch (const FormatError&) {
        throw MalformedAnswer("the game session answer is not JSON");
    }
    // The game's token goes to the caller only and is not written to m_tokens, so the launcher's
    // own stored token stays as it was.
    co_return toQString(requireString(requireObject(body, "the game session"), "refreshToken"));
}

QCoro::Task<std::optional<GameData>> AuthClient::gameData()
{
    // Not a coroutine itself: the task is handed on as it is and works on its own copy of the base
    // address. No access token is sent.
    return GameData::fetch(m_apiUrl, m_http);
}

} // namespace quenholt
