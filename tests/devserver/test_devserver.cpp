// The development game web service, spoken to over loopback HTTP as the launcher speaks to it.

#include "common/failure.h"
#include "common/http.h"
#include "devserver/devserver.h"
#include "support/awaittask.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <future>
#include <set>
#include <string>

using namespace quenholt::devserver;
using quenholt::HttpLimits;
using quenholt::NetworkError;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A few PBKDF2 rounds keep account creation quick; the scheme is the same.
Options quickOptions()
{
    Options options;
    options.pbkdf2Iterations = 10;
    return options;
}

struct Reply {
    int status = -1; // -1: no answer
    std::string body;
    httplib::Headers headers;

    // Parsing with exceptions off turns text that is not JSON, an empty body included, into a
    // discarded value. That is no object, so code() and member() answer with an empty string
    // instead of throwing.
    Json json() const { return Json::parse(body, nullptr, false); }
    QString code() const
    {
        const Json value = json();
        // contains() has to come before the brackets: on a const Json, looking up a missing key
        // with [] is undefined behaviour.
        return value.is_object() && value.contains("code") && value["code"].is_string()
                   ? q(value["code"].get<std::string>())
                   : QString();
    }
    QString header(const std::string& name) const
    {
        const auto it = headers.find(name); // the library compares header names case-insensitively
        // A null string means that the header is missing, which
        // accessTokensExpireByTheServiceClock() relies on.
        return it == headers.end() ? QString() : q(it->second);
    }
    std::string member(const char* key) const
    {
        const Json value = json();
        return value.is_object() && value.contains(key) && value[key].is_string() ? value[key].get<std::string>()
                                                                                  : std::string();
    }
};

// A blocking client for one service. Paths are given without the leading slash, the way the
// service records them in seen(), and the slash is added here.
class Caller {
public:
    explicit Caller(int port)
        : m_client("127.0.0.1", port)
    {
        m_client.set_connection_timeout(10s);
        m_client.set_read_timeout(60s);
    }

    Reply get(const std::string& path, const std::string& accessToken = {})
    {
        return reply(m_client.Get(("/" + path).c_str(), headers(accessToken)));
    }

    Reply post(const std::string& path, const Json& body, const std::string& accessToken = {},
               httplib::Headers extra = {})
    {
        return postText(path, body.dump(), accessToken, std::move(extra));
    }

    Reply postText(const std::string& path, const std::string& body, const std::string& accessToken = {},
                   httplib::Headers extra = {})
    {
        httplib::Headers all = headers(accessToken);
        // Headers is a multimap, so insert() adds to what is there and replaces nothing. An
        // "Authorization" passed in `extra` together with an access token would be sent twice.
        all.insert(extra.begin(), extra.end());
        return reply(m_client.Post(("/" + path).c_str(), all, body, "application/json"));
    }

    Reply logIn(const std::string& email, const std::string& password)
    {
        return post("auth/login", Json{{"email", email}, {"password", password}});
    }

    Reply registerAccount(const std::string& email, const std::string& password, const std::string& invite)
    {
        return post("auth/register", Json{{"email", email}, {"password", password}, {"inviteCode", invite}});
    }

    Reply refresh(const std::string& refreshToken)
    {
        return post("auth/refresh", Json{{"refreshToken", refreshToken}});
    }

private:
    static httplib::Headers headers(const std::string& accessToken)
    {
        httplib::Headers all;
        // An empty token sends no "Authorization" header at all, rather than a bearer with nothing
        // after it. The tests use this for requests without a token.
        if (!accessToken.empty())
            all.emplace("Authorization", "Bearer " + accessToken);
        return all;
    }

    static Reply reply(const httplib::Result& result)
    {
        // No response leaves the status at -1, which equals no HTTP status, so a comparison fails
        // instead of reading an empty result.
        if (!result)
            return {};
        return {result->status, result->body, result->headers};
    }

    httplib::Client m_client;
};

// The status line of a GET sent from the given loopback address (the service limits per address).
int statusFrom(const char* sourceAddress, int port, const std::string& path)
{
    // Plain sockets are used here to choose the source address by hand. Any failure on the way,
    // from the socket to an answer that can't be read, comes out as -1.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // Gives up on a silent service after 30 s, so that the test fails rather than hangs.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The port stays 0, which lets the system pick a free one when bind() fixes the address.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceAddress, &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    int status = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
        // "Connection: close" asks the service to hang up after the answer. The loop below reads
        // until the connection ends, so with a connection kept open it would sit there until the
        // receive timeout.
        const std::string request = "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), 0) == ssize_t(request.size())) {
            std::string answer;
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, size_t(got));
            // In "HTTP/1.1 200 OK" the first nine characters are the version and a space, and the
            // next three are the status. Twelve characters are thus the least that can be read.
            if (answer.starts_with("HTTP/1.1 ") && answer.size() >= 12)
                status = std::stoi(answer.substr(9, 3));
        }
    }
    ::close(fd);
    return status;
}

// True as soon as the TCP connection stands; no request is sent.
bool canConnect(const char* address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address, &target.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    ::close(fd);
    return connected;
}

// Works the hash out with OpenSSL directly, so that what the service stored is compared with a
// separate calculation: HMAC-SHA-256 and 32 bytes of output. Salt and hash are raw bytes that may
// include zeros, so their lengths are passed along instead of relying on a terminator.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations)
{
    std::string hash(32, '\0');
    PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                      int(salt.size()), iterations, EVP_sha256(), int(hash.size()),
                      reinterpret_cast<unsigned char*>(hash.data()));
    return hash;
}

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

const std::string grinning = "\xF0\x9F\x98\x80"; // one character, two UTF-16 units

