// Signing in, creating an account and logging out from the controller, and the world line, the
// friends list and the devlog news it keeps fresh, against the development service on loopback.

#include "controllertesting.h"

#include "l10n/applocalizations.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace quenholt;
using namespace quenholt::test;
using namespace std::chrono_literals;

namespace {

const QString playerEmail = QStringLiteral("player@veldspire.test");
const QString playerPassword = QStringLiteral("correct horse battery");

} // namespace

class TestControllerAccount : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f;
    std::unique_ptr<LauncherController> state;
    std::unique_ptr<StageRecorder> recorder;
    std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(QLocale(QLocale::English));

    void startController() { startController(f->parts()); }
    void startController(ControllerParts parts)
    {
        state = std::make_unique<LauncherController>(std::move(parts));
        recorder = std::make_unique<StageRecorder>(*state);
        state->start();
    }
    bool settles() const
    {
        return QTest::qWaitFor([this] { return isRestingStage(state->stage()) && !state->isBusy(); }, 30'000);
    }

private slots:
    void init()
    {
        f = std::make_unique<ControllerFixture>();
        f->publish(QStringLiteral("1.0"), {{QStringLiteral("bin/game"), "game", true}}, QStringLiteral("bin/game"));
    }
    void cleanup()
    {
        recorder.reset();
        state.reset();
        f.reset();
    }

    void submit_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("invite");
        QTest::addColumn<QString>("message"); // empty: signed in
        QTest::addColumn<bool>("requestSent");
        QTest::newRow("log in") << false << playerEmail << playerPassword << "" << QString() << true;
        QTest::newRow("log in, e-mail with spaces around it")
            << false << "  " + playerEmail + "\t" << playerPassword << "" << QString() << true;
        QTest::newRow("wrong password") << false << playerEmail << "not the password"
                                        << "" << en->authInvalidCredentials() << true;
        QTest::newRow("create an account") << true << "new@veldspire.test"
                                           << "a long enough password"
                                           << "WELCOME1" << QString() << true;
        QTest::newRow("create an account, unknown invite") << true << "new@veldspire.test"
                                                           << "a long enough password"
                                                           << "NOSUCHCODE" << en->authInvalidInvite() << true;
        QTest::newRow("create an account, e-mail taken") << true << playerEmail << "a long enough password"
                                                         << "WELCOME1" << en->authEmailTaken() << true;
        QTest::newRow("create an account, nine-character password") << true << "new@veldspire.test"
                                                                    << "123456789"
                                                                    << "WELCOME1" << en->authWeakPassword() << false;
    }
    void submit()
    {
        QFETCH(bool, registering);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, invite);
        QFETCH(QString, message);
        QFETCH(bool, requestSent);

        f->release.server->createInvite("WELCOME1", 1);
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::loggedOut);
        if (registering)
            state->toggleRegistering();
        QCOMPARE(state->isRegistering(), registering);
        state->setEmailField(email);
        state->setPasswordField(password);
        state->setInviteField(invite);
        f->release.server->clearSeen();
        state->submit();
        // A request in flight keeps the form busy, and a second submit is refused meanwhile.
        QCOMPARE(state->isBusy(), requestSent);
        state->submit();
        QVERIFY(settles());

        const std::string path = registering ? "auth/register" : "auth/login";
        QCOMPARE(f->release.server->seen(path).size(), std::size_t(requestSent ? 1 : 0));
        QCOMPARE(state->emailField(), email);
        QCOMPARE(state->inviteField(), invite);
        if (message.isEmpty()) {
            QCOMPARE(state->stage(), Stage::ready);
            QVERIFY(state->passwordField().isEmpty());
            QVERIFY(!state->authFailure());
            QCOMPARE(state->account()->email(), std::optional<QString>(email.trimmed()));
            QVERIFY(f->hasStoredSession());
        } else {
            QCOMPARE(state->stage(), Stage::loggedOut);
            QCOMPARE(state->passwordField(), password);
            QCOMPARE(state->authErrorText(), message);
            QVERIFY(!f->hasStoredSession());
        }
    }

    void switchingModesClearsTheFailure()
    {
        startController();
        QVERIFY(settles());
        state->setEmailField(playerEmail);
        state->setPasswordField(QStringLiteral("wrong"));
        state->submit();
        QVERIFY(settles());
        QVERIFY(state->authFailure());
        state->toggleRegistering();
        QVERIFY(state->isRegistering());
        QVERIFY(!state->authFailure());
        QCOMPARE(state->emailField(), playerEmail);
        state->toggleRegistering();
        QVERIFY(!state->isRegistering());
    }

    // Without the service, signing in shows the connection failure in the form.
    void signingInWithoutTheService()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        f->serviceOverride = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort()));
        probe.close();
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::loggedOut);
        state->setEmailField(playerEmail);
        state->setPasswordField(playerPassword);
        state->submit();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::loggedOut);
        QCOMPARE(state->authErrorText(), en->failureUnavailable());
    }

    void logOutForgetsTheAccount()
    {
        QVERIFY(f->storeSession());
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);
        QVERIFY(QTest::qWaitFor([this] { return state->account()->friends().has_value(); }, 10'000));
        const auto gameData = state->account()->gameData();
        QVERIFY(gameData);

        f->release.server->setInviteRequired(false);
        state->logOut();
        QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::loggedOut; }, 30'000));
        QVERIFY(!state->manifest());
        QVERIFY(!state->account()->invite());
        QVERIFY(!state->account()->email());
        QVERIFY(!state->account()->characters());
        QVERIFY(!state->account()->friends());
        QVERIFY(state->account()->gameData() == gameData);
        QVERIFY(!state->isInviteRequired());
        QVERIFY(!f->hasStoredSession());
    }

    // With the service gone, logging out still ends signed out once the stored session is gone, and
    // an invite counts as needed.
    void logOutWithTheServiceDown()
    {
        QVERIFY(f->storeSession());
        f->release.server->setInviteRequired(false);
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);

        f->release.server->stop();
        state->logOut();
        QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::loggedOut; }, 30'000));
        QVERIFY(!f->hasStoredSession());
        QVERIFY(state->isInviteRequired());
        QVERIFY(!state->account()->email());
        QVERIFY(!state->manifest());
    }

    // A friends answer that arrives after the player logged out is dropped.
    void friendsAnswerAfterLogOutIsDropped()
    {
        QVERIFY(f->storeSession());
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);
        QVERIFY(QTest::qWaitFor([this] { return state->account()->friends().has_value(); }, 10'000));

        const std::chrono::milliseconds late = 1500ms;
        f->release.server->answer("api/friends", devserver::CannedAnswer{200, "{\"friends\": [{\"name\": \"Late\"}]}",
                                                                         "application/json", late});
        f->release.server->clearSeen();
        // The refresh a world answer starts, awaited to its end once the player has logged out.
        auto refreshing = state->account()->refreshFriends();
        QVERIFY(QTest::qWaitFor([this] { return !f->release.server->seen("api/friends").empty(); }, 10'000));
        state->logOut();
        QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::loggedOut; }, 10'000));
        QVERIFY(!state->account()->friends());
        QVERIFY(await(std::move(refreshing)).ok()); // the late answer has come
        QVERIFY(!state->account()->friends());
        QCOMPARE(state->stage(), Stage::loggedOut);
    }

    // The access token goes stale just as six downloads start at once. They share one refresh of the
    // session (the service rotates refresh tokens, so a second refresh with the same token would be
    // refused and sign the player out), and the install ends signed in with the newest token kept.
    void staleSessionDuringParallelDownloadsRefreshesOnce()
    {
        QVERIFY(f->storeSession());
        auto now = std::make_shared<QDateTime>(QDateTime::currentDateTime());
        ControllerParts parts = f->parts();
        parts.clock = [now] { return *now; };
        startController(std::move(parts));
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);
        QVERIFY(state->settings()->launcherSettings().parallelDownloads);

        std::vector<GameFile> files{{QStringLiteral("bin/game"), "game 2", true}};
        for (int i = 0; i < 40; ++i)
            files.push_back(
                {QStringLiteral("data/part%1.bin").arg(i), QByteArray(20'000 + i, char('a' + i % 26)), false});
        f->publish(QStringLiteral("2.0"), files, QStringLiteral("bin/game"));
        const auto staleAfter = std::chrono::minutes(15); // past the service's token life
        bool madeStale = false;
        QObject context;
        connect(state.get(), &LauncherController::changed, &context, [&] {
            if (madeStale || state->stage() != Stage::downloading)
                return;
            madeStale = true;
            *now = now->addSecs(std::chrono::seconds(staleAfter).count());
            f->release.server->advanceClock(staleAfter);
        });
        f->release.server->clearSeen();
        const QString before = f->store->entries.value(QStringLiteral("refresh_token"));

        state->openSettings();
        state->checkForUpdates();
        QVERIFY(QTest::qWaitFor([this] { return isRestingStage(state->stage()) && !state->isBusy(); }, 60'000));
        QVERIFY(madeStale);
        QCOMPARE(state->stage(), Stage::ready);
        QCOMPARE(state->gameVersion(), QStringLiteral("2.0"));
        QCOMPARE(f->release.server->seen("auth/refresh").size(), std::size_t(1));
        QVERIFY(f->hasStoredSession());
        const std::string stored = f->store->entries.value(QStringLiteral("refresh_token")).toStdString();
        QVERIFY(stored != before.toStdString());
        QVERIFY(f->release.server->isRefreshTokenValid(stored));
        QVERIFY(!f->release.server->isRefreshTokenValid(before.toStdString()));
    }

    // Release files are asked for with the session's token as a bearer token; without a token (the
    // launcher's own release files) no Authorization header is sent at all.
    void bearerTokenOnlyWhenThereIsOne_data()
    {
        QTest::addColumn<bool>("withToken");
        QTest::newRow("no token") << false;
        QTest::newRow("the session's access token") << true;
    }
    void bearerTokenOnlyWhenThereIsOne()
    {
        QFETCH(bool, withToken);
        const QString token = withToken ? f->release.accessToken : QString();
        f->release.server->clearSeen();
        // Without a token the game's release root refuses; only what was sent matters here.
        await(f->release.patcher({}, token)->latest());
        const auto seen = f->release.server->seen(ReleaseFixture::servedPath(QStringLiteral("latest.json")));
        QCOMPARE(seen.size(), std::size_t(1));
        const auto header = seen[0].headers.find("authorization");
        QCOMPARE(header != seen[0].headers.end(), withToken);
        if (withToken)
            QVERIFY(header->second == "Bearer " + token.toStdString()); // (not printed)
    }

    // A failed start-up showed a failure; "Try again" that finds the session gone opens the sign-in
    // form without that old message under it.
    void tryAgainIntoTheFormShowsNoOldFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failedWith");
        QTest::newRow("too many tries from this connection") << 429 << en->authSlowDown();
        QTest::newRow("server unreachable") << 503 << en->failureUnavailable();
    }
    void tryAgainIntoTheFormShowsNoOldFailure()
    {
        QFETCH(int, status);
        QFETCH(QString, failedWith);
        QVERIFY(f->storeSession());
        f->release.server->answer("auth/refresh", devserver::CannedAnswer{status, ""});
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::failed);
        QCOMPARE(state->failureText(), failedWith);

        f->release.server->answer("auth/refresh", devserver::CannedAnswer{401, "{\"code\": \"invalid_token\"}"});
        state->tryAgain();
        QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::loggedOut; }, 30'000));
        QVERIFY(!state->hasAuthFailure());
        QVERIFY(state->authErrorText().isEmpty());
        QVERIFY(!f->hasStoredSession());
    }

    // The world line follows the service every 30 seconds (gone when it cannot be had), and the news
    // is asked for again at every tick until some posts arrive.
    void worldAndNewsFollowTheTimer()
    {
        f->release.server->answer("devlog/feed.json", devserver::CannedAnswer{503, "{}"});
        startController();
        QVERIFY(settles());
        QVERIFY(QTest::qWaitFor([this] { return state->worldLine()->world().has_value(); }, 10'000));
        QVERIFY(f->release.server->waitForSeen("devlog/feed.json", 1, 10s));
        QVERIFY(state->newsFeed()->news().isEmpty());
        QCOMPARE(f->time->running(WorldPart::period), 1);

        const auto feedAsked = [this] { return f->release.server->seen("devlog/feed.json").size(); };
        // Still no posts: asked again at the next tick.
        f->time->advance(WorldPart::period);
        QVERIFY(QTest::qWaitFor([&] { return feedAsked() == 2; }, 10'000));
        QVERIFY(state->newsFeed()->news().isEmpty());

        f->release.server->clearAnswers();
        f->release.server->answer("auth/worlds", devserver::CannedAnswer{503, "{}"});
        f->time->advance(WorldPart::period);
        QVERIFY(QTest::qWaitFor([this] { return !state->worldLine()->world() && !state->newsFeed()->news().isEmpty(); },
                                10'000));
        QCOMPARE(feedAsked(), std::size_t(3));
        QCOMPARE(f->time->made(WorldPart::period), 1);

        // With posts shown, a tick no longer asks for them.
        f->time->advance(WorldPart::period);
        QVERIFY(QTest::qWaitFor([this] { return f->release.server->seen("auth/worlds").size() == 4; }, 10'000));
        // Nothing to await: time for a devlog request sent by that tick to reach the service too.
        QTest::qWait(200);
        QCOMPARE(feedAsked(), std::size_t(3));
    }

    // A refresh that brings the same friends announces no change of the account's data, and none of
    // the parts it does not touch: the screen evaluates nothing again for it.
    void sameFriendsAnnounceNothing()
    {
        QVERIFY(f->storeSession());
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);
        QVERIFY(QTest::qWaitFor([this] { return state->account()->friends().has_value(); }, 10'000));
        QVERIFY(state->account()->characters());

        QSignalSpy friends(state->account(), &AccountPart::friendsChanged);
        QSignalSpy characters(state->account(), &AccountPart::charactersChanged);
        QSignalSpy email(state->account(), &AccountPart::emailChanged);
        QSignalSpy invite(state->account(), &AccountPart::inviteChanged);
        QSignalSpy gameData(state->account(), &AccountPart::gameDataChanged);
        QSignalSpy news(state->newsFeed(), &NewsPart::newsChanged);
        QSignalSpy shownDone(state->progress(), &ProgressPart::shownDoneChanged);
        QSignalSpy stage(state.get(), &LauncherController::stageChanged);
        QSignalSpy redraws(state.get(), &LauncherController::changed);
        const auto friendsAsked = [this] { return f->release.server->seen("api/friends").size(); };
        const std::size_t askedBefore = friendsAsked();

        f->time->advance(WorldPart::period);
        QVERIFY(QTest::qWaitFor([&] { return friendsAsked() > askedBefore && redraws.size() >= 2; }, 10'000));
        QCOMPARE(friends.size(), 0);
        QCOMPARE(characters.size(), 0);
        QCOMPARE(email.size(), 0);
        QCOMPARE(invite.size(), 0);
        QCOMPARE(gameData.size(), 0);
        QCOMPARE(news.size(), 0);
        QCOMPARE(shownDone.size(), 0);
        QCOMPARE(stage.size(), 0);

        // Other friends are announced, once.
        state->logOut();
        QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::loggedOut; }, 10'000));
        QCOMPARE(friends.size(), 1);
        QVERIFY(!state->account()->hasFriends());
    }
};

QTEST_GUILESS_MAIN(TestControllerAccount)
#include "test_controlleraccount.moc"
