/*
 * Checks how the account client opens, renews and ends a session: sign-in, registration, refresh,
 * resuming at a new start and log-out. Each test gets its own service with one account, an
 * in-memory store and a clock moved by hand, and judges a call by its outcome, by the requests the
 * service saw and by the refresh token left in the store. The access token is held by the client,
 * while the refresh token is stored and replaced at each successful refresh. The tests of
 * overlapping calls start tasks without waiting, hold back an answer of the service or a write to
 * the store, let another call run in between, then release it and check who won.
 */
#include "servicefixture.h"

#include "account/sharedoutcome.h"

#include <utility>

using namespace quenholt;
using namespace quenholt::test;
using namespace std::chrono_literals;

// Lets these types be columns of a test table, whose cells Qt Test handles through the meta-type
// system. The optional serves tables in which some rows expect no failure.
Q_DECLARE_METATYPE(quenholt::AuthFailure)
Q_DECLARE_METATYPE(std::optional<quenholt::AuthFailure>)

namespace {

// A secure store whose writes wait, while it is held, until the test lets them go: a keychain that
// is slow to write.
class GatedStore final : public SecureStore {
public:
    // Shares its entries with the fixture's store, so the test can look there to see which writes
    // have passed the gate.
    explicit GatedStore(std::shared_ptr<MemoryStore> entries)
        : m_entries(std::move(entries))
    {
    }
    int waiting = 0; // writes held at the gate

    // Affects writes that begin from now on; one that has already passed goes on undisturbed.
    void hold() { m_gate = std::make_shared<SharedOutcome<bool>>(); }
    // Needs a hold() before it, as there is no gate to settle otherwise. The member is emptied
    // before the gate is settled, so a write that starts while the held ones resume finds no gate
    // and goes straight through.
    void letGo() { std::exchange(m_gate, nullptr)->settle(true); }

    QCoro::Task<std::optional<QString>> read(QString key) override { return m_entries->read(key); }
    // The parameters are taken by value, so the coroutine keeps its own copies while it is
    // suspended. Nothing reaches the entries until the gate is settled.
    QCoro::Task<bool> write(QString key, QString value) override
    {
        // A copy of the pointer keeps the gate alive for this write, since letGo() empties the
        // member while the write still waits.
        if (const auto gate = m_gate) {
            // Counted before suspending, so a test that sees a number above zero knows the write
            // has really arrived.
            ++waiting;
            auto opened = SharedOutcome<bool>::wait(gate);
            co_await std::move(opened);
            --waiting;
        }
        co_return co_await m_entries->write(key, value);
    }
    // Not gated: a log-out can delete the entry while an older write is still waiting, which is
    // the order the stalled-refresh test needs.
    QCoro::Task<bool> remove(QString key) override { return m_entries->remove(key); }

private:
    std::shared_ptr<MemoryStore> m_entries;
    std::shared_ptr<SharedOutcome<bool>> m_gate; // while held: settled when the writes may go on
};

// Starts `task` now; QCoro::waitFor on the result later collects how it ended.
template <typename T> QCoro::Task<Outcome<ValueOf<T>>> started(QCoro::Task<T> task)
{
    // A QCoro task runs at once up to its first suspension, so the call is already under way when
    // this returns. A failure ends up in the Outcome and is not thrown at whoever waits for it.
    return quenholt::test::detail::capture<T>(std::move(task));
}

} // namespace

// Unlike the account data tests, these begin signed out, because signing in is itself under test.
// A test that needs other service options calls startServer again, which replaces the service and
// the client but keeps the store and the clock.
class TestAuthClient : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> f;

