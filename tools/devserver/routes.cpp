#include "serviceimpl.h"

#include "demodata.h"
#include "devlog.h"
#include "servicecrypto.h"
#include "servicetext.h"

#include <regex>

namespace quenholt::devserver {

namespace {

Reply json(int status, const Json& value)
{
    return {status, value.dump(), "application/json"};
}
Reply refusal(int status, std::string_view code)
{
    return json(status, Json{{"code", code}});
}
Reply malformedRequest()
{
    return refusal(400, "bad_request");
}
Reply unauthorised()
{
    return refusal(401, "invalid_token");
}

std::optional<Json> objectBody(const std::string& body)
{
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

std::optional<std::string> stringMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The same rule as the launcher's registration form.
bool isAcceptableEmail(const std::string& email)
{
    static const std::regex shape(R"(^[^@]+@[^@]+\.[^@]+$)");
    return !email.empty() && email.find(' ') == std::string::npos && std::regex_match(email, shape);
}

// Length in UTF-16 code units of valid UTF-8 text (the JSON parser has checked it): one per
// character, two for a character outside the Basic Multilingual Plane.
std::size_t utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (unsigned char byte : utf8) {
        if ((byte & 0xc0) != 0x80)
            ++units;
        if (byte >= 0xf0)
            ++units;
    }
    return units;
}

bool isAcceptablePassword(std::string_view password)
{
    const std::size_t length = utf16Length(password);
    return length >= 10 && length <= 200;
}

std::optional<std::string> bearerToken(const httplib::Request& request)
{
    const std::string value = request.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    if (value.size() <= scheme.size() || asciiLower(value.substr(0, scheme.size())) != scheme)
        return std::nullopt;
    std::string token = trimmed(std::string_view(value).substr(scheme.size()));
    if (token.empty())
        return std::nullopt;
    return token;
}

Json tokenAnswer(const IssuedTokens& tokens, std::chrono::seconds lifetime)
{
    return Json{{"accessToken", tokens.accessToken},
                {"refreshToken", tokens.refreshToken},
                {"expiresInSeconds", std::int64_t(lifetime.count())}};
}

} // namespace

const std::vector<DevServer::Impl::Route> DevServer::Impl::routes{
    {"POST", "auth/login", &Impl::login},
    {"POST", "auth/register", &Impl::registerAccount},
    {"POST", "auth/refresh", &Impl::refresh},
    {"POST", "auth/logout", &Impl::logOut},
    {"GET", "auth/settings", &Impl::settings},
    {"GET", "auth/worlds", &Impl::worlds},
    {"GET", "auth/me", &Impl::me},
    {"GET", "auth/my-invite", &Impl::myInvite},
    {"GET", "api/friends", &Impl::friends},
    {"GET", "api/characters", &Impl::characters},
    {"POST", "auth/game-session", &Impl::gameSession},
    {"GET", "game/session", &Impl::gameSessionCheck},
    {"GET", "launcher/game-data.json", &Impl::gameData},
    {"GET", std::string_view(releaseCheckPath), &Impl::releaseCheck},
};

Reply DevServer::Impl::route(const httplib::Request& request, const std::string& path)
{
    if (auto devlog = devlogReply(request.method, path))
        return *std::move(devlog);
    bool pathKnown = false;
    for (const Route& candidate : routes) {
        if (candidate.path != path)
            continue;
        if (candidate.method == request.method)
            return (this->*candidate.handler)(request);
        pathKnown = true;
    }
    return pathKnown ? refusal(405, "method_not_allowed") : refusal(404, "not_found");
}

const Account* DevServer::Impl::caller(const httplib::Request& request) const
{
    const auto token = bearerToken(request);
    return token ? book.bearer(*token, now()) : nullptr;
}

Reply DevServer::Impl::login(const httplib::Request& request)
{
    const auto body = objectBody(request.body);
    const auto email = body ? stringMember(*body, "email") : std::nullopt;
    const auto password = body ? stringMember(*body, "password") : std::nullopt;
    if (!email || !password)
        return malformedRequest();

    PasswordRecord record;
    bool known = false;
    {
        std::lock_guard lock(mutex);
        if (book.isLocked(*email, now()))
            return refusal(429, "too_many_attempts");
        const Account* account = book.find(*email);
        known = account != nullptr;
        record = known ? account->password : decoy;
    }
    const bool matches =
        constantTimeEquals(passwordHash(*password, record.salt, record.iterations), record.hash) && known;

    std::lock_guard lock(mutex);
    switch (book.finishLogin(*email, matches, now())) {
    case LoginOutcome::signedIn:
        return json(200, tokenAnswer(book.openSession(*email, now()), options.accessTokenLifetime));
    case LoginOutcome::tooManyAttempts:
        return refusal(429, "too_many_attempts");
    case LoginOutcome::invalidCredentials:
        break;
    }
    return refusal(401, "invalid_credentials");
}

Reply DevServer::Impl::registerAccount(const httplib::Request& request)
{
    const auto body = objectBody(request.body);
    const auto givenEmail = body ? stringMember(*body, "email") : std::nullopt;
    const auto password = body ? stringMember(*body, "password") : std::nullopt;
    if (!givenEmail || !password)
        return malformedRequest();
    std::string inviteCode;
    if (const auto it = body->find("inviteCode"); it != body->end() && !it->is_null()) {
        if (!it->is_string())
            return malformedRequest();
        inviteCode = it->get<std::string>();
    }

    const std::string email = trimmed(*givenEmail);
    if (!isAcceptableEmail(email))
        return refusal(400, "invalid_email");
    if (!isAcceptablePassword(*password))
        return refusal(400, "weak_password");

    const bool noCode = AccountBook::inviteKey(inviteCode).empty();
    // Checked again after hashing the password: another registration may have come first.
    const auto refusalNow = [&]() -> std::optional<Reply> {
        if (book.find(email))
            return refusal(409, "email_taken");
        if (noCode ? inviteRequired : !book.isInviteUsable(inviteCode))
            return refusal(400, "invalid_invite");
        return std::nullopt;
    };
    {
        std::lock_guard lock(mutex);
        if (auto refused = refusalNow())
            return *refused;
    }
    PasswordRecord record = passwordRecord(*password);

    std::lock_guard lock(mutex);
    if (auto refused = refusalNow())
        return *refused;
    if (!noCode)
        book.useInvite(inviteCode);
    book.add(email, std::move(record));
    return json(200, tokenAnswer(book.openSession(email, now()), options.accessTokenLifetime));
}

Reply DevServer::Impl::refresh(const httplib::Request& request)
{
    const auto body = objectBody(request.body);
    const auto token = body ? stringMember(*body, "refreshToken") : std::nullopt;
    if (!token)
        return malformedRequest();
    std::lock_guard lock(mutex);
    const auto tokens = book.refresh(*token, now());
    if (!tokens)
        return unauthorised();
    return json(200, tokenAnswer(*tokens, options.accessTokenLifetime));
}

Reply DevServer::Impl::logOut(const httplib::Request& request)
{
    const auto body = objectBody(request.body);
    const auto token = body ? stringMember(*body, "refreshToken") : std::nullopt;
    if (!token)
        return malformedRequest();
    std::lock_guard lock(mutex);
    book.logOut(*token);
    return json(200, Json::object());
}

Reply DevServer::Impl::settings(const httplib::Request&)
{
    std::lock_guard lock(mutex);
    return json(200, Json{{"inviteRequired", inviteRequired}});
}

Reply DevServer::Impl::worlds(const httplib::Request&)
{
    std::lock_guard lock(mutex);
    const int online = (options.demo ? demoPlayersOnline : 0) + book.accountsInGame(now());
    return json(200, Json::array({Json{{"name", worldName}, {"online", online}, {"capacity", worldCapacity}}}));
}

Reply DevServer::Impl::me(const httplib::Request& request)
{
    std::lock_guard lock(mutex);
    const Account* account = caller(request);
    if (!account)
        return unauthorised();
    if (options.report)
        options.report("Game session accepted for " + account->email);
    return json(200, Json{{"email", account->email}});
}

Reply DevServer::Impl::myInvite(const httplib::Request& request)
{
    std::lock_guard lock(mutex);
    const Account* account = caller(request);
    if (!account)
        return unauthorised();
    return json(
        200, Json{{"code", account->inviteCode}, {"usesLeft", book.inviteUsesLeft(account->inviteCode).value_or(0)}});
}

Reply DevServer::Impl::friends(const httplib::Request& request)
{
    std::lock_guard lock(mutex);
    const Account* account = caller(request);
    if (!account)
        return unauthorised();
    Json list = Json::array();
    for (const FriendRecord& f : account->friends)
        list.push_back(Json{{"name", f.name}, {"isOnline", f.isOnline}, {"professionId", f.professionId}});
    return json(200, Json{{"friends", std::move(list)}});
}

Reply DevServer::Impl::characters(const httplib::Request& request)
{
    std::lock_guard lock(mutex);
    const Account* account = caller(request);
    if (!account)
        return unauthorised();
    Json list = Json::array();
    for (const CharacterRecord& c : account->characters) {
        list.push_back(Json{{"name", c.name},
                            {"isOnline", c.isOnline},
                            {"professionId", c.professionId},
                            {"professionXp", c.professionXp}});
    }
    return json(200, list);
}

Reply DevServer::Impl::gameSession(const httplib::Request& request)
{
    const auto access = bearerToken(request);
    if (!access)
        return unauthorised();
    const auto body = objectBody(request.body);
    const auto refreshToken = body ? stringMember(*body, "refreshToken") : std::nullopt;
    if (!refreshToken)
        return malformedRequest();
    std::lock_guard lock(mutex);
    const auto session = book.openGameSession(*access, *refreshToken, now());
    if (!session)
        return unauthorised();
    return json(200, Json{{"refreshToken", *session}});
}

// The game, once started, presents the game session token it was given as its bearer token; the
// answer names the account it belongs to. Checking doesn't use the session up: it stays valid until
// it expires.
Reply DevServer::Impl::gameSessionCheck(const httplib::Request& request)
{
    const auto session = bearerToken(request);
    if (!session)
        return unauthorised();
    std::lock_guard lock(mutex);
    const Account* account = book.gameSessionHolder(*session, now());
    if (!account)
        return unauthorised();
    if (options.report)
        options.report("Game session accepted for " + account->email);
    return json(200, Json{{"email", account->email}});
}

// For a web server in front of the service that serves the game's release files itself: whether the
// request's bearer token would let the service serve them (the same check as on its own release
// routes). No body either way.
Reply DevServer::Impl::releaseCheck(const httplib::Request& request)
{
    std::lock_guard lock(mutex);
    if (!caller(request))
        return Reply{401, {}, {}};
    return Reply{204, {}, {}};
}

Reply DevServer::Impl::gameData(const httplib::Request&)
{
    return json(200, gameDataDocument);
}

} // namespace quenholt::devserver