// 10,000 bytes that count from 0 to 250 and start over. The faults work in steps of 1000 bytes,
// which is no multiple of 251, so each step starts on another value: byte 0 is 0, byte 1000 is
// 247. A piece lost, repeated or out of place therefore changes the content.
QByteArray blobContent()
{
    QByteArray content;
    for (int i = 0; i < 10'000; ++i)
        content.append(char(i % 251));
    return content;
}

QByteArray flipped(QByteArray content, int at)
{
    // XOR with 0xFF inverts every bit, so the byte differs whatever it was. The content was taken
    // by value, so the caller's copy stays whole.
    content[at] = char(content[at] ^ 0xFF);
    return content;
}

// What a client fetching a file saw: the status, what arrived of the body, and whether it failed.
struct Fetched {
    int status = 0;
    QByteArray body;
    std::string failure; // empty: the body arrived whole
    // Separates a NetworkError from other errors, as brokenBodies() expects this kind for a body
    // that breaks off or stalls.
    bool networkError = false;
};

// A service with one blob in its game release root, fetched as the launcher fetches it.
class BlobService {
public:
    // Members are set up in the order of their declaration, not of this list: dir, server,
    // content, path. The server's options need dir, and path needs the hash of content, so that
    // order has to stay as it is.
    BlobService()
        : server(options(dir.path()))
        , content(blobContent())
        , path(std::string(defaultSystemName) + "/blobs/" +
               QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString())
    {
        QDir(dir.path()).mkpath(QStringLiteral("blobs"));
        // section() from index 1 drops the system name: "<system>/blobs/<sha>" in a request is the
        // file "blobs/<sha>" below the release root.
        QFile blob(dir.path() + QLatin1Char('/') + QString::fromStdString(path).section(QLatin1Char('/'), 1));
        if (blob.open(QIODevice::WriteOnly))
            blob.write(content);
        server.createAccount("ann@example.test", "right password");
        // start() returns the port, so the service has to run before the sign-in. This is the
        // single sign-in that the limit of two requests in options() has to leave room for.
        token = Caller(server.start()).logIn("ann@example.test", "right password").member("accessToken");
    }

    // With the access token unless told otherwise; a gap in the body longer than `gapLimit` fails.
    Fetched fetch(bool withToken = true, std::chrono::milliseconds gapLimit = {})
    {
        Fetched fetched;
        const QUrl url(q(server.baseUrl() + path));
        quenholt::HttpHeaders headers;
        if (withToken)
            headers.append({"Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token)});
        // Both handlers write to the local `fetched` by reference, which works because await()
        // gets the outcome before this function returns.
        quenholt::StreamHandlers handlers{[&](int status) {
                                              fetched.status = status;
                                              return true;
                                          },
                                          [&](QByteArrayView piece) {
                                              fetched.body += piece;
                                              return true;
                                          }};
        const auto outcome = quenholt::test::await(
            quenholt::httpGetStreamed(&http, url, headers, HttpLimits{.transfer = gapLimit}, std::move(handlers)));
        fetched.failure = outcome.errorText();
        fetched.networkError = outcome.errorAs<NetworkError>().has_value();
        return fetched;
    }

    // Declared before the server and so destroyed after it: the directory is still there for as
    // long as the service may read from it.
    QTemporaryDir dir;
    DevServer server;
    const QByteArray content;
    const std::string path; // "<system>/blobs/<sha>"

private:
    // Static because the constructor calls it while the members are still being set up; it may use
    // nothing but its argument.
    static Options options(const QString& gameRoot)
    {
        Options options = quickOptions();
        options.gameReleaseRoot = gameRoot.toStdString();
        // Only the sign-in counts: release files, broken or not, are not limited.
        options.requestsPerAddressPerMinute = 2;
        return options;
    }

    std::string token;
    QNetworkAccessManager http;
};

} // namespace

Q_DECLARE_METATYPE(quenholt::devserver::BodyFault)

class TestDevServer : public QObject {
    Q_OBJECT
private slots:
    void signInRefreshRotatesAndLogOutEnds();
    void registerChecks_data();
    void registerChecks();
    void registerUsesInviteCodes();
    void wrongPasswordsLockTheAccountForAWhile();
    void requestsAreLimitedPerAddress();
    void listensOnlyWhereTold();
    void accessTokensExpireByTheServiceClock();
    void gameSessionNeedsTheCallersRefreshToken();
    void gameChecksItsSession();
    void cannedAnswersAndSeenRequests();
    void stalledAnswerEndsWhenStopped();
    void brokenBodies_data();
    void brokenBodies();
    void brokenBodiesAreCountedPerRequest();
    void passwordsAreKeptOnlyAsSaltedHashes();
    void demoDataHangsTogether();
};

void TestDevServer::signInRefreshRotatesAndLogOutEnds()
{
    DevServer server(quickOptions());
    // Stored in mixed case on purpose: sign-in ignores case, while "auth/me" gives the address
    // back as it was created.
    server.createAccount("Ann@Example.test", "correct horse 1");
    Caller caller(server.start());

    const Reply wrongPassword = caller.logIn("ann@example.test", "correct horse 2");
    QCOMPARE(wrongPassword.status, 401);
    QCOMPARE(wrongPassword.code(), QStringLiteral("invalid_credentials"));
    // An unknown address gets the same status and code as a wrong password, so the answer doesn't
    // give away which addresses have accounts.
    const Reply unknownEmail = caller.logIn("bob@example.test", "correct horse 1");
    QCOMPARE(unknownEmail.status, 401);
    QCOMPARE(unknownEmail.code(), QStringLiteral("invalid_credentials"));

    // The email matches in any case and with spaces around it.
    const Reply signedIn = caller.logIn("  ANN@example.TEST ", "correct horse 1");
    QCOMPARE(signedIn.status, 200);
    const Json tokens = signedIn.json();
    QVERIFY(tokens["accessToken"].is_string() && tokens["refreshToken"].is_string());
    QVERIFY(tokens["expiresInSeconds"].is_number_integer());
    // 15 minutes, the lifetime that accessTokensExpireByTheServiceClock() steps through with 899 s
    // and 1 s.
    QCOMPARE(tokens["expiresInSeconds"].get<int>(), 900);
    const std::string firstAccess = signedIn.member("accessToken");
    const std::string firstRefresh = signedIn.member("refreshToken");
    QCOMPARE(q(caller.get("auth/me", firstAccess).member("email")), QStringLiteral("Ann@Example.test"));

    // A refresh hands out new tokens; the refresh token used stops working.
    const Reply refreshed = caller.refresh(firstRefresh);
    QCOMPARE(refreshed.status, 200);
    const std::string secondAccess = refreshed.member("accessToken");
    const std::string secondRefresh = refreshed.member("refreshToken");
    QVERIFY(secondRefresh != firstRefresh && secondAccess != firstAccess);
    QVERIFY(!server.isRefreshTokenValid(firstRefresh));
    QVERIFY(server.isRefreshTokenValid(secondRefresh));
    // Presenting the old token again is refused but does no harm to the session: the second access
    // token works right after it.
    const Reply reused = caller.refresh(firstRefresh);
    QCOMPARE(reused.status, 401);
    QCOMPARE(reused.code(), QStringLiteral("invalid_token"));
    QCOMPARE(caller.get("auth/me", secondAccess).status, 200);

    // Logging out ends the session: its refresh token and every access token it handed out.
    const Reply loggedOut = caller.post("auth/logout", Json{{"refreshToken", secondRefresh}});
    QCOMPARE(loggedOut.status, 200);
    QCOMPARE(q(loggedOut.body), QStringLiteral("{}"));
    QVERIFY(!server.isRefreshTokenValid(secondRefresh));
    QCOMPARE(caller.refresh(secondRefresh).code(), QStringLiteral("invalid_token"));
    QCOMPARE(caller.get("auth/me", secondAccess).status, 401);
    // The first access token came from before the refresh. It is refused too, as it belongs to the
    // same session.
    QCOMPARE(caller.get("auth/me", firstAccess).status, 401);
    // Logging out with a token that was never issued still answers 200, so a client may repeat a
    // logout.
    QCOMPARE(caller.post("auth/logout", Json{{"refreshToken", "never-issued"}}).status, 200);

    // A body that is not what the route takes is refused without any code the launcher knows.
    const Reply malformed = caller.postText("auth/refresh", "refreshToken=abc");
    QCOMPARE(malformed.status, 400);
    const QStringList launcherCodes{"invalid_credentials", "invalid_email",     "weak_password", "email_taken",
                                    "invalid_invite",      "too_many_attempts", "invalid_token"};
    QVERIFY(!launcherCodes.contains(malformed.code()));
}

void TestDevServer::registerChecks_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("invite");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");

    // 13 characters, inside the accepted range of 10 to 200, so rows using it fail for another
    // reason than the password.
    const QString good = "long enough 1";
    // An empty code means that the reply carries none: Reply::code() gives a null string then,
    // which compares equal to an empty one.
    QTest::newRow("accepted") << "new@example.test" << good << "GOOD1" << 200 << "";
    QTest::newRow("accepted, spaces around the email") << "  new@example.test " << good << "GOOD1" << 200 << "";
    QTest::newRow("no dot after the at sign") << "new@example" << good << "GOOD1" << 400 << "invalid_email";
    QTest::newRow("space inside") << "new person@example.test" << good << "GOOD1" << 400 << "invalid_email";
    QTest::newRow("two at signs") << "new@x@example.test" << good << "GOOD1" << 400 << "invalid_email";
    // Both values are bad here. The expected code fixes the order of the checks: the email is
    // looked at first.
    QTest::newRow("bad email before short password") << "new"
                                                     << "short"
                                                     << "GOOD1" << 400 << "invalid_email";
    QTest::newRow("9 characters") << "new@example.test"
                                  << "123456789"
                                  << "GOOD1" << 400 << "weak_password";
    QTest::newRow("201 characters") << "new@example.test" << QString(201, 'x') << "GOOD1" << 400 << "weak_password";
    QTest::newRow("200 characters") << "new@example.test" << QString(200, 'x') << "GOOD1" << 200 << "";
    // Length counts UTF-16 units: a character outside the Basic Multilingual Plane counts twice.
    QTest::newRow("5 wide characters are 10 units")
        << "new@example.test" << q(repeated(grinning, 5)) << "GOOD1" << 200 << "";
    QTest::newRow("100 wide characters are 200 units")
        << "new@example.test" << q(repeated(grinning, 100)) << "GOOD1" << 200 << "";
    // 100 characters at two units each, and one more, make 201: one over the limit, though there
    // are only 101 characters.
    QTest::newRow("100 wide characters and 1 are 201 units")
        << "new@example.test" << q(repeated(grinning, 100) + "x") << "GOOD1" << 400 << "weak_password";
    QTest::newRow("email taken, other spelling") << " TAKEN@example.test" << good << "GOOD1" << 409 << "email_taken";
    QTest::newRow("unknown invite") << "new@example.test" << good << "NOSUCH1" << 400 << "invalid_invite";
    QTest::newRow("used-up invite") << "new@example.test" << good << "SPENT1" << 400 << "invalid_invite";
    QTest::newRow("no invite") << "new@example.test" << good << "" << 400 << "invalid_invite";
}

void TestDevServer::registerChecks()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, invite);
    QFETCH(int, status);
    QFETCH(QString, code);

    DevServer server(quickOptions());
    server.createAccount("taken@example.test", "some password");
    server.createInvite("GOOD1", 2);
    // An invite with no uses left exists but is refused with the same code as one that doesn't
    // exist.
    server.createInvite("SPENT1", 0);
    Caller caller(server.start());

    const Reply reply = caller.registerAccount(email.toStdString(), password.toStdString(), invite.toStdString());
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.code(), code);
    if (status == 200) {
        // Signed in to the new account, under the trimmed address.
        QCOMPARE(q(caller.get("auth/me", reply.member("accessToken")).member("email")), email.trimmed());
        QCOMPARE(caller.logIn(email.toStdString(), password.toStdString()).status, 200);
    } else {
        // A refused registration must leave no account behind. This holds for the taken address as
        // well: that account's password is "some password", not the one the row tried.
        QCOMPARE(caller.logIn(email.toStdString(), password.toStdString()).status, 401);
    }
}