private slots:
    void init() { f = std::make_unique<ServiceFixture>(); }
    void cleanup() { f.reset(); }

    void signsInAndKeepsTheRefreshToken()
    {
        QVERIFY(f->signIn());
        const auto sent = f->server->seen("auth/login");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].method, std::string("POST"));
        QCOMPARE(sent[0].headers.at("content-type"), std::string("application/json"));
        // Compared as text, so the order of the fields and the lack of spaces are part of the
        // check.
        QCOMPARE(sent[0].body, R"({"email":")" + email + R"(","password":")" + password + R"("})");
        const auto stored = f->storedToken();
        QVERIFY(stored && !stored->isEmpty());
        QVERIFY(f->server->isRefreshTokenValid(text(*stored)));
        const auto token = await(f->client->currentToken());
        QVERIFY(token.ok() && !token.value->isEmpty());
        QVERIFY(f->server->seen("auth/refresh").empty()); // the held token was handed out
    }

    // A code the client knows decides the failure. Without one the status does: 429 means slow
    // down, the others here mean unavailable. So 429 with "too_many_attempts" is tooManyAttempts,
    // but 429 with "nope" is slowDown.
    void refusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<AuthFailure>("failure");
        auto row = [](const char* name, int status, const char* body, AuthFailure failure) {
            QTest::newRow(name) << status << QByteArray(body) << failure;
        };
        row("invalid credentials", 401, R"({"code":"invalid_credentials"})", AuthFailure::invalidCredentials);
        row("invalid email", 400, R"({"code":"invalid_email"})", AuthFailure::invalidEmail);
        row("weak password", 400, R"({"code":"weak_password"})", AuthFailure::weakPassword);
        row("email taken", 409, R"({"code":"email_taken"})", AuthFailure::emailTaken);
        row("invalid invite", 400, R"({"code":"invalid_invite"})", AuthFailure::invalidInvite);
        row("too many attempts", 429, R"({"code":"too_many_attempts"})", AuthFailure::tooManyAttempts);
        // The same code that ends a session during a refresh has the same meaning at sign-in.
        row("invalid token", 401, R"({"code":"invalid_token"})", AuthFailure::sessionExpired);
        row("429 without a body", 429, "", AuthFailure::slowDown);
        row("500 with HTML", 500, "<html><body>down</body></html>", AuthFailure::unavailable);
        row("400 with an unknown code", 400, R"({"code":"nope"})", AuthFailure::unavailable);
        row("429 with an unknown code", 429, R"({"code":"nope"})", AuthFailure::slowDown);
        // A code of the wrong type is treated like an unknown one, not as a malformed answer.
        row("code not a string", 400, R"({"code":7})", AuthFailure::unavailable);
        row("body an array", 400, R"(["invalid_credentials"])", AuthFailure::unavailable);
        // The body is a complete token answer, so this row shows that a 201 is refused for its
        // status alone.
        row("201 is not success", 201, R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":60})",
            AuthFailure::unavailable);
    }
    // Each refusal must arrive as an AuthException whose text names the failure, and must leave no
    // token in the store.
    void refusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(AuthFailure, failure);
        f->answer("auth/login", status, body.toStdString());
        const auto outcome = await(f->client->logIn(QString::fromStdString(email), QString::fromStdString(password)));
        const auto error = outcome.errorAs<AuthException>();
        QVERIFY2(error, outcome.errorText().c_str());
        QCOMPARE(error->failure, failure);
        QCOMPARE(QString(error->what()), "AuthException(" + QString::fromStdString(toText(failure)) + ")");
        QVERIFY(!f->storedToken());
    }

    // Uses the service's own refusals in place of canned ones, so that client and service are
    // shown to agree on the codes.
    void refusalsOfTheService()
    {
        f->server->setInviteRequired(true);
        // An invite that exists but has no uses left, to be told apart from NOSUCH, which was
        // never created.
        f->server->createInvite("SPENT", 0);
        // Gives an empty optional when the call succeeded or failed in another way, so the
        // comparison fails with a readable message and no null pointer is followed. The word
        // "template" is needed because the type of the outcome depends on the lambda's argument.
        auto failureOf = [](const auto& outcome) {
            const auto error = outcome.template errorAs<AuthException>();
            return error ? std::optional(error->failure) : std::nullopt;
        };
        QCOMPARE(failureOf(await(f->client->logIn(QString::fromStdString(email), "wrong password!"))),
                 AuthFailure::invalidCredentials);
        // The invite "x" does not exist either, yet the answer is emailTaken: the taken address is
        // reported first.
        QCOMPARE(failureOf(await(f->client->register_(QString::fromStdString(email), "long enough password", "x"))),
                 AuthFailure::emailTaken);
        QCOMPARE(failureOf(await(f->client->register_("new@veldspire.test", "long enough password", "NOSUCH"))),
                 AuthFailure::invalidInvite);
        QCOMPARE(failureOf(await(f->client->register_("new@veldspire.test", "long enough password", "SPENT"))),
                 AuthFailure::invalidInvite);
        f->server->createInvite("FRESH", 1);
        // A successful registration also signs in, so a refresh token is stored afterwards without
        // a separate login. The refused attempts above stored none.
        QVERIFY(await(f->client->register_("new@veldspire.test", "long enough password", "FRESH")).ok());
        QVERIFY(f->storedToken());
        QCOMPARE(failureOf(await(f->client->register_("other@veldspire.test", "long enough password", "FRESH"))),
                 AuthFailure::invalidInvite); // its one use is gone
    }

    // With the limit set to 3, three wrong passwords are answered as invalid credentials. The next
    // attempt is refused as too many attempts even though its password is right.
    void repeatedWrongPasswordsLockTheAccount()
    {
        devserver::Options options;
        options.wrongPasswordsBeforeLock = 3;
        f->startServer(options);
        const QString address = QString::fromStdString(email);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(await(f->client->logIn(address, "wrong password!")).errorAs<AuthException>()->failure,
                     AuthFailure::invalidCredentials);
        const auto locked = await(f->client->logIn(address, QString::fromStdString(password)));
        QCOMPARE(locked.errorAs<AuthException>()->failure, AuthFailure::tooManyAttempts);
        // This is the service's clock, which runs apart from the fixture's "now" that the client
        // reads. After an hour the lock is gone.
        f->server->advanceClock(std::chrono::hours(1));
        QVERIFY(f->signIn());
    }

    // The limit counts requests of different kinds together: three questions about the invite
    // setting use up the minute's allowance, so the login that follows is turned away despite its
    // correct password.
    void oneAddressSendingTooMuchIsSlowedDown()
    {
        devserver::Options options;
        options.requestsPerAddressPerMinute = 3;
        f->startServer(options);
        for (int i = 0; i < 3; ++i)
            QVERIFY(await(f->client->inviteRequired()).ok());
        const auto outcome = await(f->client->logIn(QString::fromStdString(email), QString::fromStdString(password)));
        QCOMPARE(outcome.errorAs<AuthException>()->failure, AuthFailure::slowDown);
    }

    void registerChecksBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<std::optional<AuthFailure>>("failure");
        const QString good = "long enough password";
        // An empty optional marks the rows that pass the client's checks and reach the service.
        const std::optional<AuthFailure> ok;
        // The address is trimmed first, then needs one @, a dot after it that is not the last
        // character, and no space inside.
        QTest::newRow("plain") << "a@b.cd" << good << ok;
        QTest::newRow("spaces around are trimmed") << "  a@b.cd \t" << good << ok;
        QTest::newRow("space inside") << "a b@c.de" << good << std::optional(AuthFailure::invalidEmail);
        QTest::newRow("no dot after @") << "a@bcd" << good << std::optional(AuthFailure::invalidEmail);
        QTest::newRow("two @") << "a@b@c.de" << good << std::optional(AuthFailure::invalidEmail);
        QTest::newRow("dot at the end") << "a@bc." << good << std::optional(AuthFailure::invalidEmail);
        QTest::newRow("empty") << "   " << good << std::optional(AuthFailure::invalidEmail);
        // Both values are bad; the address is checked first, so its failure is the one reported.
        QTest::newRow("bad email beats short password") << "nope"
                                                        << "short" << std::optional(AuthFailure::invalidEmail);
        // The password must have 10 to 200 UTF-16 code units, both ends included; the four rows
        // from here stand on either side of each limit.
        QTest::newRow("9 characters") << "a@b.cd" << QString(9, 'x') << std::optional(AuthFailure::weakPassword);
        QTest::newRow("10 characters") << "a@b.cd" << QString(10, 'x') << ok;
        QTest::newRow("200 characters") << "a@b.cd" << QString(200, 'x') << ok;
        QTest::newRow("201 characters") << "a@b.cd" << QString(201, 'x') << std::optional(AuthFailure::weakPassword);
        // Five characters outside the Basic Multilingual Plane are ten UTF-16 code units.
        QTest::newRow("astral characters count twice") << "a@b.cd" << QString::fromUtf8("🐉🐉🐉🐉🐉") << ok;
        QTest::newRow("padding is not trimmed") << "a@b.cd"
                                                << "  12345  " << std::optional(AuthFailure::weakPassword);
    }
    void registerChecksBeforeAnyRequest()
    {
        QFETCH(QString, address);
        QFETCH(QString, secret);
        QFETCH(std::optional<AuthFailure>, failure);
        // The empty invite code used below would otherwise be refused by the service, and the rows
        // that should pass would fail.
        f->server->setInviteRequired(false);
        const auto outcome = await(f->client->register_(address, secret, ""));
        const auto sent = f->server->seen("auth/register");
        if (failure) {
            QCOMPARE(outcome.errorAs<AuthException>()->failure, *failure);
            // A value refused by the client's own checks must not leave the machine.
            QVERIFY(sent.empty());
        } else {
            QVERIFY2(outcome.ok(), outcome.errorText().c_str());
            QCOMPARE(sent.size(), 1u);
            const Json body = parseJson(sent[0].body);
            // The address is sent trimmed, the password exactly as given.
            QCOMPARE(body.dump(),
                     Json({{"email", text(address.trimmed())}, {"password", text(secret)}, {"inviteCode", ""}}).dump());
        }
    }

    // The token is handed out until 60 seconds before its end: 3600 - 60 = 3540. With a lifetime
    // of 60 seconds or less nothing remains, so even the first request for the token refreshes it.
    void accessTokenIsRefreshedAMinuteBeforeItExpires_data()
    {
        QTest::addColumn<int>("lifetime");
        QTest::addColumn<int>("heldFor"); // seconds the first token is handed out without a refresh
        QTest::newRow("an hour") << 3600 << 3540;
        QTest::newRow("thirty seconds") << 30 << 0;
        QTest::newRow("exactly a minute") << 60 << 0;
    }
    void accessTokenIsRefreshedAMinuteBeforeItExpires()
    {
        QFETCH(int, lifetime);
        QFETCH(int, heldFor);
        devserver::Options options;
        options.accessTokenLifetime = std::chrono::seconds(lifetime);
        f->startServer(options);
        QVERIFY(f->signIn());
        // Read before currentToken is called, because for the short lifetimes that call already
        // replaces the stored token.
        const QString firstRefresh = *f->storedToken();
        const QString first = *await(f->client->currentToken()).value;
        // For an hour's lifetime the clock first stands at 3539 seconds, where the first token is
        // still given, then at 3540, where the next call has to refresh.
        if (heldFor > 0) {
            f->now = f->now.addSecs(heldFor - 1);
            QCOMPARE(*await(f->client->currentToken()).value, first);
            QVERIFY(f->server->seen("auth/refresh").empty());
            f->now = f->now.addSecs(1);
        } else {
            QCOMPARE(f->server->seen("auth/refresh").size(), 1u); // the first call already refreshed
        }
        // The short-lived rows have refreshed once by now and the long one not at all, so the
        // check below looks for one more than this count.
        const std::size_t before = f->server->seen("auth/refresh").size();
        const auto renewed = await(f->client->currentToken());
        QVERIFY2(renewed.ok(), renewed.errorText().c_str());
        QCOMPARE(f->server->seen("auth/refresh").size(), before + 1);
        QVERIFY(*renewed.value != first);
        // The refresh token rotated: the stored one is new and the first one is dead.
        QVERIFY(*f->storedToken() != firstRefresh);
        QVERIFY(!f->server->isRefreshTokenValid(text(firstRefresh)));
        QVERIFY(f->server->isRefreshTokenValid(text(*f->storedToken())));
    }

    // Tells apart the three endings of a resume: true when a session was renewed, false when the
    // player has to sign in again, and an exception when the service could not say.
    void resume()
    {
        // Nothing stored: no, and nothing is sent.
        QCOMPARE(*await(f->client->resume()).value, false);
        QVERIFY(f->server->seen("auth/refresh").empty());
        QCOMPARE(await(f->client->currentToken()).errorAs<AuthException>()->failure, AuthFailure::sessionExpired);

        QVERIFY(f->signIn());
        const QString stored = *f->storedToken();
        // A fresh client (a new start) resumes from the stored token alone.
        f->client = f->makeClient(f->serviceAddress());
        QCOMPARE(*await(f->client->resume()).value, true);
        // Resuming goes through a refresh, so the stored token has been replaced by a new one.
        QVERIFY(*f->storedToken() != stored);

        // An unavailable service keeps the stored token for a later try.
        const QString kept = *f->storedToken();
        f->answer("auth/refresh", 503, "");
        // A new client again, so that the attempt depends on the stored token and not on an access
        // token already in memory.
        f->client = f->makeClient(f->serviceAddress());
        QCOMPARE(await(f->client->resume()).errorAs<AuthException>()->failure, AuthFailure::unavailable);
        QCOMPARE(*f->storedToken(), kept);

        // A token the service declares invalid is deleted.
        f->server->clearAnswers();
        f->answer("auth/refresh", 401, R"({"code":"invalid_token"})");
        // A refusal is a plain "no" here, not an exception. The dead token is removed, so a later
        // start has nothing to try.
        QCOMPARE(*await(f->client->resume()).value, false);
        QVERIFY(!f->storedToken());
    }

    // Answers with status 200 that lack a field or have one of the wrong type. The types are
    // strict: a lifetime of 3600.0 is refused although it equals a whole number.
    void malformedTokenAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("<html>ok</html>");
        QTest::newRow("not an object") << QByteArray(R"(["a","r",60])");
        QTest::newRow("no access token") << QByteArray(R"({"refreshToken":"r","expiresInSeconds":60})");
        QTest::newRow("refresh token a number")
            << QByteArray(R"({"accessToken":"a","refreshToken":1,"expiresInSeconds":60})");
        QTest::newRow("lifetime a real") << QByteArray(
            R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":3600.0})");
        QTest::newRow("lifetime a string")
            << QByteArray(R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":"3600"})");
    }
    void malformedTokenAnswers()
    {
        QFETCH(QByteArray, body);
        f->answer("auth/login", 200, body.toStdString());
        const auto outcome = await(f->client->logIn(QString::fromStdString(email), QString::fromStdString(password)));
        QVERIFY2(outcome.errorAs<MalformedAnswer>(), outcome.errorText().c_str());
        // A malformed answer has its own exception type, so it can't be mistaken for a refusal by
        // the service.
        QVERIFY(!outcome.errorAs<AuthException>());
        // Some rows carry a usable refresh token, but nothing is stored unless the whole answer is
        // right.
        QVERIFY(!f->storedToken());
    }

    void logOut()
    {
        QVERIFY(f->signIn());
        // Kept aside because the log-out deletes the entry, and the checks below still need the
        // token.
        const QString stored = *f->storedToken();
        QVERIFY(await(f->client->logOut()).ok());
        QVERIFY(!f->storedToken());
        QVERIFY(!f->server->isRefreshTokenValid(text(stored)));
        QCOMPARE(f->server->seen("auth/logout").at(0).body, R"({"refreshToken":")" + text(stored) + R"("})");
        // The access token in memory must be gone as well, not only the stored refresh token.
        QCOMPARE(await(f->client->currentToken()).errorAs<AuthException>()->failure, AuthFailure::sessionExpired);
    }

    // Six callers find the access token stale at once: one refresh is sent, and its outcome is theirs.
    void concurrentCallersShareOneRefresh_data()
    {
        // The rows cover the three ways a shared refresh can end. Only a refusal empties the
        // store; an unavailable service leaves the old token for a later try.
        QTest::addColumn<int>("status"); // 0: the service's own answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<AuthFailure>>("failure");
        QTest::addColumn<bool>("kept"); // a refresh token is stored afterwards
        const std::optional<AuthFailure> none;
        QTest::newRow("renewed") << 0 << QByteArray() << none << true;
        QTest::newRow("session refused") << 401 << QByteArray("{\"code\":\"invalid_token\"}")
                                         << std::optional(AuthFailure::sessionExpired) << false;
        QTest::newRow("service unavailable") << 503 << QByteArray() << std::optional(AuthFailure::unavailable) << true;
    }
    void concurrentCallersShareOneRefresh()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<AuthFailure>, failure);
        QFETCH(bool, kept);
        QVERIFY(f->signIn());
        const QString signedIn = *f->storedToken();
        f->now = f->now.addSecs(3600); // the access token has gone stale
        if (status != 0)
            f->answer("auth/refresh", status, body.toStdString());

        // All six calls are started before any of them is waited for. Waiting for each in turn
        // would let the first finish its refresh, and the others would never overlap with it.
        std::vector<QCoro::Task<Outcome<QString>>> callers;
        callers.reserve(6);
        for (int i = 0; i < 6; ++i)
            callers.push_back(started(f->client->currentToken()));
        // Waiting for one caller runs the event loop, in which the others make progress too, so
        // the order of collecting does not matter.
        std::vector<Outcome<QString>> outcomes;
        outcomes.reserve(callers.size());
        for (auto& caller : callers)
            outcomes.push_back(QCoro::waitFor(std::move(caller)));

        // Counted when all callers have ended, so a late second refresh would show up here.
        QCOMPARE(f->server->seen("auth/refresh").size(), 1u);
        for (const auto& outcome : outcomes) {
            if (failure) {
                const auto error = outcome.errorAs<AuthException>();
                QVERIFY2(error, outcome.errorText().c_str());
                QCOMPARE(error->failure, *failure);
            } else {
                QVERIFY2(outcome.ok(), outcome.errorText().c_str());
                QVERIFY(*outcome.value == *outcomes.front().value); // (tokens are not printed)
            }
        }
        QCOMPARE(f->storedToken().has_value(), kept);
        if (failure) {
            // After a 503 the token must be the very one from the sign-in, not just some token.
            if (kept)
                QVERIFY(*f->storedToken() == signedIn);
            return;
        }
        // A successful refresh rotates the refresh token, so the stored one must differ from the
        // one the sign-in left.
        QVERIFY(*f->storedToken() != signedIn);
        QVERIFY(f->server->isRefreshTokenValid(text(*f->storedToken())));
        // The renewed token is held: a later caller gets it without another refresh.
        QVERIFY(*await(f->client->currentToken()).value == *outcomes.front().value);
        QCOMPARE(f->server->seen("auth/refresh").size(), 1u);
    }

    // A sign-in while a refresh of the older session is on its way: the refresh's refusal of that
    // older token leaves the new session alone.
    void aRefusedRefreshKeepsANewerSignIn()
    {
        QVERIFY(f->signIn());
        f->now = f->now.addSecs(3600);
        f->answer("auth/refresh", 401, "{\"code\":\"invalid_token\"}");
        // The request still reaches the service; only the answer waits, which keeps the refresh
        // open for as long as the test needs.
        f->server->holdAnswers("auth/refresh");
        auto caller = started(f->client->currentToken());
        // Makes sure the refresh is on its way with the older token before the new sign-in starts;
        // without this wait the two might not overlap.
        QVERIFY(QTest::qWaitFor([this] { return !f->server->seen("auth/refresh").empty(); }, 10'000));
        QVERIFY(f->signIn());
        const QString newer = *f->storedToken();
        // The refusal of the older token arrives only now, when the newer session is already
        // stored.
        f->server->releaseAnswers("auth/refresh");
        const auto outcome = QCoro::waitFor(std::move(caller));
        // The waiting caller does not see the refusal: it gets a token, which the last check shows
        // to be that of the newer session.
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QVERIFY(f->storedToken() == newer);
        QVERIFY(f->server->isRefreshTokenValid(text(newer)));
        f->server->clearAnswers();
        QVERIFY(*await(f->client->currentToken()).value == *outcome.value); // the new session's token
    }

    // Logging out while a refresh is stalled (its answer late at the service, or its keychain write
    // slow) stays logged out: nothing comes back to the keychain, the session the late answer opened
    // is revoked too, and the next start finds no session.
    void logOutDuringAStalledRefreshSticks_data()
    {
        QTest::addColumn<bool>("keychainSlow");
        QTest::newRow("answer late") << false;
        QTest::newRow("keychain write slow") << true;
    }
    void logOutDuringAStalledRefreshSticks()
    {
        QFETCH(bool, keychainSlow);
        // Wraps the fixture's own store, so storedToken() still shows what was really written.
        auto gated = std::make_shared<GatedStore>(f->store);
        // Built by hand because makeClient would use the ungated store. It also leaves out
        // makeClient's limit of 300 ms.
        f->client = std::make_unique<AuthClient>(f->serviceAddress(), std::make_shared<SecureTokens>(gated),
                                                 f->http.get(), [this] { return f->now; });
        // Must happen before the gate is closed, since the sign-in has to write its own token to
        // the store.
        QVERIFY(f->signIn());
        const std::string signedIn = text(*f->storedToken());
        f->now = f->now.addSecs(3600);
        // The refresh stalls at one of two points: after its answer, at the write to the keychain,
        // or before its answer reaches the client.
        if (keychainSlow)
            gated->hold();
        else
            f->server->holdAnswers("auth/refresh");

        // Two callers, to show that everyone who shares the stalled refresh learns of the log-out.
        auto first = started(f->client->currentToken());
        auto second = started(f->client->currentToken());
        // A held write shows that the new token has already reached the client and only the
        // keychain is missing.
        if (keychainSlow)
            QVERIFY(QTest::qWaitFor([&] { return gated->waiting > 0; }, 10'000));
        else // the service has rotated the token; its answer waits
            QVERIFY(QTest::qWaitFor([&] { return !f->server->isRefreshTokenValid(signedIn); }, 10'000));

        auto loggingOut = started(f->client->logOut());
        // The two cases need a different order. With a slow keychain, the write is let go once the
        // service has seen the log-out, and only then is the log-out waited for. With a late
        // answer, the log-out finishes completely first and the refresh is answered afterwards.
        if (keychainSlow) {
            QVERIFY(QTest::qWaitFor([this] { return !f->server->seen("auth/logout").empty(); }, 10'000));
            gated->letGo();
            QVERIFY(QCoro::waitFor(std::move(loggingOut)).ok());
        } else {
            QVERIFY(QCoro::waitFor(std::move(loggingOut)).ok());
            f->server->releaseAnswers("auth/refresh");
        }
        // Tasks can only be moved, so the list holds pointers to them. The refresh itself went
        // through, yet both callers must be told that the session is over.
        for (auto* caller : {&first, &second}) {
            const auto outcome = QCoro::waitFor(std::move(*caller));
            const auto error = outcome.errorAs<AuthException>();
            QVERIFY2(error, outcome.errorText().c_str());
            QCOMPARE(error->failure, AuthFailure::sessionExpired);
        }
        QCOMPARE(f->server->seen("auth/refresh").size(), 1u);
        QVERIFY(!f->storedToken());
        QVERIFY(f->server->validRefreshTokens(email).empty()); // the newest token too
        QCOMPARE(await(f->client->currentToken()).errorAs<AuthException>()->failure, AuthFailure::sessionExpired);

        // A new start on the same keychain.
        f->client = f->makeClient(f->serviceAddress());
        // The store is the only thing a new client shares with the old one, so a token written
        // late would show up here as a resumed session.
        QCOMPARE(*await(f->client->resume()).value, false);
        QVERIFY(!f->storedToken());
    }

    // Telling either side is enough: a reachable service can revoke the token, and a working
    // keychain can forget it. The log-out fails only in the row where neither is possible.
    void logOutFailsOnlyWhenNothingCouldBeTold_data()
    {
        QTest::addColumn<bool>("serviceReachable");
        QTest::addColumn<bool>("keychainWorks");
        QTest::addColumn<bool>("fails");
        QTest::newRow("both") << true << true << false;
        QTest::newRow("no network") << false << true << false;
        QTest::newRow("no keychain") << true << false << false;
        QTest::newRow("neither") << false << false << true;
    }
    void logOutFailsOnlyWhenNothingCouldBeTold()
    {
        QFETCH(bool, serviceReachable);
        QFETCH(bool, keychainWorks);
        QFETCH(bool, fails);
        QVERIFY(f->signIn());
        // The new client has the same store, so it still finds the token of the sign-in above.
        if (!serviceReachable)
            f->client = f->makeClient(deadAddress());
        f->store->failRemoves = !keychainWorks;
        const auto outcome = await(f->client->logOut());
        if (fails)
            QCOMPARE(outcome.errorAs<AuthException>()->failure, AuthFailure::unavailable);
        else
            QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        // Holds for the successful rows too: without a keychain the log-out succeeds through the
        // service, although the entry is still there.
        QCOMPARE(f->storedToken().has_value(), !keychainWorks); // the entry stays only when it couldn't be deleted
    }

    void unreachableServiceIsUnavailable()
    {
        f->client = f->makeClient(deadAddress());
        const auto outcome = await(f->client->logIn(QString::fromStdString(email), QString::fromStdString(password)));
        QCOMPARE(outcome.errorAs<AuthException>()->failure, AuthFailure::unavailable);
        // Error texts may end up in a log, so the password must not appear in them.
        QVERIFY(outcome.errorText().find(password) == std::string::npos);
        QCOMPARE(*await(f->client->inviteRequired()).value, true); // when in doubt, ask for an invite
        // Reads of account data give nothing without a service, while the sign-in above fails with
        // an exception.
        QVERIFY(!await(f->client->world()).value->has_value());
        QVERIFY(!await(f->client->characters()).value->has_value());
        QVERIFY(!await(f->client->gameData()).value->has_value());
    }
};

// Needs only a core application and its event loop, so the tests also run where there is no
// display.
QTEST_GUILESS_MAIN(TestAuthClient)
#include "test_authclient.moc"
