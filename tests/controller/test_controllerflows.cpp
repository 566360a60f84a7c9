// The controller without a window, against the development service on loopback: the start-up
// sequence, the game update with its failures, Play with a real stand-in game, and disposal while a
// download runs.

#include "controllertesting.h"
#include "support/loopback.h"

#include "controller/gamefolderlock.h"
#include "l10n/applocalizations.h"
#include "platform/scratchmount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTest>

using namespace quenholt;
using namespace quenholt::test;
using namespace std::chrono_literals;

namespace {

using quenholt::test::deadAddress;

// Stands for "no failure" in the data tables, whose failure columns are plain ints. It has to lie
// outside the enumerators' values, and authFrom() and patchFrom() turn anything below zero into an
// empty optional.
const int none = -1;

// Reads the program whose path the build passes in as QUENHOLT_STANDIN_GAME. It throws because
// QVERIFY's bare return does not compile in a function that returns a value.
QByteArray standInGame()
{
    QFile file(QStringLiteral(QUENHOLT_STANDIN_GAME));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the stand-in game is missing");
    return file.readAll();
}

// The check is for below zero, not for zero: an enumerator with value 0 is a real failure, so 0
// gives AuthFailure(0) while -1 gives an empty optional.
std::optional<AuthFailure> authFrom(int value)
{
    return value < 0 ? std::nullopt : std::optional(AuthFailure(value));
}
std::optional<PatchFailure> patchFrom(int value)
{
    return value < 0 ? std::nullopt : std::optional(PatchFailure(value));
}

} // namespace