void TestDevServer::registerUsesInviteCodes()
{
    DevServer server(quickOptions());
    server.createInvite("ONCE", 1);
    Caller caller(server.start());

    // The body is compared as text, so spacing and the order of members count, not just the
    // values.
    QCOMPARE(q(caller.get("auth/settings").body), QStringLiteral(R"({"inviteRequired":true})"));
    const Reply first = caller.registerAccount("first@example.test", "long enough 1", "ONCE");
    QCOMPARE(first.status, 200);
    // Refused because the single use went to the first account. The same address is accepted
    // further down with another code, which shows that a failed attempt doesn't reserve it.
    QCOMPARE(caller.registerAccount("second@example.test", "long enough 1", "ONCE").code(),
             QStringLiteral("invalid_invite"));

    // Every new account gets an invite code of its own with three uses.
    const Reply invite = caller.get("auth/my-invite", first.member("accessToken"));
    QCOMPARE(invite.status, 200);
    const std::string ownCode = invite.member("code");
    QCOMPARE(int(ownCode.size()), 8);
    QVERIFY(std::all_of(ownCode.begin(), ownCode.end(), [](char c) { return std::isupper(c) || std::isdigit(c); }));
    QCOMPARE(invite.json()["usesLeft"].get<int>(), 3);
    QCOMPARE(caller.registerAccount("second@example.test", "long enough 1", ownCode).status, 200);
    // The second registration took one of the three uses, which the owner of the code sees as 2.
    QCOMPARE(caller.get("auth/my-invite", first.member("accessToken")).json()["usesLeft"].get<int>(), 2);

    // Without required invites an empty code will do, but a wrong code is still wrong.
    server.setInviteRequired(false);
    QCOMPARE(q(caller.get("auth/settings").body), QStringLiteral(R"({"inviteRequired":false})"));
    QCOMPARE(caller.registerAccount("third@example.test", "long enough 1", "").status, 200);
    QCOMPARE(caller.registerAccount("fourth@example.test", "long enough 1", "NOSUCH1").code(),
             QStringLiteral("invalid_invite"));
}

