// Redirects of the account service: followed within the service's own origin, never to another one,
// where the password, the refresh token or the access token would go with the request.

#include "account/authclient.h"
#include "account/securetokens.h"
#include "support/awaittask.h"
#include "support/memorystore.h"
#include "support/recordingserver.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

using namespace quenholt;
using namespace quenholt::test;

namespace {

const std::string tokenAnswer = R"({"accessToken":"access","refreshToken":"fresh","expiresInSeconds":900})";

// Answers as a willing account service would: tokens to every POST, an empty list to every GET.
void answerWillingly(const httplib::Request& request, httplib::Response& response)
{
    response.set_content(request.method == "POST" ? tokenAnswer : "[]", "application/json");
}

// Runs the named account operation: "ok", or "nothing" for a display helper's empty answer.
QCoro::Task<std::string> run(AuthClient* client, QString operation)
{
    if (operation == "logIn") {
        co_await client->logIn(QStringLiteral("player@veldspire.test"), QStringLiteral("correct horse battery"));
    } else if (operation == "resume") {
        const bool resumed = co_await client->resume();
        if (!resumed)
            co_return "not resumed";
    } else if (operation == "gameSession") {
        co_await client->gameSession();
    } else if (operation == "characters") {
        const auto characters = co_await client->characters();
        if (!characters)
            co_return "nothing";
    } else {
        throw std::logic_error("no such operation");
    }
    co_return "ok";
}

// How an operation ended: what it gave, or its account failure.
QString endingOf(const Outcome<std::string>& outcome)
{
    if (const auto error = outcome.errorAs<AuthException>())
        return QString::fromStdString(toText(error->failure));
    return QString::fromStdString(outcome.ok() ? *outcome.value : "unexpected: " + outcome.errorText());
}

} // namespace

class TestRedirects : public QObject {
    Q_OBJECT

private slots:
    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("path");      // the request the service redirects
        QTest::addColumn<QString>("operation"); // the account operation that makes it
        QTest::addColumn<bool>("sameOrigin");   // redirected within the service, or to the other origin
        QTest::addColumn<QString>("ending");
        auto row = [](const char* name, int status, const char* path, const char* operation, bool sameOrigin,
                      const char* ending) {
            QTest::newRow(name) << status << QString::fromLatin1(path) << QString::fromLatin1(operation) << sameOrigin
                                << QString::fromLatin1(ending);
        };
        const char* unavailable = "AuthFailure.unavailable";
        row("sign-in, 307 elsewhere", 307, "auth/login", "logIn", false, unavailable);
        row("sign-in, 308 elsewhere", 308, "auth/login", "logIn", false, unavailable);
        row("sign-in, 302 elsewhere", 302, "auth/login", "logIn", false, unavailable);
        row("refresh, 307 elsewhere", 307, "auth/refresh", "resume", false, unavailable);
        row("game session, 307 elsewhere", 307, "auth/game-session", "gameSession", false, unavailable);
        row("characters, 302 elsewhere", 302, "api/characters", "characters", false, "nothing");
        row("characters, 301 elsewhere", 301, "api/characters", "characters", false, "nothing");
        row("characters, 302 within the service", 302, "api/characters", "characters", true, "ok");
    }
    void redirects()
    {
        QFETCH(int, status);
        QFETCH(QString, path);
        QFETCH(QString, operation);
        QFETCH(bool, sameOrigin);
        QFETCH(QString, ending);

        RecordingServer elsewhere(&answerWillingly);
        const std::string redirected = path.toStdString();
        const std::string moved = "moved/" + redirected;
        RecordingServer* service = nullptr;
        RecordingServer front([&](const httplib::Request& request, httplib::Response& response) {
            if (request.path.substr(1) != redirected)
                return answerWillingly(request, response);
            response.status = status;
            const QUrl target = sameOrigin ? service->url(moved) : elsewhere.url(redirected);
            response.set_header("Location", target.toString().toStdString());
        });
        service = &front;

        // A client that the test made itself: the rule must not depend on how the client was made.
        QNetworkAccessManager http;
        auto store = std::make_shared<MemoryStore>();
        store->entries.insert(QStringLiteral("refresh_token"), QStringLiteral("stored-refresh"));
        AuthClient client(front.url(), std::make_shared<SecureTokens>(store), &http);
        if (path != "auth/login" && path != "auth/refresh")
            QCOMPARE(endingOf(await(run(&client, QStringLiteral("logIn")))), QStringLiteral("ok"));

        QCOMPARE(endingOf(await(run(&client, operation))), ending);
        std::vector<RecordingServer::Request> asked;
        std::vector<RecordingServer::Request> askedAfterMoving;
        for (const auto& request : front.seen()) {
            if (request.path == redirected)
                asked.push_back(request);
            if (request.path == moved)
                askedAfterMoving.push_back(request);
        }
        QVERIFY(!asked.empty()); // the redirect was really given
        if (sameOrigin) {
            // Followed, with the same credentials. (Qt 6.4 at times sends the first request twice when
            // it follows a redirect, so only "at least once" holds here.)
            QVERIFY(!askedAfterMoving.empty());
            QCOMPARE(askedAfterMoving[0].authorization, asked[0].authorization);
        } else {
            QCOMPARE(asked.size(), std::size_t(1));
            // Nothing reached the other origin: no password, no token, no request at all.
            QCOMPARE(elsewhere.seen().size(), std::size_t(0));
            if (operation == "resume")
                QCOMPARE(store->entries.value(QStringLiteral("refresh_token")), QStringLiteral("stored-refresh"));
        }
    }
};

QTEST_GUILESS_MAIN(TestRedirects)
#include "test_redirects.moc"