// Each data row runs against a new ControllerFixture: a test publishes a release, stores a session
// or plants a fault in the fixture, then calls startController() and settles(), and compares the
// recorded stages, failure texts and files on disk. Preparation has to come before
// startController(), since the controller begins working at once. Qt Test calls a _data function
// before init(), so those functions may use en, which lives as long as the class, but not f.
class TestControllerFlows : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f;
    // Built on parts taken from f and observed by recorder, so it has to go after the recorder and
    // before the fixture.
    std::unique_ptr<LauncherController> state;
    // Collects the names of the stages in the order the controller enters them. Tests overwrite
    // its list halfway to compare just what follows a button press.
    std::unique_ptr<StageRecorder> recorder;
    // Expected messages are looked up here instead of being spelled out, so rewording a text does
    // not break the tests.
    std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(QLocale(QLocale::English));

    // The order matters: tests take files[0] as the executable and files[1] as the large file
    // whose download they damage or slow down. The empty file covers the zero-byte case, which
    // still counts as a file in the progress but adds nothing to the byte total.
    std::vector<GameFile> gameFiles() const
    {
        return {{QStringLiteral("bin/game"), standInGame(), true},
                {QStringLiteral("data/world.pak"), QByteArray(150'000, 'w'), false},
                {QStringLiteral("data/empty.dat"), QByteArray(), false}};
    }

    // For tests that change the parts first, such as the release key or the secure store; the
    // overload without arguments takes the fixture's parts as they are.
    void startController(ControllerParts parts)
    {
        state = std::make_unique<LauncherController>(std::move(parts));
        // The recorder has to be attached before start(), or the first stage, "resuming", could be
        // missing from its list.
        recorder = std::make_unique<StageRecorder>(*state);
        state->start();
    }
    void startController() { startController(f->parts()); }

    // Waits until the controller rests in a stage no flow leaves by itself.
    bool settles() const
    {
        // qWaitFor keeps the event loop running, which the controller's work needs, and gives
        // false after 30 seconds. It returns at once if the controller already rests, so after a
        // button press tests wait for something more specific instead.
        return QTest::qWaitFor([this] { return isRestingStage(state->stage()); }, 30'000);
    }

    // Takes a path as the release lists it, relative and with forward slashes.
    QString installed(const QString& path) const { return f->gameFolder() + u'/' + path; }

private slots:
    void init() { f = std::make_unique<ControllerFixture>(); }
    void cleanup()
    {
        // Users go before what they use: the recorder observes the controller, and the controller
        // works with parts of the fixture.
        recorder.reset();
        state.reset();
        f.reset();
        // The variables are set in the test process itself, so without this they would reach later
        // tests and the games those start.
        qunsetenv("QUENHOLT_TEST_RECORD");
        qunsetenv("QUENHOLT_SESSION");
    }

    void startUp_data()
    {
        QTest::addColumn<QString>("session"); // none, valid, expired, unchecked (a stored token never checked)
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("invitesNeeded");
        QTest::addColumn<QString>("game"); // unpublished, current, outdated, outdated-one-at-a-time
        // The complete list, compared as a whole: a stage too many fails the row just as a missing
        // one does.
        QTest::addColumn<QStringList>("stages");
        QTest::addColumn<QString>("message");
        const QString resuming = QStringLiteral("resuming");
        QTest::newRow("first start") << "none" << true << true << "outdated" << QStringList{resuming, "loggedOut"}
                                     << QString();
        QTest::newRow("first start, no invite needed")
            << "none" << true << false << "outdated" << QStringList{resuming, "loggedOut"} << QString();
        QTest::newRow("session, game current")
            << "valid" << true << true << "current" << QStringList{resuming, "checking", "ready"} << QString();
        // "outdated" publishes the release and installs nothing, so all files have to be fetched.
        QTest::newRow("session, game to fetch")
            << "valid" << true << true << "outdated" << QStringList{resuming, "checking", "downloading", "ready"}
            << QString();
        QTest::newRow("session, game to fetch one file at a time")
            << "valid" << true << true << "outdated-one-at-a-time"
            << QStringList{resuming, "checking", "downloading", "ready"} << QString();
        QTest::newRow("session, nothing published for this system")
            << "valid" << true << true << "unpublished" << QStringList{resuming, "checking", "notYetHere"} << QString();
        // Although the game is current, the list has no "checking": without a usable session the
        // start-up ends before it looks at the game.
        QTest::newRow("expired session") << "expired" << true << true << "current" << QStringList{resuming, "loggedOut"}
                                         << QString();
        // The two unreachable rows differ by the stored token alone. With one, the controller
        // cannot tell whether it still holds and reports a failure; without one, there is nothing
        // to ask about and the login screen appears.
        QTest::newRow("unreachable, with a session")
            << "unchecked" << false << true << "current" << QStringList{resuming, "failed"} << en->failureUnavailable();
        QTest::newRow("unreachable, without a session")
            << "none" << false << false << "current" << QStringList{resuming, "loggedOut"} << QString();
    }
    void startUp()
    {
        QFETCH(QString, session);
        QFETCH(bool, reachable);
        QFETCH(bool, invitesNeeded);
        QFETCH(QString, game);
        QFETCH(QStringList, stages);
        QFETCH(QString, message);

        f->release.server->setInviteRequired(invitesNeeded);
        const auto files = gameFiles();
        // The sum over all files, which the progress has to reach exactly when everything is
        // downloaded.
        qint64 bytes = 0;
        for (const GameFile& file : files)
            bytes += file.contents.size();
        if (game != "unpublished")
            f->publish(QStringLiteral("1.0"), files, QStringLiteral("bin/game"));
        // With the same files already in place there is nothing to download, and the expected
        // stages go from "checking" straight to "ready".
        if (game == "current")
            f->install(files);
        const bool oneAtATime = game == "outdated-one-at-a-time";
        if (oneAtATime) {
            // Parallel downloads are turned off through the settings file in the platform's home,
            // which has to be written before the controller starts.
            const LauncherSettings settings = LauncherSettings{}.copyWith({.parallelDownloads = false});
            QVERIFY(await(settings.save(f->platform->home() + QStringLiteral("/settings.json"))).ok());
        }
        if (session == "valid" || session == "expired")
            QVERIFY(f->storeSession());
        // The session is stored first and the service's clock moved 31 days ahead afterwards; the
        // other way round, the session would be issued at the later time and still be fresh.
        if (session == "expired")
            f->release.server->advanceClock(std::chrono::hours(24 * 31));
        // The token is made up and put straight into the store, since in this row no service can
        // be reached that would accept or refuse it.
        if (session == "unchecked")
            f->store->entries.insert(QStringLiteral("refresh_token"), QStringLiteral("a stored refresh token"));
        // Has to be set before startController() takes the fixture's parts.
        if (!reachable)
            f->serviceOverride = deadAddress();

        startController();
        QVERIFY(settles());
        QCOMPARE(recorder->stages, stages);
        const Stage stage = state->stage();

        if (stage == Stage::failed)
            QCOMPARE(state->failureText(), message);
        if (stage == Stage::loggedOut) {
            // The service's answer; when it cannot be asked, an invite counts as needed.
            QCOMPARE(state->isInviteRequired(), invitesNeeded || !reachable);
            QVERIFY(!state->isSignedIn());
            // Of the rows that end logged out none is "unchecked", so the expected value is false:
            // after "expired" the refused token must be gone from the store.
            QCOMPARE(f->hasStoredSession(), session == "unchecked");
        }
        if (stage == Stage::ready) {
            QVERIFY(state->manifest());
            QCOMPARE(state->gameVersion(), QStringLiteral("1.0"));
            QCOMPARE(state->account()->email(), std::optional<QString>(QStringLiteral("player@veldspire.test")));
            QVERIFY(state->account()->characters());
            QVERIFY(state->isSignedIn());
            // What the screen reads, through the properties it binds to.
            QCOMPARE(state->property("stage").value<Stage>(), Stage::ready);
            QCOMPARE(state->property("gameVersion").toString(), QStringLiteral("1.0"));
            QObject* account = state->property("account").value<QObject*>();
            QVERIFY(account);
            QCOMPARE(account->property("email").toString(), QStringLiteral("player@veldspire.test"));
            QCOMPARE(account->property("hasGameData").toBool(), state->account()->gameData().has_value());
            // Also covers the rows that download, and with them the empty file, which has to exist
            // with no contents.
            for (const GameFile& file : files)
                QCOMPARE(readFile(installed(file.path)), file.contents);
        }
        if (stage == Stage::notYetHere) {
            QVERIFY(!state->manifest());
            QVERIFY(state->isSignedIn());
            QCOMPARE(state->account()->email(), std::optional<QString>(QStringLiteral("player@veldspire.test")));
        }
        // A current game is found current without progress; a download has it all, then stops ticking.
        const bool downloaded = stages.contains("downloading");
        // made() counts the tickers created during the whole run and running() those still active,
        // so a ticker that was started needlessly and stopped again is noticed too.
        QCOMPARE(f->time->made(ProgressPart::tickPeriod), downloaded ? 1 : 0);
        QCOMPARE(f->time->running(ProgressPart::tickPeriod), 0);
        if (downloaded) {
            QCOMPARE(state->progress()->total(), bytes);
            QCOMPARE(state->progress()->shownDone(), bytes);
            QCOMPARE(state->progress()->done(), bytes);
            // Three files, the empty one included.
            QCOMPARE(state->progress()->fileCount(), qint64(files.size()));
            // The number of the file started last: one at a time, the last file starts after all
            // others are in; all at once, every file starts before any is finished.
            if (oneAtATime)
                QCOMPARE(state->progress()->fileIndex(), qint64(files.size()));
            else
                QCOMPARE(state->progress()->fileIndex(), 1);
            QVERIFY(state->progress()->isFinishing());
        }
        // Friends are fetched in the signed-in stages only.
        if (state->isSignedIn())
            QVERIFY(QTest::qWaitFor([this] { return state->account()->friends().has_value(); }, 10'000));
        else
            QVERIFY(!state->account()->friends());
    }

    void failures_data()
    {
        // Selects the fault that failures() plants. Each row sets one of the two failure columns
        // and leaves the other at none, which also proves that the controller reports no second
        // failure beside the expected one.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("auth");
        QTest::addColumn<int>("patch");
        QTest::addColumn<QString>("message");
        QTest::newRow("release signed with another key")
            << "other key" << none << int(PatchFailure::unsigned_) << en->failureUnsigned();
        QTest::newRow("a file keeps coming through damaged")
            << "flipped byte" << none << int(PatchFailure::corrupt) << en->failureCorrupt();
        QTest::newRow("release files refused")
            << "401" << none << int(PatchFailure::unauthorised) << en->failureUnauthorised();
        QTest::newRow("release service down")
            << "503" << none << int(PatchFailure::unavailable) << en->failureUnavailable();
        QTest::newRow("release pointer not JSON")
            << "not json" << none << int(PatchFailure::unavailable) << en->failureUnavailable();
        // Has a failure value of its own but shares the text of an unavailable service, so the
        // patch column is what tells the two apart.
        QTest::newRow("a path out of the game folder")
            << "unsafe path" << none << int(PatchFailure::unsafePath) << en->failureUnavailable();
        // The only row with an account failure: the answer is valid JSON, but a list.
        QTest::newRow("account answer of the wrong shape")
            << "account shape" << int(AuthFailure::unavailable) << none << en->failureUnavailable();
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(int, auth);
        QFETCH(int, patch);
        QFETCH(QString, message);

        // Not const, because the unsafe path row adds a file whose path climbs out of the game
        // folder.
        auto files = gameFiles();
        if (fault == "unsafe path")
            files.push_back({QStringLiteral("../outside.dat"), "out", false});
        f->publish(QStringLiteral("1.0"), files, QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        // A copy of the parts, so that the key can be exchanged before the controller is built.
        // The release stays signed with the fixture's key while the controller checks it against
        // otherKey.
        ControllerParts parts = f->parts();
        const TestKey otherKey;
        if (fault == "other key")
            parts.releaseKey = otherKey.publicKey();
        const std::string pointer = ReleaseFixture::servedPath(QStringLiteral("latest.json"));
        // Blobs are served under the SHA-256 of their contents, which is how the test finds the
        // address of data/world.pak. One flipped byte leaves the length right, so the contents
        // have to be checked to notice the damage.
        if (fault == "flipped byte")
            f->release.server->breakBody(
                ReleaseFixture::servedPath(QStringLiteral("blobs/") + hexSha256(files[1].contents)),
                devserver::BodyFault{.kind = devserver::BodyFault::Kind::flipByte, .at = 7});
        if (fault == "401")
            f->release.server->answer(pointer, devserver::CannedAnswer{401, "{}"});
        if (fault == "503")
            f->release.server->answer(pointer, devserver::CannedAnswer{503, "{}"});
        if (fault == "not json")
            f->release.server->answer(pointer, devserver::CannedAnswer{200, "not json"});
        if (fault == "account shape")
            f->release.server->answer("auth/me", devserver::CannedAnswer{200, "[1, 2]"});

        startController(parts);
        QVERIFY(settles());
        // Compared by name so that a mismatch prints readable stages.
        QCOMPARE(stageName(state->stage()), QStringLiteral("failed"));
        // Both optionals are compared in each row; the one marked none has to be empty.
        QCOMPARE(state->authFailure(), authFrom(auth));
        QCOMPARE(state->patchFailure(), patchFrom(patch));
        QCOMPARE(state->failureText(), message);
        // A failure in the middle of a download has to stop the progress ticker as well.
        QCOMPARE(f->time->running(ProgressPart::tickPeriod), 0);
        if (fault == "account shape") // the game itself was installed before the account data failed
            QCOMPARE(readFile(installed(QStringLiteral("data/world.pak"))), files[1].contents);
    }

    // A game that can't fit on the game folder's file system: the failure says how much room to
    // free, and once there is room, "Try again" installs it.
    void aFullDiskSaysHowMuchToFree()
    {
        QString why;
        // A file system of 1 MiB mounted over the game folder. Mounting may not be possible where
        // the test runs; the result is then null, why holds the reason, and the test is skipped.
        const auto disk = ScratchMount::tmpfs(f->gameFolder(), QStringLiteral("size=1m"), &why);
        if (!disk)
            QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + why));
        auto files = gameFiles();
        files.push_back({QStringLiteral("data/big.pak"), QByteArray(2'400'000, 'b'), false});
        f->publish(QStringLiteral("1.0"), files, QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        // Starts at minus the free space and adds the file sizes, leaving what is missing. With
        // 1,048,576 bytes free, the two .pak files alone give 2,550,000 - 1,048,576 = 1,501,424.
        // The free space has to be read before the controller writes anything.
        std::int64_t lacking = -std::int64_t(QStorageInfo(f->gameFolder()).bytesAvailable());
        for (const GameFile& file : files)
            lacking += file.contents.size();
        startController();
        QVERIFY(settles());
        QCOMPARE(stageName(state->stage()), QStringLiteral("failed"));
        QCOMPARE(state->patchFailure(), std::optional(PatchFailure::diskFull));
        // What the files lack, in megabytes rounded up; the index and folders may add a little.
        const auto megabytes = [](std::int64_t bytes) { return (bytes + 999'999) / 1'000'000; };
        const QString text = state->failureText();
        // The second text allows 32 KiB for the index and folders. It differs only close to a full
        // megabyte: 1,980,000 lacking bytes give 2, while 2,012,768 give 3.
        QVERIFY2(text == en->failureDiskSpaceNeeded(megabytes(lacking)) ||
                     text == en->failureDiskSpaceNeeded(megabytes(lacking + 32 * 1024)),
                 qPrintable(text));
        QVERIFY(!QFileInfo::exists(installed(QStringLiteral("data/big.pak"))));

        // Remounting changes the limit and keeps the contents, so the retry finds the folder as
        // the failure left it. 8 MiB hold the 2,550,000 bytes of the .pak files with room for the
        // game.
        QVERIFY(runHelper(QStringLiteral("mount"),
                          {QStringLiteral("-o"), QStringLiteral("remount,size=8m"), f->gameFolder()})
                    .ok);
        state->tryAgain();
        // settles() would not do here, because "failed" is itself a resting stage and could end
        // the wait before the retry has begun.
        QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::ready; }, 30'000));
        QCOMPARE(readFile(installed(QStringLiteral("data/big.pak"))), files.back().contents);
        state.reset(); // nothing of the controller's is left open on the file system it unmounts
    }

    // "Try again" runs the start-up again with the same client; a second press while it runs starts
    // nothing more.
    void tryAgainRunsOnceWhilePressedTwice()
    {
        f->publish(QStringLiteral("1.0"), gameFiles(), QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        const std::string pointer = ReleaseFixture::servedPath(QStringLiteral("latest.json"));
        f->release.server->answer(pointer, devserver::CannedAnswer{503, "{}"});
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::failed);

        // Removes the canned 503 so that the real release pointer is served again, and forgets the
        // earlier requests so that the count below covers the retry alone.
        f->release.server->clearAnswers();
        f->release.server->clearSeen();
        // The list restarts from the current stage, so the comparison below covers just what the
        // two presses cause.
        recorder->stages = QStringList{QStringLiteral("failed")};
        state->tryAgain();
        state->tryAgain();
        QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::ready; }, 30'000));
        // No "resuming" this time: the session restored by the first run is used on.
        QCOMPARE(recorder->stages, (QStringList{"failed", "checking", "downloading", "ready"}));
        // The stages alone might hide a second run that overlaps the first; a single request for
        // the pointer rules it out.
        QCOMPARE(f->release.server->seen(pointer).size(), std::size_t(1));
        QVERIFY(!state->authFailure());
        QVERIFY(!state->patchFailure());
    }

    // A failure of start-up itself, after an account failure of an earlier flow, is reported alone:
    // the message is the new one, not the one left over.
    void tryAgainReportsOnlyTheNewFailure()
    {
        f->publish(QStringLiteral("1.0"), gameFiles(), QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        // The first failure comes from the account side, a 429 on the refresh, and has a text of
        // its own. That makes a leftover visible if the second run does not clear it.
        f->release.server->answer("auth/refresh", devserver::CannedAnswer{429, "{}"});
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::failed);
        QCOMPARE(state->failureText(), en->authSlowDown());

        // Now the session cannot be restored because the refresh answers in the wrong shape.
        f->release.server->clearAnswers();
        f->release.server->answer("auth/refresh", devserver::CannedAnswer{200, "not json"});
        state->tryAgain();
        // The stage is "failed" before and after the retry, so the wait looks for the patch
        // failure, which is what the second run adds.
        QVERIFY(QTest::qWaitFor([this] { return state->patchFailure().has_value(); }, 30'000));
        QCOMPARE(state->stage(), Stage::failed);
        QCOMPARE(state->patchFailure(), std::optional(PatchFailure::unavailable));
        QCOMPARE(state->authFailure(), std::optional<AuthFailure>());
        QCOMPARE(state->failureText(), en->failureUnavailable());
    }

    // Two launchers never update one game folder at once. While one works in it, a second shows the
    // failed view as for an unavailable service, and gets through with "Try again" once the first has
    // finished; a lock left by a launcher that has ended stands in nobody's way.
    void oneLauncherUpdatesAFolderAtATime_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("another launcher is updating") << "running";
        QTest::newRow("another launcher has been updating for an hour") << "running long";
        QTest::newRow("left by a launcher that has ended") << "ended";
    }
    void oneLauncherUpdatesAFolderAtATime()
    {
        QFETCH(QString, holder);
        const auto files = gameFiles();
        f->publish(QStringLiteral("1.0"), files, QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        // The lock is a file inside the game folder, which lets the test forge it, age it and see
        // when it is gone.
        const QString lockFile = f->gameFolder() + u'/' + gameFolderLockName;

        // Local to the test, so it is destroyed before cleanup() takes the fixture away.
        std::unique_ptr<LauncherController> first;
        if (holder == "ended") {
            // A lock as a launcher leaves it when it ends without letting go: that of a process gone.
            QVERIFY(QDir().mkpath(f->gameFolder()));
            QLockFile own(lockFile);
            QVERIFY(own.tryLock(0));
            // QLockFile writes the process ID on the first line, followed by the application and
            // host names. A real lock is taken to get those lines right, and its contents are kept
            // because unlock() deletes the file.
            const QByteArray contents = readFile(lockFile);
            own.unlock();
            QProcess ended;
            ended.start(QStringLiteral("/bin/true"));
            QVERIFY(ended.waitForStarted());
            // A process that has run and been waited for supplies an ID that no longer belongs to
            // a running process.
            const qint64 gone = ended.processId();
            QVERIFY(ended.waitForFinished());
            // Replaces the first line alone: mid() starts at the line break, so the names after it
            // stay. The host name has to match this machine, because QLockFile looks up the
            // process ID only for locks of its own host.
            writeFile(lockFile, QByteArray::number(gone) + contents.mid(contents.indexOf('\n')));
        } else {
            // Slows the first launcher down enough for the second to meet it at work: 150,000
            // bytes in pieces of 5,000 are 30 pieces, at 100 ms each about 3 seconds.
            f->release.server->breakBody(
                ReleaseFixture::servedPath(QStringLiteral("blobs/") + hexSha256(files[1].contents)),
                devserver::BodyFault{.kind = devserver::BodyFault::Kind::trickle, .pause = 100ms, .pieceSize = 5000});
            first = std::make_unique<LauncherController>(f->parts());
            first->start();
            // Waits for the first bytes, by which time the first launcher must hold the lock.
            QVERIFY(QTest::qWaitFor(
                [&] { return first->stage() == Stage::downloading && first->progress()->done() > 0; }, 30'000));
            QVERIFY(QFile::exists(lockFile));
            if (holder == "running long") {
                // QLockFile by default treats a lock older than 30 seconds as stale. Dating the
                // file back an hour checks that a long update does not lose its lock that way.
                // setFileTime() needs the file to be open.
                QFile lock(lockFile);
                QVERIFY(lock.open(QIODevice::ReadWrite));
                QVERIFY(
                    lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
            }
        }

        // The second launcher, with a session of its own.
        ControllerParts parts = f->parts();
        // A separate store keeps the two controllers from reading and replacing each other's
        // stored token.
        auto secondStore = std::make_shared<MemoryStore>();
        QVERIFY(f->storeSession(secondStore));
        parts.secureStore = secondStore;
        startController(parts);
        QVERIFY(settles());
        // The dead process's lock is taken over, the update runs through, and the lock file is
        // removed at its end. There is no first launcher in this row, so the checks below do not
        // apply.
        if (holder == "ended") {
            QCOMPARE(recorder->stages, (QStringList{"resuming", "checking", "downloading", "ready"}));
            QVERIFY(!QFile::exists(lockFile));
            return;
        }
        QCOMPARE(recorder->stages, (QStringList{"resuming", "checking", "failed"}));
        QCOMPARE(state->patchFailure(), std::optional(PatchFailure::unavailable));
        QCOMPARE(state->failureText(), en->failureUnavailable());
        // The refused launcher must not have disturbed the one at work.
        QCOMPARE(first->stage(), Stage::downloading);

        QVERIFY(QTest::qWaitFor([&] { return first->stage() == Stage::ready; }, 60'000));
        QVERIFY(!QFile::exists(lockFile));
        state->tryAgain();
        QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::ready; }, 30'000));
        // mid(2) drops "resuming" and "checking" of the first attempt. The retry goes without
        // "downloading" because the first launcher has already installed all files.
        QCOMPARE(recorder->stages.mid(2), (QStringList{"failed", "checking", "ready"}));
        for (const GameFile& file : files)
            QCOMPARE(readFile(installed(file.path)), file.contents);
    }

    // Play hands the game a fresh session and the service address, in the launcher's own environment,
    // starts it in the game folder with no pipes, and asks for the launcher to end with status 0.
    void playStartsTheGameAndEnds()
    {
        f->publish(QStringLiteral("1.0"), gameFiles(), QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);

        const QString record = f->release.dir.filePath(QStringLiteral("game-started"));
        qputenv("QUENHOLT_TEST_RECORD", record.toUtf8());
        // A stale value that the fresh session has to replace; if it were passed on, the validity
        // check below would fail.
        qputenv("QUENHOLT_SESSION", "left over from somewhere else");
        QSignalSpy exits(state.get(), &LauncherController::exitRequested);
        // Taken after both variables are set, since the game's environment is compared with
        // exactly this one plus the launcher's own changes.
        const QProcessEnvironment launcherEnvironment = QProcessEnvironment::systemEnvironment();
        f->release.server->clearSeen();
        state->play();
        state->play(); // a second press while the first runs starts nothing more
        QVERIFY(exits.wait(20'000));
        QCOMPARE(exits.count(), 1);
        QCOMPARE(f->release.server->seen("auth/game-session").size(), std::size_t(1));
        QCOMPARE(exits.at(0).at(0).toInt(), 0);

        // The game is a process of its own and may write its record after the launcher has asked
        // to exit.
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(record); }, 20'000));
        // The entries are separated by NUL bytes: the working directory, a word on pipes, then the
        // environment as key=value.
        const QList<QByteArray> entries = readFile(record).split('\0');
        QVERIFY(entries.size() >= 3);
        // Canonical paths, because the temporary folder may be reached through a symbolic link.
        QCOMPARE(QFileInfo(QString::fromUtf8(entries[0])).canonicalFilePath(),
                 QFileInfo(f->gameFolder()).canonicalFilePath());
        QCOMPARE(entries[1], QByteArray("no pipes"));
        QHash<QString, QString> seen;
        for (qsizetype i = 2; i < entries.size(); ++i) {
            if (entries[i].isEmpty())
                continue;
            // Splits at the first equals sign only, since a value may contain more: A=b=c gives
            // the key A and the value b=c.
            const qsizetype equals = entries[i].indexOf('=');
            seen.insert(QString::fromUtf8(entries[i].left(equals)), QString::fromUtf8(entries[i].mid(equals + 1)));
        }
        QHash<QString, QString> expected;
        for (const QString& key : launcherEnvironment.keys())
            expected.insert(key, launcherEnvironment.value(key));
        const QString apiUrl = f->release.serviceAddress().toString();
        QVERIFY(apiUrl.endsWith(u'/'));
        expected.insert(QStringLiteral("QUENHOLT_API_URL"), apiUrl);
        // The token cannot be known beforehand, so the service confirms it and it then goes into
        // the expected set.
        const QString session = seen.value(QStringLiteral("QUENHOLT_SESSION"));
        QVERIFY(f->release.server->isGameSessionValid(session.toStdString()));
        expected.insert(QStringLiteral("QUENHOLT_SESSION"), session);
        // Comparing the whole sets also catches a variable that was lost or added on the way.
        QCOMPARE(seen, expected);
        QCOMPARE(state->stage(), Stage::ready);
    }

    void playWithABrokenExecutableUpdates_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("changed") << false;
        QTest::newRow("deleted") << true;
    }
    // Play checks the executable before starting it and, when it is missing or changed, goes
    // through the game update instead. The update ends in "ready" without starting the game, so
    // the player has to press Play again.
    void playWithABrokenExecutableUpdates()
    {
        QFETCH(bool, deleted);
        const auto files = gameFiles();
        f->publish(QStringLiteral("1.0"), files, QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);

        const QString executable = installed(QStringLiteral("bin/game"));
        if (deleted)
            QVERIFY(QFile::remove(executable));
        else
            writeFile(executable, "#!/bin/sh\necho not the game\n");
        const QString record = f->release.dir.filePath(QStringLiteral("game-started"));
        qputenv("QUENHOLT_TEST_RECORD", record.toUtf8());
        QSignalSpy exits(state.get(), &LauncherController::exitRequested);
        recorder->stages = QStringList{QStringLiteral("ready")};
        state->play();
        // "ready" is a resting stage and holds when play() is called, so the wait also asks for
        // "checking" to have been recorded.
        QVERIFY(QTest::qWaitFor(
            [this] { return recorder->stages.contains("checking") && isRestingStage(state->stage()); }, 30'000));
        QCOMPARE(recorder->stages, (QStringList{"ready", "checking", "downloading", "ready"}));
        QCOMPARE(readFile(executable), files[0].contents);
        // The right contents are not enough: the repaired file has to be runnable again.
        QVERIFY(QFileInfo(executable).isExecutable());
        QCOMPARE(exits.count(), 0);
        QVERIFY(!QFile::exists(record));
    }

    void playFailures_data()
    {
        QTest::addColumn<QString>("fault");
        // Where the controller comes to rest after Play. The message is compared for "failed"
        // only, so the "ready" row leaves it empty.
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("message");
        QTest::newRow("the service is gone") << "gone"
                                             << "failed" << en->failureUnavailable();
        QTest::newRow("the service gives no game session") << "503"
                                                           << "failed" << en->authSessionExpired();
        QTest::newRow("session expired meanwhile") << "expired"
                                                   << "failed" << en->authSessionExpired();
        // The release installs without complaint even though it names ../bin/game as its
        // executable; it is Play that refuses it.
        QTest::newRow("the executable is not one of the release's files") << "unsafe executable"
                                                                          << "failed" << en->failureUnavailable();
        QTest::newRow("executable damaged while another launcher updates the folder")
            << "locked"
            << "failed" << en->failureUnavailable();
        // The contents are intact and only the permission is missing, so the controller goes
        // through the update and returns to "ready" instead of showing a failure.
        QTest::newRow("the system refuses to start the game") << "not runnable"
                                                              << "ready" << QString();
    }
    void playFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, stage);
        QFETCH(QString, message);
        const auto files = gameFiles();
        f->publish(QStringLiteral("1.0"), files,
                   fault == "unsafe executable" ? QStringLiteral("../bin/game") : QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);

        // The faults are planted after the controller has reached "ready", so they hit Play and
        // not the start-up.
        if (fault == "gone")
            f->release.server->stop();
        if (fault == "503")
            f->release.server->answer("auth/game-session", devserver::CannedAnswer{503, "{}"});
        if (fault == "expired") {
            // The service refuses the game session with a 401, and the clock moved 31 days ahead
            // makes the stored session too old to be renewed.
            f->release.server->advanceClock(std::chrono::hours(24 * 31));
            f->release.server->answer("auth/game-session", devserver::CannedAnswer{401, "{}"});
        }
        if (fault == "not runnable")
            setOwnerExecutable(installed(QStringLiteral("bin/game")), false);
        // Declared outside the branch so that the lock is held until the test ends; QLockFile
        // releases it when destroyed.
        std::unique_ptr<QLockFile> otherLauncher;
        if (fault == "locked") {
            // The damage sends Play into the game update, which then runs into the lock.
            writeFile(installed(QStringLiteral("bin/game")), "damaged");
            otherLauncher = std::make_unique<QLockFile>(f->gameFolder() + u'/' + gameFolderLockName);
            QVERIFY(otherLauncher->tryLock(0));
        }
        const QString record = f->release.dir.filePath(QStringLiteral("game-started"));
        qputenv("QUENHOLT_TEST_RECORD", record.toUtf8());
        QSignalSpy exits(state.get(), &LauncherController::exitRequested);
        recorder->stages = QStringList{QStringLiteral("ready")};
        state->play();
        // More than one entry means that Play has led to a new stage; without that condition the
        // "ready" from before would end the wait.
        QVERIFY(
            QTest::qWaitFor([this] { return recorder->stages.size() > 1 && isRestingStage(state->stage()); }, 30'000));
        QCOMPARE(stageName(state->stage()), stage);
        if (stage == "failed")
            QCOMPARE(state->failureText(), message);
        else // through the game update
            QCOMPARE(recorder->stages.mid(0, 2), (QStringList{"ready", "checking"}));
        if (fault == "locked") // left alone for the launcher that works on the folder
            QCOMPARE(readFile(installed(QStringLiteral("bin/game"))), QByteArray("damaged"));
        QCOMPARE(exits.count(), 0);
        QVERIFY(!QFile::exists(record));
    }

    // A later update replaces the account data it fetched; game data it could not fetch stays.
    void aLaterUpdateReplacesTheAccountDataButKeepsGameData()
    {
        f->publish(QStringLiteral("1.0"), gameFiles(), QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        startController();
        QVERIFY(settles());
        QVERIFY(state->account()->invite());
        QVERIFY(state->account()->email());
        // Kept from before the update, to compare with what the account holds afterwards.
        const auto gameData = state->account()->gameData();
        QVERIFY(gameData);

        // Both requests fail in the second update but are expected to end differently: the invite
        // is cleared, while the game data keeps its earlier value. The email, which is still
        // answered, has to be there again.
        f->release.server->answer("auth/my-invite", devserver::CannedAnswer{503, "{}"});
        f->release.server->answer("launcher/game-data.json", devserver::CannedAnswer{503, "{}"});
        state->openSettings();
        state->checkForUpdates();
        // The stage may still be "ready" from before, so the wait also asks that the controller is
        // no longer busy.
        QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::ready && !state->isBusy(); }, 30'000));
        QVERIFY(!state->account()->invite());
        QVERIFY(state->account()->email());
        QVERIFY(state->account()->gameData() == gameData);
    }

    // Closing the screen while a file streams in: the ticker and the world timer stop at once, the
    // download is closed, and nothing of the state is touched afterwards.
    void disposalWhileDownloading()
    {
        const auto files = gameFiles();
        f->publish(QStringLiteral("1.0"), files, QStringLiteral("bin/game"));
        // The file takes 15 pieces of 10,000 bytes at 50 ms, about 750 ms: long enough to be
        // caught halfway, and half of the 1500 ms waited below.
        f->release.server->breakBody(
            ReleaseFixture::servedPath(QStringLiteral("blobs/") + hexSha256(files[1].contents)),
            devserver::BodyFault{.kind = devserver::BodyFault::Kind::trickle, .pause = 50ms, .pieceSize = 10'000});
        QVERIFY(f->storeSession());
        startController();
        QVERIFY(QTest::qWaitFor(
            [this] { return state->stage() == Stage::downloading && state->progress()->done() > 0; }, 30'000));
        // Shows that both timers really run, without which the zeros after the disposal would
        // prove nothing.
        QCOMPARE(f->time->running(ProgressPart::tickPeriod), 1);
        QCOMPARE(f->time->running(WorldPart::period), 1);

        recorder.reset();
        state.reset();
        // Checked without a turn of the event loop in between, so the timers have to be stopped by
        // the destructor itself and not by a later event.
        QCOMPARE(f->time->running(ProgressPart::tickPeriod), 0);
        QCOMPARE(f->time->running(WorldPart::period), 0);
        // Had the download gone on, the whole file would be in place well within this wait.
        QTest::qWait(1500);
        QVERIFY(!QFile::exists(installed(QStringLiteral("data/world.pak"))));
        f->time->advance(5s); // no timer of the state is left to fire
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc file has to be included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestControllerFlows)
#include "test_controllerflows.moc"