void TestDevServer::wrongPasswordsLockTheAccountForAWhile()
{
    Options options = quickOptions();
    // Three wrong passwords and 300 s are the numbers behind the loops and clock steps below.
    options.wrongPasswordsBeforeLock = 3;
    options.accountLockTime = 300s;
    DevServer server(options);
    server.createAccount("ann@example.test", "right password");
    server.createAccount("bob@example.test", "right password");
    Caller caller(server.start());

    // A successful sign-in starts the count again.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(caller.logIn("ann@example.test", "wrong password").status, 401);
    QCOMPARE(caller.logIn("ann@example.test", "right password").status, 200);
    // Two wrong passwords came before the successful sign-in. Had they still counted, the first
    // one here would be the third and lock the account, and the second would get
    // "too_many_attempts". The third wrong one still gets the ordinary answer; the lock shows from
    // the next attempt on.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(caller.logIn("ann@example.test", "wrong password").code(), QStringLiteral("invalid_credentials"));

    // Three wrong in a row: even the right password is refused for a while, for that account only.
    const Reply locked = caller.logIn("ann@example.test", "right password");
    QCOMPARE(locked.status, 429);
    QCOMPARE(locked.code(), QStringLiteral("too_many_attempts"));
    QCOMPARE(caller.logIn("bob@example.test", "right password").status, 200);
    // One second short of the lock time. The attempt made now is refused and doesn't start the
    // lock again, since one more second is enough to end it.
    server.advanceClock(299s);
    QCOMPARE(caller.logIn("ann@example.test", "right password").code(), QStringLiteral("too_many_attempts"));
    server.advanceClock(1s);
    QCOMPARE(caller.logIn("ann@example.test", "right password").status, 200);
}

void TestDevServer::requestsAreLimitedPerAddress()
{
    Options options = quickOptions();
    options.requestsPerAddressPerMinute = 5;
    DevServer server(options);
    const int port = server.start();
    Caller caller(port);

    for (int i = 0; i < 5; ++i)
        QCOMPARE(caller.get("auth/settings").status, 200);
    // The sixth request within the minute. Unlike a locked account, which also answers 429, this
    // refusal has an empty body and so no code to go by.
    const Reply limited = caller.get("auth/settings");
    QCOMPARE(limited.status, 429);
    QVERIFY(limited.body.empty());

    QCOMPARE(statusFrom("127.0.0.2", port, "auth/settings"), 200); // another address has its own count
    // Moves the service's clock past the minute, so the test needn't wait for it.
    server.advanceClock(60s);
    QCOMPARE(caller.get("auth/settings").status, 200);
}

