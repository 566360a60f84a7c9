/*
 * Checks how the account client turns the service's answers about an account into results. A call
 * can end in three ways that the tests keep apart: a value, a call that succeeds but holds
 * nothing, and a call that fails with an exception. The tests start signed in on a new demo
 * service, and many then put a canned status and body on one path before asking the client for it.
 * The table-driven tests carry the operation as a string, which the test body maps to the client
 * call. What the client sent is checked through the requests the service has recorded.
 */
#include "servicefixture.h"

#include "support/deepjson.h"

using namespace quenholt;
using namespace quenholt::test;

// Qt Test runs init and cleanup around each test and each data row, so canned answers, a moved
// clock and stored tokens never carry over from one row to the next.
class TestAccountData : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> f;

private slots:
    // The sign-in is checked here because Qt Test skips the test body when init fails; a test
    // therefore never runs without a session.
    void init()
    {
        devserver::Options options;
        options.demo = true;
        f = std::make_unique<ServiceFixture>(options);
        QVERIFY(f->signIn());
    }
    // Runs after a failed check too. Destroying the fixture drops the client before the server it
    // talks to.
    void cleanup() { f.reset(); }

    void readsTheAccountFromTheService()
    {
        // A fresh account has an invite code of its own and its address; the world is open to all.
        const auto invite = await(f->client->myInvite());
        QVERIFY2(invite.ok(), invite.errorText().c_str());
        QVERIFY(invite.value->has_value() && !(*invite.value)->code.isEmpty());
        // The inner star opens the outcome and the outer one the optional answer inside it.
        QCOMPARE(**await(f->client->email()).value, QString::fromStdString(email));
        const auto world = *await(f->client->world()).value;
        QVERIFY(world && !world->name.isEmpty() && world->capacity > 0);
        const auto friends = await(f->client->friends());
        QVERIFY(friends.ok() && friends.value->has_value());
        const auto characters = await(f->client->characters());
        QVERIFY(characters.ok() && characters.value->has_value());
        const auto data = *await(f->client->gameData()).value;
        QVERIFY(data && !data->professions.isEmpty());

        // Bearer requests carry the access token the session holds.
        const std::string bearer = f->server->seen("auth/me").at(0).headers.at("authorization");
        // The test's clock stands still, so asking for the token again must give the same one that
        // the request for the address carried.
        QCOMPARE(bearer, "Bearer " + text(*await(f->client->currentToken()).value));
    }

    // An entry that is no object or has no string as its name is dropped, while a wrong or missing
    // lesser field only falls back to its default. Of the five entries, 42 and "Bo" go; Cy stays,
    // offline because "true" is a string, and Di's null profession becomes empty.
    void friendsSkipEntriesOfTheWrongShape()
    {
        f->answer("api/friends", 200, R"({"friends": [
            {"name": "Ana", "isOnline": true, "professionId": "smith"},
            {"name": 42, "isOnline": true},
            "Bo",
            {"name": "Cy", "isOnline": "true"},
            {"name": "Di", "professionId": null}
        ]})");
        const auto friends = *await(f->client->friends()).value;
        QVERIFY(friends);
        const std::vector<Friend> expected{{"Ana", true, "smith"}, {"Cy", false, ""}, {"Di", false, ""}};
        QCOMPARE(*friends, expected);
    }

    void friendsWithALoneSurrogateInANameAreAllRead()
    {
        // In a raw string the backslash is kept, so the service sends the JSON escape itself: the
        // first half of a surrogate pair with no second half. The client must put U+FFFD in its
        // place and still read the entry that follows.
        f->answer("api/friends", 200, R"({"friends": [
            {"name": "Ana\ud800", "isOnline": true},
            {"name": "Bo", "isOnline": false}
        ]})");
        const auto friends = *await(f->client->friends()).value;
        QVERIFY(friends);
        const std::vector<Friend> expected{{QStringLiteral("Ana\ufffd"), true, ""}, {"Bo", false, ""}};
        QCOMPARE(*friends, expected);
    }

    void friendsAnswerNothingOnFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The body alone would be a valid empty list, so only the status can make this row give
        // nothing.
        QTest::newRow("500") << 500 << QByteArray(R"({"friends": []})");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>");
        QTest::newRow("an array") << 200 << QByteArray("[]");
        QTest::newRow("friends not an array") << 200 << QByteArray(R"({"friends": {}})");
        // Nesting this deep can exhaust the stack of a parser that recurses without a limit; the
        // row expects the same empty answer as for text that is no JSON.
        QTest::newRow("100,000 deep") << 200 << nestedUnder("friends", hostileDepth);
    }
    // The call itself must succeed: trouble with the friends list reaches the caller as a missing
    // value, not as an exception. An empty list would be a value, so the two stay distinguishable.
    void friendsAnswerNothingOnFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        f->answer("api/friends", status, body.toStdString());
        const auto friends = await(f->client->friends());
        QVERIFY2(friends.ok(), friends.errorText().c_str());
        QVERIFY(!friends.value->has_value());
    }

    void slowAnswersAreCutOff()
    {
        // The client's limit is 300 ms here; the service would take ten seconds.
        f->server->answer("api/friends", devserver::CannedAnswer{200, R"({"friends": []})", "application/json",
                                                                 std::chrono::seconds(10)});
        f->server->answer("auth/worlds",
                          devserver::CannedAnswer{200, R"([])", "application/json", std::chrono::seconds(10)});
        // In time, the canned friends body would have given an empty list, which counts as a
        // value; no value at all shows that the client stopped waiting.
        QVERIFY(!await(f->client->friends()).value->has_value());
        QVERIFY(!await(f->client->world()).value->has_value());
    }

    void friendsRefreshAStaleSession()
    {
        // Moves only the client's clock, by an hour, which makes the access token stale without
        // any real waiting.
        f->now = f->now.addSecs(3600);
        QVERIFY(await(f->client->friends()).value->has_value());
        QCOMPARE(f->server->seen("auth/refresh").size(), 1u);
        // With the session gone, friends give nothing rather than failing.
        f->store->entries.clear();
        // The old client still holds its renewed token in memory, so emptying the store is not
        // enough; a new client has only the store to go by.
        f->client = f->makeClient(f->serviceAddress());
        QVERIFY(!await(f->client->friends()).value->has_value());
    }

    // Missing and null fields both take the defaults: offline, no profession, 0 experience. Bo
    // shows this for a missing flag and a null number, Cy for a null flag and a missing number.
    void characters()
    {
        f->answer("api/characters", 200, R"([
            {"name": "Ana", "isOnline": true, "professionId": "smith", "professionXp": 120},
            {"name": "Bo", "professionXp": null},
            {"name": "Cy", "isOnline": null, "professionId": null}
        ])");
        const std::vector<AccountCharacter> expected{
            {"Ana", true, "smith", 120}, {"Bo", false, "", 0}, {"Cy", false, "", 0}};
        QCOMPARE(**await(f->client->characters()).value, expected);
    }

    // Bodies that arrive with status 200 but break the expected shape. Unlike the friends list,
    // one bad character entry fails the whole answer, even when the entry before it is good.
    void malformedAnswersReachTheCaller_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("characters: entry without a name")
            << "characters" << QByteArray("api/characters") << QByteArray(R"([{"name": "A"}, {"isOnline": true}])");
        QTest::newRow("characters: not an array") << "characters" << QByteArray("api/characters") << QByteArray("{}");
        // Experience must be an integer: null reads as 0, but 1.5 is an error and is not rounded.
        QTest::newRow("characters: xp a real")
            << "characters" << QByteArray("api/characters") << QByteArray(R"([{"name": "A", "professionXp": 1.5}])");
        QTest::newRow("world: no capacity")
            << "world" << QByteArray("auth/worlds") << QByteArray(R"([{"name": "W", "online": 1}])");
        QTest::newRow("world: an object") << "world" << QByteArray("auth/worlds") << QByteArray(R"({"name": "W"})");
        QTest::newRow("invite: code without uses")
            << "myInvite" << QByteArray("auth/my-invite") << QByteArray(R"({"code": "ABC"})");
        QTest::newRow("email: a number") << "email" << QByteArray("auth/me") << QByteArray(R"({"email": 5})");
        QTest::newRow("settings: no flag") << "inviteRequired" << QByteArray("auth/settings") << QByteArray("{}");
        QTest::newRow("game data: no professions")
            << "gameData" << QByteArray("launcher/game-data.json") << QByteArray(R"({"startingLevel": 1})");
        QTest::newRow("game session: no token")
            << "gameSession" << QByteArray("auth/game-session") << QByteArray(R"({"session": "x"})");
        // Here too deep a body is an error, while the same body for characters or the address
        // gives nothing (see nonSuccessAnswersGiveNothing_data).
        QTest::newRow("game session: 100,000 deep")
            << "gameSession" << QByteArray("auth/game-session") << nestedArrays(hostileDepth);
    }
    // The operations return different types, so only the exception is kept, which has the same
    // type for all of them. A name that matches no branch runs gameSession.
    void malformedAnswersReachTheCaller()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        f->answer(path.toStdString(), 200, body.toStdString());
        std::exception_ptr error;
        if (operation == "characters")
            error = await(f->client->characters()).error;
        else if (operation == "world")
            error = await(f->client->world()).error;
        else if (operation == "myInvite")
            error = await(f->client->myInvite()).error;
        else if (operation == "email")
            error = await(f->client->email()).error;
        else if (operation == "inviteRequired")
            error = await(f->client->inviteRequired()).error;
        else if (operation == "gameData")
            error = await(f->client->gameData()).error;
        else
            error = await(f->client->gameSession()).error;
        // Must come before the rethrow, since rethrowing a null exception_ptr is undefined
        // behaviour.
        QVERIFY(error);
        // Handlers are tried in order, so the expected type stands first and passes silently; any
        // other standard exception fails the test with its text.
        try {
            std::rethrow_exception(error);
        } catch (const MalformedAnswer&) {
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // Cases in which the client has nothing to report and does not treat that as an error: refused
    // requests, bodies that are no JSON or nested too deeply, and well-formed answers whose
    // content is null or empty.
    void nonSuccessAnswersGiveNothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("invite: null code")
            << "myInvite" << QByteArray("auth/my-invite") << 200 << QByteArray(R"({"code": null, "usesLeft": 3})");
        // The body is complete, so this row shows that the status outweighs it.
        QTest::newRow("invite: 404 with a code")
            << "myInvite" << QByteArray("auth/my-invite") << 404 << QByteArray(R"({"code": "ABC", "usesLeft": 3})");
        QTest::newRow("invite: not JSON") << "myInvite" << QByteArray("auth/my-invite") << 200 << QByteArray("<html>");
        QTest::newRow("email: 500") << "email" << QByteArray("auth/me") << 500 << QByteArray(R"({"email": "a@b.c"})");
        QTest::newRow("email: null") << "email" << QByteArray("auth/me") << 200 << QByteArray(R"({"email": null})");
        // An empty list has the right shape; there is just no first world to report.
        QTest::newRow("world: empty") << "world" << QByteArray("auth/worlds") << 200 << QByteArray("[]");
        QTest::newRow("world: 503") << "world" << QByteArray("auth/worlds") << 503 << QByteArray("[]");
        QTest::newRow("characters: 401") << "characters" << QByteArray("api/characters") << 401 << QByteArray("[]");
        QTest::newRow("characters: HTML") << "characters" << QByteArray("api/characters") << 200 << QByteArray("<p>");
        QTest::newRow("game data: 404") << "gameData" << QByteArray("launcher/game-data.json") << 404
                                        << QByteArray("{}");
        QTest::newRow("game data: HTML") << "gameData" << QByteArray("launcher/game-data.json") << 200
                                         << QByteArray("<html>");
        QTest::newRow("game data: 100,000 deep")
            << "gameData" << QByteArray("launcher/game-data.json") << 200 << nestedUnder("professions", hostileDepth);
        QTest::newRow("characters: 100,000 deep")
            << "characters" << QByteArray("api/characters") << 200 << nestedArrays(hostileDepth);
        QTest::newRow("email: 100,000 deep") << "email" << QByteArray("auth/me") << 200 << nestedArrays(hostileDepth);
    }
    // The star opens the outcome and the negation tests the optional inside, so the call has to
    // succeed and still hold nothing.
    void nonSuccessAnswersGiveNothing()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        f->answer(path.toStdString(), status, body.toStdString());
        bool nothing = false;
        if (operation == "myInvite")
            nothing = !*await(f->client->myInvite()).value;
        else if (operation == "email")
            nothing = !*await(f->client->email()).value;
        else if (operation == "world")
            nothing = !*await(f->client->world()).value;
        else if (operation == "characters")
            nothing = !*await(f->client->characters()).value;
        else
            nothing = !*await(f->client->gameData()).value;
        QVERIFY(nothing);
    }

    // The service may list several worlds, but the client reports the first: 10 of 100 places
    // taken, with the second entry ignored.
    void onlyTheFirstWorldCounts()
    {
        f->answer("auth/worlds", 200, R"([{"name": "First", "online": 10, "capacity": 100},
                                          {"name": "Second", "online": 1, "capacity": 5}])");
        QCOMPARE(**await(f->client->world()).value, (WorldStatus{"First", 10, 100}));
    }

    void inviteRequired()
    {
        f->server->setInviteRequired(false);
        QCOMPARE(*await(f->client->inviteRequired()).value, false);
        f->server->setInviteRequired(true);
        QCOMPARE(*await(f->client->inviteRequired()).value, true);
        // A body that can't be read counts as "invite required", so the player is asked for a code
        // when the setting is unknown.
        f->answer("auth/settings", 500, "<html>");
        QCOMPARE(*await(f->client->inviteRequired()).value, true);
        // The status is not looked at.
        f->server->clearAnswers();
        // The service's own setting is still true, so false can only have come from this body.
        f->answer("auth/settings", 503, R"({"inviteRequired": false})");
        QCOMPARE(*await(f->client->inviteRequired()).value, false);
    }

    void gameSession()
    {
        const auto session = await(f->client->gameSession());
        QVERIFY2(session.ok(), session.errorText().c_str());
        QVERIFY(f->server->isGameSessionValid(text(*session.value)));
        const auto sent = f->server->seen("auth/game-session").at(0);
        QCOMPARE(sent.headers.at("content-type"), std::string("application/json"));
        // Compared as text, so field order and spacing count. The stored token can be read after
        // the call because no refresh has replaced it.
        QCOMPARE(sent.body, R"({"refreshToken":")" + text(*f->storedToken()) + R"("})");
    }

    // Only a 401 leads to a refresh and a second request. The last column counts refreshes: one
    // for each 401 row, whether or not the refresh works, and none for the 500.
    void gameSessionRetriesOnceAfterA401_data()
    {
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<bool>("refreshWorks");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("401, refreshed, 200") << 401 << true << true << 1;
        QTest::newRow("401, refresh refused") << 401 << false << false << 1;
        QTest::newRow("500 is not retried") << 500 << true << false << 0;
    }
    void gameSessionRetriesOnceAfterA401()
    {
        QFETCH(int, firstStatus);
        QFETCH(bool, refreshWorks);
        QFETCH(bool, succeeds);
        QFETCH(int, refreshes);
        // Replaces the first answer alone; a second request reaches the service's real handler,
        // which is how the first row can end with a valid session.
        f->server->answerNth("auth/game-session", 1,
                             devserver::CannedAnswer{firstStatus, R"({"code":"invalid_token"})"});
        if (!refreshWorks)
            f->answer("auth/refresh", 401, R"({"code":"invalid_token"})");
        const auto session = await(f->client->gameSession());
        QCOMPARE(int(f->server->seen("auth/refresh").size()), refreshes);
        if (succeeds) {
            QVERIFY2(session.ok(), session.errorText().c_str());
            QVERIFY(f->server->isGameSessionValid(text(*session.value)));
            QCOMPARE(f->server->seen("auth/game-session").size(), 2u);
        } else {
            // Both failing rows end as an expired session, the 500 too, whose body carries the
            // same code as the 401.
            QCOMPARE(session.errorAs<AuthException>()->failure, AuthFailure::sessionExpired);
        }
    }

    // The session is still in the store, so a service that can't be reached must be reported as
    // unavailable and not as an expired session.
    void gameSessionWithoutTheServiceIsUnavailable()
    {
        f->client = f->makeClient(deadAddress());
        QCOMPARE(await(f->client->gameSession()).errorAs<AuthException>()->failure, AuthFailure::unavailable);
    }
};

// Sets up a core application without a display, which gives the network calls their event loop.
// The moc output is included below because the test class is declared in this source file.
QTEST_GUILESS_MAIN(TestAccountData)
#include "test_accountdata.moc"