void TestDevServer::listensOnlyWhereTold()
{
    DevServer server(quickOptions());
    const int port = server.start();
    QVERIFY(canConnect("127.0.0.1", port));
    QVERIFY(!canConnect("127.0.0.2", port));
    QCOMPARE(QString::fromStdString(server.baseUrl()), QStringLiteral("http://127.0.0.1:%1/").arg(port));

    Options taken = quickOptions();
    taken.port = port;
    // Creating a service on a port in use is fine; start() is what throws. The first service has
    // to be running still for this to happen.
    DevServer second(taken);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, second.start());
}

void TestDevServer::accessTokensExpireByTheServiceClock()
{
    DevServer server(quickOptions());
    server.createAccount("ann@example.test", "right password");
    Caller caller(server.start());
    const Reply signedIn = caller.logIn("ann@example.test", "right password");
    const std::string access = signedIn.member("accessToken");

    QCOMPARE(caller.get("api/characters", access).status, 200);
    // At 899 s the token has one second left. The next step makes it 900 s, the lifetime given at
    // sign-in, and at exactly that age it is refused.
    server.advanceClock(899s);
    QCOMPARE(caller.get("api/characters", access).status, 200);
    server.advanceClock(1s);
    const Reply expired = caller.get("api/characters", access);
    QCOMPARE(expired.status, 401);
    QCOMPARE(expired.code(), QStringLiteral("invalid_token"));
    // Null, not merely empty: the header must not be there at all.
    QVERIFY(expired.header("WWW-Authenticate").isNull());

    // The refresh token outlives the access token, so a client can go on without asking for the
    // password again.
    const Reply refreshed = caller.refresh(signedIn.member("refreshToken"));
    QCOMPARE(refreshed.status, 200);
    QCOMPARE(caller.get("api/friends", refreshed.member("accessToken")).status, 200);

    // No token, another scheme, or a token never issued.
    QCOMPARE(caller.get("api/friends").code(), QStringLiteral("invalid_token"));
    QCOMPARE(caller.get("auth/me", "not-a-token").code(), QStringLiteral("invalid_token"));
    // Caller only ever sends a bearer token, so another scheme needs a client of its own.
    httplib::Client basic("127.0.0.1", server.port());
    const auto basicAnswer = basic.Get("/auth/my-invite", {{"Authorization", "Basic YW5uOnB3"}});
    QVERIFY(basicAnswer);
    QCOMPARE(basicAnswer->status, 401);
}

void TestDevServer::gameSessionNeedsTheCallersRefreshToken()
{
    Options options = quickOptions();
    options.gameSessionLifetime = 120s;
    DevServer server(options);
    server.createAccount("ann@example.test", "right password");
    server.createAccount("bob@example.test", "right password");
    Caller caller(server.start());
    const Reply ann = caller.logIn("ann@example.test", "right password");
    const Reply bob = caller.logIn("bob@example.test", "right password");
    const std::string annAccess = ann.member("accessToken");

    const Reply session =
        caller.post("auth/game-session", Json{{"refreshToken", ann.member("refreshToken")}}, annAccess);
    QCOMPARE(session.status, 200);
    const std::string gameSession = session.member("refreshToken");
    QVERIFY(!gameSession.empty());
    QVERIFY(server.isGameSessionValid(gameSession));
    // A game session is no refresh token, although the answer names it so. A game that holds one
    // can't renew the account's tokens with it.
    QVERIFY(!server.isRefreshTokenValid(gameSession));
    QVERIFY(server.isRefreshTokenValid(ann.member("refreshToken"))); // handing out a session rotates nothing

    // Both tokens are valid here but belong to different accounts, so the service has to compare
    // their owners and not just look each one up.
    const Reply othersToken =
        caller.post("auth/game-session", Json{{"refreshToken", bob.member("refreshToken")}}, annAccess);
    QCOMPARE(othersToken.status, 401);
    QCOMPARE(othersToken.code(), QStringLiteral("invalid_token"));
    // The right refresh token alone won't do either: no access token is sent this time.
    QCOMPARE(caller.post("auth/game-session", Json{{"refreshToken", ann.member("refreshToken")}}).status, 401);

    // After a rotation only the current refresh token will do.
    const Reply refreshed = caller.refresh(ann.member("refreshToken"));
    // The access token is the new one, so only the outdated refresh token can be the cause of the
    // 401.
    QCOMPARE(caller
                 .post("auth/game-session", Json{{"refreshToken", ann.member("refreshToken")}},
                       refreshed.member("accessToken"))
                 .status,
             401);
    QCOMPARE(caller
                 .post("auth/game-session", Json{{"refreshToken", refreshed.member("refreshToken")}},
                       refreshed.member("accessToken"))
                 .status,
             200);

    // This session was issued before the rotation above and is still good at 119 s: renewing the
    // tokens doesn't end it. At 120 s its lifetime is over.
    server.advanceClock(119s);
    QVERIFY(server.isGameSessionValid(gameSession));
    server.advanceClock(1s);
    QVERIFY(!server.isGameSessionValid(gameSession));
}

void TestDevServer::gameChecksItsSession()
{
    Options options = quickOptions();
    options.gameSessionLifetime = 120s;
    // Declared before the server, as is the mutex: the callback keeps references to both, so they
    // have to outlive the service.
    std::vector<std::string> reported;
    std::mutex reporting;
    options.report = [&](const std::string& line) {
        // The callback may run on another thread than the test, so both sides take the mutex
        // before touching the list.
        std::lock_guard lock(reporting);
        reported.push_back(line);
    };
    DevServer server(options);
    server.createAccount("ann@example.test", "right password");
    Caller caller(server.start());
    const Reply ann = caller.logIn("ann@example.test", "right password");
    const std::string access = ann.member("accessToken");
    const std::string gameSession =
        caller.post("auth/game-session", Json{{"refreshToken", ann.member("refreshToken")}}, access)
            .member("refreshToken");
    QVERIFY(!gameSession.empty());

    const Reply accepted = caller.get("game/session", gameSession);
    QCOMPARE(accepted.status, 200);
    QCOMPARE(q(accepted.member("email")), QStringLiteral("ann@example.test"));
    QCOMPARE(caller.get("game/session", gameSession).status, 200); // a check doesn't use the session up
    {
        // The inner block gives the mutex back before the next request. Holding it across a
        // request could make the callback wait for the test while the test waits for the answer.
        std::lock_guard lock(reporting);
        QCOMPARE(reported, (std::vector<std::string>(2, "Game session accepted for ann@example.test")));
    }

    // Only a game session will do: not the account's other tokens, nothing made up, nothing at all.
    for (const std::string& other : {access, ann.member("refreshToken"), std::string(64, 'a'), std::string()}) {
        const Reply refused = caller.get("game/session", other);
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.code(), QStringLiteral("invalid_token"));
    }
    // The session is valid here, so the 405 is for the method alone.
    QCOMPARE(caller.post("game/session", Json::object(), gameSession).status, 405);

    server.advanceClock(120s);
    QCOMPARE(caller.get("game/session", gameSession).status, 401);
    std::lock_guard lock(reporting);
    QCOMPARE(reported.size(), std::size_t(2)); // refusals are not reported
}

void TestDevServer::cannedAnswersAndSeenRequests()
{
    DevServer server(quickOptions());
    Caller caller(server.start());

    // The last argument is how many requests get this answer. After two of them the third gets the
    // real settings again.
    server.answer("auth/settings", CannedAnswer{503, R"({"code":"maintenance"})"}, 2);
    for (int i = 0; i < 2; ++i) {
        const Reply canned = caller.get("auth/settings");
        QCOMPARE(canned.status, 503);
        QCOMPARE(q(canned.body), QStringLiteral(R"({"code":"maintenance"})"));
    }
    QCOMPARE(q(caller.get("auth/settings").body), QStringLiteral(R"({"inviteRequired":true})"));

    // The n-th request from now on; the others behave.
    server.answerNth("auth/worlds", 3, CannedAnswer{500, "<html>down</html>", "text/html"});
    QCOMPARE(caller.get("auth/worlds").status, 200);
    QCOMPARE(caller.get("auth/worlds").status, 200);
    const Reply third = caller.get("auth/worlds");
    QCOMPARE(third.status, 500);
    QCOMPARE(third.header("Content-Type"), QStringLiteral("text/html"));
    QCOMPARE(caller.get("auth/worlds").status, 200);

    // Every request until cleared.
    server.answer("launcher/game-data.json", CannedAnswer{404, ""});
    for (int i = 0; i < 3; ++i)
        QCOMPARE(caller.get("launcher/game-data.json").status, 404);
    server.clearAnswers();
    QCOMPARE(caller.get("launcher/game-data.json").status, 200);

    // What the client sent, as the service saw it.
    server.clearSeen();
    caller.post("auth/refresh", Json{{"refreshToken", "never-issued"}}, {}, {{"X-Trace", "abc"}});
    // The query is no part of the recorded path: this request is looked up below as plain
    // "auth/settings".
    caller.get("auth/settings?lang=en");
    const auto all = server.seen();
    QCOMPARE(int(all.size()), 2);
    const auto refreshes = server.seen("auth/refresh");
    QCOMPARE(int(refreshes.size()), 1);
    const SeenRequest& seen = refreshes.front();
    QCOMPARE(q(seen.method), QStringLiteral("POST"));
    QCOMPARE(q(seen.path), QStringLiteral("auth/refresh"));
    QCOMPARE(q(seen.body), QStringLiteral(R"({"refreshToken":"never-issued"})"));
    QCOMPARE(q(seen.headers.at("content-type")), QStringLiteral("application/json"));
    // Sent as "X-Trace" but recorded in lower case. The recorded headers are looked up with at(),
    // which throws when the name is missing.
    QCOMPARE(q(seen.headers.at("x-trace")), QStringLiteral("abc"));
    // The HTTP library can add entries such as REMOTE_ADDR to the headers of a request. Only what
    // the client sent may show up here.
    QVERIFY(!seen.headers.contains("remote_addr"));
    QCOMPARE(q(all.back().path), QStringLiteral("auth/settings"));
}

void TestDevServer::stalledAnswerEndsWhenStopped()
{
    DevServer server(quickOptions());
    const int port = server.start();
    server.answer("auth/worlds", CannedAnswer{200, "[]", "application/json", std::chrono::hours(1)});

    // The request blocks until its answer comes, so it needs a thread of its own. Should a check
    // below fail first, the destructor of the future waits for that thread, which Caller's read
    // timeout of 60 s bounds.
    auto pending = std::async(std::launch::async, [port] { return Caller(port).get("auth/worlds"); });
    // Without this wait, stop() could come before the request has arrived, and the test would say
    // nothing about a stall.
    QVERIFY(server.waitForSeen("auth/worlds", 1, 30s));
    QVERIFY(pending.wait_for(200ms) == std::future_status::timeout); // stalled

    server.stop(); // returns although the stall has an hour to go
    QVERIFY(pending.wait_for(30s) == std::future_status::ready);
    // Stopping cuts the stall short, not the answer: the client still gets the status and the
    // complete body.
    const Reply reply = pending.get();
    QCOMPARE(reply.status, 200);
    QCOMPARE(q(reply.body), QStringLiteral("[]"));
}

void TestDevServer::brokenBodies_data()
{
    QTest::addColumn<BodyFault>("fault");
    // How long the client puts up with silence. Rows that expect a stall to fail set 200 ms
    // against a pause of an hour, so the outcome doesn't hang on a close race.
    QTest::addColumn<int>("gapLimitMs"); // 0: none
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QByteArray>("received");

    using Kind = BodyFault::Kind;
    const QByteArray content = blobContent();
    // A pause of an hour also shows that stop() ends it (each row stops the service at its end).
    QTest::newRow("stall longer than the client's gap limit")
        << BodyFault{Kind::stall, 1000, 1h} << 200 << true << content.left(1000);
    QTest::newRow("stall, then the rest") << BodyFault{Kind::stall, 1000, 300ms} << 0 << false << content;
    // 10,000 bytes in pieces of 1000 with short pauses between them. The body takes longer but
    // arrives whole.
    QTest::newRow("trickle") << BodyFault{Kind::trickle, 0, 10ms, 1000} << 0 << false << content;
    // A single piece gets through before the first pause, hence the 1000 bytes expected.
    QTest::newRow("trickle, pauses longer than the client's gap limit")
        << BodyFault{Kind::trickle, 0, 1h, 1000} << 200 << true << content.left(1000);
    QTest::newRow("end early") << BodyFault{Kind::endEarly, 1000} << 0 << true << content.left(1000);
    QTest::newRow("end before the body") << BodyFault{Kind::endEarly, 0} << 0 << true << QByteArray();
    // To the client this transfer is a success with 10,001 bytes. Nothing but a check of size or
    // content reveals it.
    QTest::newRow("extra byte") << BodyFault{Kind::extraByte} << 0 << false << content + QByteArray(1, '\0');
    // Byte 1234 is 1234 mod 251 = 230 and arrives as 25. The length stays right, so a check of the
    // size alone would miss it.
    QTest::newRow("flip a byte") << BodyFault{Kind::flipByte, 1234} << 0 << false << flipped(content, 1234);
    // The position counts from 0, so the last of 10,000 bytes is 9999.
    QTest::newRow("flip the last byte") << BodyFault{Kind::flipByte, content.size() - 1} << 0 << false
                                        << flipped(content, int(content.size() - 1));
}

void TestDevServer::brokenBodies()
{
    QFETCH(BodyFault, fault);
    QFETCH(int, gapLimitMs);
    QFETCH(bool, fails);
    QFETCH(QByteArray, received);

    BlobService service;
    // The count of 1 limits the fault to the first fetch, which leaves the second one below to
    // show the untouched file.
    service.server.breakBody(service.path, fault, 1);
    const Fetched fetched = service.fetch(true, std::chrono::milliseconds(gapLimitMs));
    QCOMPARE(fetched.status, 200);
    if (fails)
        QVERIFY2(fetched.networkError, fetched.failure.c_str());
    else
        QVERIFY2(fetched.failure.empty(), fetched.failure.c_str());
    // Sizes first: a difference in length reads better in the test's output than two long byte
    // arrays.
    QCOMPARE(fetched.body.size(), received.size());
    QCOMPARE(fetched.body, received);
    // A broken body must not make the client ask again by itself, or the fault would be used up
    // unnoticed.
    QCOMPARE(int(service.server.seen(service.path).size()), 1);

    // Used up: the next request gets the file as it is.
    const Fetched next = service.fetch();
    QVERIFY2(next.failure.empty(), next.failure.c_str());
    QCOMPARE(next.body, service.content);

    // Run on another thread so that the wait can be timed. In the rows with a pause of an hour
    // this shows that stop() doesn't sit it out.
    auto stopping = std::async(std::launch::async, [&service] { service.server.stop(); });
    QVERIFY(stopping.wait_for(30s) == std::future_status::ready);
}

void TestDevServer::brokenBodiesAreCountedPerRequest()
{
    BlobService service;
    DevServer& server = service.server;
    const std::string& path = service.path;
    const QByteArray& content = service.content;
    const BodyFault flip{BodyFault::Kind::flipByte, 0};
    const QByteArray broken = flipped(content, 0);
    // A failed transfer becomes -1 with an empty body, which matches none of the pairs expected
    // below. A refusal such as 401 is no failed transfer and keeps its status.
    const auto bodyOf = [&service](bool withToken = true) {
        const Fetched fetched = service.fetch(withToken);
        return fetched.failure.empty() ? std::pair(fetched.status, fetched.body) : std::pair(-1, QByteArray());
    };

    // The next two requests answered with the file. A canned answer wins (here a given status on the
    // n-th request, as for any path) and a refusal for want of a token doesn't use the fault up.
    server.breakBody(path, flip, 2);
    // Five requests follow: broken (first use), 503 from the canned answer, 401 without a token,
    // broken (second use), whole. The two in the middle leave the count alone.
    server.answerNth(path, 2, CannedAnswer{503, R"({"code":"maintenance"})"});
    QCOMPARE(bodyOf(), std::pair(200, broken));
    QCOMPARE(bodyOf(), std::pair(503, QByteArray(R"({"code":"maintenance"})")));
    QCOMPARE(bodyOf(false).first, 401);
    QCOMPARE(bodyOf(), std::pair(200, broken));
    QCOMPARE(bodyOf(), std::pair(200, content));

    // Only the n-th request from now on; when that one is answered otherwise, the fault is spent.
    server.breakBodyNth(path, 2, flip);
    QCOMPARE(bodyOf(), std::pair(200, content));
    QCOMPARE(bodyOf(), std::pair(200, broken));
    QCOMPARE(bodyOf(), std::pair(200, content));
    // Unlike breakBody(), which waits for a request answered with the file, this one is tied to a
    // request's number. The 401 is request 1, so the fault is gone and the next body is whole.
    server.breakBodyNth(path, 1, flip);
    QCOMPARE(bodyOf(false).first, 401);
    QCOMPARE(bodyOf(), std::pair(200, content));

    // Every request until cleared.
    server.breakBody(path, flip);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(bodyOf(), std::pair(200, broken));
    // Clears faults along with canned answers.
    server.clearAnswers();
    QCOMPARE(bodyOf(), std::pair(200, content));

    // 5 requests in the first part, 3 and 2 in the second, 4 in the third: 14, with the refused
    // and canned ones among them.
    QCOMPARE(int(server.seen(path).size()), 14); // broken or not, every request was seen
    // Three misuses that throw instead of being ignored: a path that is not a release file, a
    // trickle without a piece size, and request number 0, since counting starts at 1.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, server.breakBody("auth/login", flip));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, server.breakBody(path, BodyFault{BodyFault::Kind::trickle}));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, server.breakBodyNth(path, 0, flip));
}

void TestDevServer::passwordsAreKeptOnlyAsSaltedHashes()
{
    const Options options = quickOptions();
    DevServer server(options);
    // Both accounts share one password, so the difference between their hashes below can only come
    // from the salts.
    const std::string password = "same password for both";
    server.createAccount("ann@example.test", password);
    server.createInvite("GOOD1", 1);
    Caller caller(server.start());
    // Bob registers over HTTP while Ann is created directly, so both ways of making an account are
    // checked for how they store the password.
    QCOMPARE(caller.registerAccount("bob@example.test", password, "GOOD1").status, 200);

    const auto stored = server.storedAccounts();
    QCOMPARE(int(stored.size()), 2);
    for (const StoredAccount& account : stored) {
        QCOMPARE(int(account.salt.size()), 16);
        QCOMPARE(account.iterations, options.pbkdf2Iterations);
        // Worked out again from the stored salt and rounds: the record holds everything a sign-in
        // needs without the password itself.
        QVERIFY(account.passwordHash == pbkdf2(password, account.salt, account.iterations));
        QVERIFY(account.passwordHash.find(password) == std::string::npos);
    }
    QVERIFY(stored[0].salt != stored[1].salt);
    QVERIFY(stored[0].passwordHash != stored[1].passwordHash);
}

void TestDevServer::demoDataHangsTogether()
{
    Options options = quickOptions();
    options.demo = true;
    DevServer server(options);
    Caller caller(server.start());
    const auto demo = server.demoAccount();
    QVERIFY(demo);
    // 10 is the shortest password that registration accepts, as registerChecks_data() shows.
    QVERIFY(demo->password.size() >= 10);
    const Reply signedIn = caller.logIn(demo->email, demo->password);
    QCOMPARE(signedIn.status, 200);
    const std::string access = signedIn.member("accessToken");

    // Fetched without a token: the game data is open, while characters and friends below need the
    // access token.
    const Json gameData = caller.get("launcher/game-data.json").json();
    QCOMPARE(gameData["startingLevel"].get<int>(), 1);
    std::set<std::string> professions;
    for (const Json& profession : gameData["professions"]) {
        professions.insert(profession["id"].get<std::string>());
        QVERIFY(profession["name"]["en"].is_string() && profession["baseClass"]["en"].is_string());
        const Json& levels = profession["xpToReachLevel"];
        // Each table starts at 0 and then rises strictly, so an amount of experience always falls
        // on one definite level. Two equal entries would leave a level that nobody could stay on.
        QVERIFY(levels.size() >= 2 && levels[0] == 0);
        for (std::size_t i = 1; i < levels.size(); ++i)
            QVERIFY(levels[i].is_number_integer() && levels[i] > levels[i - 1]);
    }
    QVERIFY(professions.size() >= 2);

    const Json characters = caller.get("api/characters", access).json();
    QVERIFY(characters.is_array() && characters.size() >= 3);
    int withProfession = 0;
    for (const Json& character : characters) {
        // An empty id stands for a character without a profession. Any other has to be one of
        // those collected from the game data, or a client would have no name or levels to show for
        // it.
        const std::string profession = character["professionId"].get<std::string>();
        QVERIFY(profession.empty() || professions.contains(profession));
        withProfession += profession.empty() ? 0 : 1;
        QVERIFY(character["professionXp"].is_number_integer());
    }
    QVERIFY(withProfession >= 3);

    const Json friends = caller.get("api/friends", access).json()["friends"];
    QVERIFY(friends.is_array() && friends.size() >= 5);
    const auto online =
        std::count_if(friends.begin(), friends.end(), [](const Json& f) { return f["isOnline"] == true; });
    // At least one friend online and at least one offline, so the demo shows both states.
    QVERIFY(online > 0 && online < std::ptrdiff_t(friends.size()));

    // The world list needs no token either. at(0) throws on an empty list, so the demo has to
    // offer at least one world.
    const Json world = caller.get("auth/worlds").json().at(0);
    QVERIFY(world["name"].is_string());
    QVERIFY(world["online"].is_number_integer() && world["capacity"].is_number_integer());
    QVERIFY(world["online"] <= world["capacity"]);

    // A fresh password on every new service.
    DevServer another(options);
    another.start();
    QVERIFY(another.demoAccount()->password != demo->password);
}

// QNetworkAccessManager needs an application object and its event loop, and the one without a GUI
// is enough for that.
QTEST_GUILESS_MAIN(TestDevServer)
#include "test_devserver.moc"
