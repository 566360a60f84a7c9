// Every way the development service can misbehave, on every file the launcher fetches: what the screen
// then shows, and whether the game folder (or the launcher's bundle) was left as it was or brought to
// the release all the same. Time limits are short here, so that a stall or a trickle ends within a
// fraction of a second where a player's launcher waits half a minute.

#include "controllertesting.h"
#include "installer/blobs.h"
#include "launcherbundle.h"
#include "support/testfiles.h"

#include "l10n/applocalizations.h"
#include "self_update/propertylist.h"

#include <QTest>

using namespace quenholt;
using namespace quenholt::test;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds limit = 400ms;
// Many limits long: only the limit ends a request that meets it (the service ends it when it stops).
constexpr std::chrono::milliseconds stall = 20s;
// One byte every two thirds of the limit: no gap reaches the limit, as one byte every 20 seconds
// never reaches a player's 30.
constexpr std::chrono::milliseconds tricklePause = limit * 2 / 3;

const QString runningVersion = QString::fromUtf8(build::runningVersion);
const QString newLauncher = QStringLiteral("99.0.0");

// What a service in trouble sends instead of its JSON: a page for people.
const std::string htmlPage = "<!DOCTYPE html><html><body><h1>Down for maintenance</h1></body></html>";

// The faults, by the name the rows give them, put on the answers to `path`. The body faults need a
// release file; an account route stalls before its answer. A fault named "... once" hits the first
// request only; "401 after a cut" cuts the first answer and refuses the second.
void inject(devserver::DevServer& server, const std::string& path, const QString& fault)
{
    using Kind = devserver::BodyFault::Kind;
    const devserver::BodyFault cut{.kind = Kind::endEarly, .at = 10};
    const devserver::BodyFault flip{.kind = Kind::flipByte, .at = 10};
    const devserver::CannedAnswer refused{401, text(Json{{"code", "invalid_token"}}).toStdString()};
    const devserver::CannedAnswer broken{500, text(Json{{"code", "internal_error"}}).toStdString()};
    const bool releaseFile = !path.starts_with("auth/");
    if (fault == "stall" && releaseFile)
        server.breakBody(path, devserver::BodyFault{.kind = Kind::stall, .at = 10, .pause = stall});
    else if (fault == "stall")
        server.answer(path, devserver::CannedAnswer{200, "{}", "application/json", stall});
    else if (fault == "trickle")
        server.breakBody(path, devserver::BodyFault{.kind = Kind::trickle, .pause = tricklePause, .pieceSize = 1});
    else if (fault == "cut")
        server.breakBody(path, cut);
    else if (fault == "cut once")
        server.breakBodyNth(path, 1, cut);
    else if (fault == "extra byte")
        server.breakBody(path, devserver::BodyFault{.kind = Kind::extraByte});
    else if (fault == "flipped byte")
        server.breakBody(path, flip);
    else if (fault == "flipped once")
        server.breakBodyNth(path, 1, flip);
    else if (fault == "401")
        server.answer(path, refused);
    else if (fault == "401 once")
        server.answerNth(path, 1, refused);
    else if (fault == "401 twice")
        server.answer(path, refused, 2);
    else if (fault == "401 after a cut") {
        server.breakBodyNth(path, 1, cut);
        server.answerNth(path, 2, refused);
    } else if (fault == "404")
        server.answer(path, devserver::CannedAnswer{404, text(Json{{"code", "not_found"}}).toStdString()});
    else if (fault == "429")
        server.answer(path, devserver::CannedAnswer{429, ""});
    else if (fault == "500")
        server.answer(path, broken);
    else if (fault == "500 once")
        server.answerNth(path, 1, broken);
    else if (fault == "html")
        server.answer(path, devserver::CannedAnswer{200, htmlPage, "text/html"});
    else
        QFAIL(qPrintable(QStringLiteral("no such fault: ") + fault));
}

// A release file's entry in a manifest.
Json entryOf(const PatchFile& file)
{
    Json entry{{"path", file.path.toStdString()},
               {"size", file.size},
               {"sha256", file.sha256.toStdString()},
               {"executable", file.executable}};
    if (file.delta)
        entry["delta"] = Json{{"from", file.delta->from.toStdString()},
                              {"sha256", file.delta->sha256.toStdString()},
                              {"size", file.delta->size}};
    return entry;
}

} // namespace

class TestFaultMatrix : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f;
    std::unique_ptr<LauncherController> state;
    std::shared_ptr<RecordingStarter> starter;
    std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(QLocale(QLocale::English));

    // The installed release 1.0 and the published 2.0: "data/grow.pak" grows by a delta,
    // "data/swap.pak" is replaced whole, "bin/game" stays.
    std::map<QString, QByteArray> before;
    std::map<QString, QByteArray> after;
    QByteArray indexBefore;
    PatchFile grown; // 2.0's "data/grow.pak", with its delta

    QString launcherReleases() const { return f->release.dir.filePath(QStringLiteral("launcher-releases")); }
    QString newLauncherStarted() const { return f->release.dir.filePath(QStringLiteral("new-launcher-started")); }
    QString indexFile() const { return f->gameFolder() + QStringLiteral("/.installed.json"); }

    // The files of a release put on the service; "bin/game" is the executable.
    std::vector<PatchFile> putFiles(const std::map<QString, QByteArray>& contents)
    {
        std::vector<PatchFile> files;
        files.reserve(contents.size());
        for (const auto& [path, bytes] : contents)
            files.push_back(putFile(f->release, path, bytes, path == "bin/game"));
        return files;
    }

    void publishGame(const QString& version, const std::vector<PatchFile>& files)
    {
        Json list = Json::array();
        for (const PatchFile& file : files)
            list.push_back(entryOf(file));
        f->release.publish(toJsonBytes(Json{{"version", version.toStdString()},
                                            {"executable", "bin/game"},
                                            {"files", list},
                                            {"channel", "game"},
                                            {"platform", systemName}}),
                           version);
    }

    // Release 1.0 published and installed by the launcher's own installer.
    void installOne()
    {
        before = {{QStringLiteral("bin/game"), "#!/bin/sh\necho playing\n"},
                  {QStringLiteral("data/grow.pak"), randomBytes(6000, 1)},
                  {QStringLiteral("data/swap.pak"), randomBytes(5000, 2)}};
        publishGame(QStringLiteral("1.0"), putFiles(before));
        Patcher installer(f->release.releaseRoot(), nullptr, f->gameFolder(), fixedToken(f->release.accessToken),
                          PatcherOptions{.releaseKey = f->release.key.publicKey()});
        const auto manifest = await(installer.latest());
        QVERIFY(manifest.ok());
        const auto plan = await(installer.plan(*manifest.value));
        QVERIFY(plan.ok());
        QVERIFY(await(installer.apply(
                          *plan.value, [] {}, [](int, int) {}, [](std::int64_t, std::int64_t) {}))
                    .ok());
        installer.close();
        indexBefore = readFile(indexFile());
        QVERIFY(!indexBefore.isEmpty());
    }

    // Release 1.0 installed, release 2.0 published.
    void installOneThenPublishTwo()
    {
        installOne();
        after = before;
        const QByteArray tail = randomBytes(700, 3);
        after[QStringLiteral("data/grow.pak")] += tail;
        after[QStringLiteral("data/swap.pak")] = randomBytes(5000, 4);
        std::vector<PatchFile> files = putFiles(after);
        files[1].delta = putDelta(f->release, before[QStringLiteral("data/grow.pak")],
                                  appendingDelta(before[QStringLiteral("data/grow.pak")].size(), tail));
        grown = files[1];
        publishGame(QStringLiteral("2.0"), files);
    }

    // The path under which the service sees each file the game update fetches, and the account route.
    std::string gamePath(const QString& file) const
    {
        if (file == "pointer")
            return ReleaseFixture::servedPath(QStringLiteral("latest.json"));
        if (file == "manifest")
            return ReleaseFixture::servedPath(QStringLiteral("manifests/2.0.json"));
        if (file == "signature")
            return ReleaseFixture::servedPath(QStringLiteral("manifests/2.0.json.sig"));
        if (file == "whole file")
            return ReleaseFixture::servedPath(QStringLiteral("blobs/") +
                                              hexSha256(after.at(QStringLiteral("data/swap.pak"))));
        if (file == "delta")
            return ReleaseFixture::servedPath(QStringLiteral("blobs/") + grown.delta->sha256);
        if (file.startsWith(QStringLiteral("auth/")))
            return file.toStdString();
        return (launcherReleaseRoot() + file).toStdString(); // the launcher's own release files
    }

    ControllerParts shortLimits()
    {
        ControllerParts parts = f->parts();
        parts.transferLimit = limit;
        parts.selfUpdater.timeout = limit;
        starter = std::make_shared<RecordingStarter>();
        parts.processes = starter;
        return parts;
    }

    void startController()
    {
        state = std::make_unique<LauncherController>(shortLimits());
        state->start();
    }

    bool settles() const
    {
        return QTest::qWaitFor([this] { return isRestingStage(state->stage()); }, 30'000);
    }

    // The message the screen shows in the stage the controller rests in.
    QString shownMessage() const
    {
        if (state->stage() == Stage::failed)
            return state->failureText();
        if (state->stage() == Stage::launcherTooOld)
            return state->cannotSelfUpdate() ? en->tooOldCannotUpdateItself() : en->tooOldUpdateIt();
        return QString();
    }

    // The game folder holds exactly `files` and the index, nothing left over from the way.
    void checkFolderHolds(const std::map<QString, QByteArray>& files) const
    {
        QStringList expected{QStringLiteral(".installed.json")};
        for (const auto& [path, bytes] : files) {
            expected.append(path);
            QCOMPARE(contentOf(f->gameFolder() + u'/' + path), bytes);
        }
        expected.sort();
        QCOMPARE(treeOf(f->gameFolder()), expected);
    }

    // Release 1.0 as it was, with its index, or (converged) release 2.0 with an index that vouches
    // for it.
    void checkGameFolder(const QString& folder)
    {
        if (folder == "unchanged") {
            checkFolderHolds(before);
            QCOMPARE(readFile(indexFile()), indexBefore);
            return;
        }
        QCOMPARE(folder, QStringLiteral("converged"));
        checkFolderHolds(after);
        Patcher checker(f->release.releaseRoot(), nullptr, f->gameFolder(), fixedToken(f->release.accessToken),
                        PatcherOptions{.releaseKey = f->release.key.publicKey()});
        const auto manifest = await(checker.latest());
        QVERIFY(manifest.ok());
        const auto plan = await(checker.plan(*manifest.value));
        QVERIFY(plan.ok());
        QVERIFY(plan.value->isUpToDate());
        checker.close();
    }

    // A failed update leaves the index as it was and every file either as it was or complete and
    // checked; the file the fault was on keeps its old content.
    void checkFailedUpdate(const QString& faulted)
    {
        QCOMPARE(readFile(indexFile()), indexBefore);
        std::map<QString, QByteArray> oldOrNew = before;
        for (auto& [path, bytes] : oldOrNew)
            if (path != faulted && contentOf(f->gameFolder() + u'/' + path) == after.at(path))
                bytes = after.at(path);
        checkFolderHolds(oldOrNew);
    }

    static void columns()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("folder"); // unchanged, converged, or (game update) a failed update's
    }
    static void row(const QString& file, const QString& fault, const char* stage, const QString& message,
                    const char* folder)
    {
        QTest::addRow("%s, %s", qPrintable(file), qPrintable(fault))
            << file << fault << QString::fromLatin1(stage) << message << QString::fromLatin1(folder);
    }

private slots:
    void init()
    {
        f = std::make_unique<ControllerFixture>();
        QVERIFY(QDir().mkpath(launcherReleases()));
    }
    void cleanup()
    {
        state.reset();
        f.reset();
    }

    // The game update, signed in, from 1.0 to 2.0. Left out: a flipped byte and one byte more in
    // "latest.json", which make either a document that is not JSON (as the HTML page does) or one
    // that names another version (whose manifest is then missing, as the manifest's 404 is).
    void gameUpdate_data()
    {
        columns();
        const QString unavailable = en->failureUnavailable();
        const QString unsignedText = en->failureUnsigned();
        const QString corrupt = en->failureCorrupt();
        const QString refused = en->failureUnauthorised();
        const QString none;
        // Nothing is fetched before the release is known: the folder stays as it was.
        for (const QString file : {"pointer", "manifest", "signature"}) {
            row(file, "stall", "failed", unavailable, "unchanged");
            row(file, "trickle", "failed", unavailable, "unchanged");
            row(file, "cut", "failed", unavailable, "unchanged");
            row(file, "401", "failed", refused, "unchanged");
            row(file, "429", "failed", unavailable, "unchanged");
            row(file, "500", "failed", unavailable, "unchanged");
        }
        row("pointer", "404", "notYetHere", none, "unchanged"); // nothing published for this system
        row("pointer", "html", "failed", unavailable, "unchanged");
        row("manifest", "404", "failed", unavailable, "unchanged");
        row("manifest", "extra byte", "failed", unsignedText, "unchanged");
        row("manifest", "flipped byte", "failed", unsignedText, "unchanged");
        row("manifest", "html", "failed", unsignedText, "unchanged");
        row("signature", "404", "failed", unsignedText, "unchanged");
        row("signature", "extra byte", "failed", unsignedText, "unchanged"); // a zero after the line break
        row("signature", "flipped byte", "failed", unsignedText, "unchanged");
        row("signature", "html", "failed", unsignedText, "unchanged");
        // A whole file is tried three times; a fault on every try fails the update.
        row("whole file", "stall", "failed", unavailable, "failed update");
        row("whole file", "trickle", "failed", unavailable, "failed update");
        row("whole file", "cut", "failed", unavailable, "failed update");
        row("whole file", "extra byte", "failed", corrupt, "failed update");
        row("whole file", "flipped byte", "failed", corrupt, "failed update");
        row("whole file", "401", "failed", refused, "failed update");
        row("whole file", "401 after a cut", "failed", refused, "failed update");
        row("whole file", "404", "failed", unavailable, "failed update");
        row("whole file", "429", "failed", unavailable, "failed update");
        row("whole file", "500", "failed", unavailable, "failed update");
        row("whole file", "html", "failed", corrupt, "failed update");
        row("whole file", "cut once", "ready", none, "converged");
        row("whole file", "flipped once", "ready", none, "converged");
        row("whole file", "500 once", "ready", none, "converged");
        // A delta that can't be had is replaced by the whole file; only a refusal ends the update.
        for (const QString fault :
             {"stall", "trickle", "cut", "extra byte", "flipped byte", "404", "429", "500", "html", "cut once"})
            row("delta", fault, "ready", none, "converged");
        row("delta", "401", "failed", refused, "failed update");
        row("delta", "401 after a cut", "failed", refused, "failed update");
        // The session resumed before the update ("auth/refresh"). Left out: the body faults (trickle,
        // cut, one byte more, a flipped byte), which the service puts only on release files; a stall
        // is a late answer here. A refusal is the service's own ("invalid_token"): the session is over.
        row("auth/refresh", "stall", "failed", unavailable, "unchanged");
        row("auth/refresh", "401", "loggedOut", none, "unchanged");
        row("auth/refresh", "404", "failed", unavailable, "unchanged");
        row("auth/refresh", "429", "failed", en->authSlowDown(), "unchanged");
        row("auth/refresh", "500", "failed", unavailable, "unchanged");
        row("auth/refresh", "html", "failed", unavailable, "unchanged");
    }
    void gameUpdate()
    {
        QFETCH(QString, file);
        QFETCH(QString, fault);
        QFETCH(QString, stage);
        QFETCH(QString, message);
        QFETCH(QString, folder);
        installOneThenPublishTwo();
        QVERIFY(f->storeSession());
        inject(*f->release.server, gamePath(file), fault);

        startController();
        QVERIFY(settles());
        QCOMPARE(stageName(state->stage()), stage);
        QCOMPARE(shownMessage(), message);
        if (folder == "failed update")
            checkFailedUpdate(file == "delta" ? QStringLiteral("data/grow.pak") : QStringLiteral("data/swap.pak"));
        else
            checkGameFolder(folder);
        QCOMPARE(state->gameVersion(), stage == "ready" ? QStringLiteral("2.0") : QString());
        // Only the service's refusal of the session ends it; it is kept for "Try again" otherwise.
        QCOMPARE(f->hasStoredSession(), stage != "loggedOut");
    }

    // The launcher's own update at start-up, required (no older launcher may be used), with no
    // session stored. A fault before the release pointer is read leaves nothing known to be
    // required: start-up goes on to the sign-in form. Left out: a flipped byte and one byte more in
    // the pointer (a document that is not JSON, or that names another version: as the HTML page,
    // or as the manifest's 404), and 401 on the pointer and the manifest, which the launcher's
    // release root never asks for (no account is needed) and which fail as any other refusal does.
    void selfUpdate_data()
    {
        columns();
        const QString tooOld = en->tooOldUpdateIt();
        for (const QString fault : {"stall", "trickle", "cut", "404", "429", "500", "html"})
            row("latest.json", fault, "loggedOut", QString(), "unchanged");
        const QString manifest = QStringLiteral("manifests/") + newLauncher + QStringLiteral(".json");
        for (const QString fault :
             {"stall", "trickle", "cut", "extra byte", "flipped byte", "404", "429", "500", "html"})
            row(manifest, fault, "launcherTooOld", tooOld, "unchanged");
        for (const QString fault : {"flipped byte", "404", "html"})
            row(manifest + QStringLiteral(".sig"), fault, "launcherTooOld", tooOld, "unchanged");
        for (const QString fault :
             {"stall", "trickle", "cut", "extra byte", "flipped byte", "401", "404", "429", "500", "html"})
            row("archive", fault, "launcherTooOld", tooOld, "unchanged");
        for (const QString fault : {"cut once", "flipped once", "500 once"})
            row("archive", fault, "updatingLauncher", QString(), "converged");
    }
    void selfUpdate()
    {
        QFETCH(QString, file);
        QFETCH(QString, fault);
        QFETCH(QString, stage);
        QFETCH(QString, message);
        QFETCH(QString, folder);
        QVERIFY(publishLauncher(f->release, launcherReleases(), newLauncher, newLauncher, true, newLauncherStarted()));
        writeBundle(f->platform->launcherPath, runningVersion, newLauncherStarted(), nullptr);
        const QString archive = launcherReleaseRoot() + QStringLiteral("blobs/") +
                                hexSha256(readFile(f->release.dir.filePath(QStringLiteral("launcher.zip"))));
        inject(*f->release.server, file == "archive" ? archive.toStdString() : gamePath(file), fault);

        startController();
        QSignalSpy exits(state.get(), &LauncherController::exitRequested);
        const QString installed = f->platform->launcherPath + QStringLiteral("/Contents/Info.plist");
        const QString version = QStringLiteral("CFBundleShortVersionString");
        if (folder == "converged") {
            QVERIFY(exits.wait(30'000));
            QCOMPARE(exits.at(0).at(0).toInt(), 0);
            QCOMPARE(propertyListFileValue(installed, version), std::optional(newLauncher));
            QVERIFY(QTest::qWaitFor([this] { return QFile::exists(newLauncherStarted()); }, 20'000));
        } else {
            QVERIFY(settles());
            QCOMPARE(exits.count(), 0);
            QCOMPARE(propertyListFileValue(installed, version), std::optional(runningVersion));
            // Nothing was put beside the running bundle.
            QCOMPARE(QDir(QFileInfo(f->platform->launcherPath).path())
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{QFileInfo(f->platform->launcherPath).fileName()});
        }
        QCOMPARE(stageName(state->stage()), stage);
        QCOMPARE(shownMessage(), message);
    }

    // Play asks for a game session ("auth/game-session"). A first 401 is answered by refreshing
    // the session and asking once more. Any other refusal means no game session; an answer of the
    // wrong shape starts nothing and shows nothing. Left out: the body faults, as for the session.
    void play_data()
    {
        columns();
        const QString again = en->authSessionExpired();
        row("auth/game-session", "stall", "failed", en->failureUnavailable(), "unchanged");
        row("auth/game-session", "401 once", "ready", QString(), "started");
        row("auth/game-session", "401 twice", "failed", again, "unchanged");
        row("auth/game-session", "404", "failed", again, "unchanged");
        row("auth/game-session", "429", "failed", again, "unchanged");
        row("auth/game-session", "500", "failed", again, "unchanged");
        row("auth/game-session", "html", "ready", QString(), "unchanged");
    }
    void play()
    {
        QFETCH(QString, file);
        QFETCH(QString, fault);
        QFETCH(QString, stage);
        QFETCH(QString, message);
        QFETCH(QString, folder);
        installOne();
        QVERIFY(f->storeSession());
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);
        const std::string path = file.toStdString();
        inject(*f->release.server, path, fault);
        f->release.server->clearSeen();

        QSignalSpy exits(state.get(), &LauncherController::exitRequested);
        state->play();
        if (folder == "started")
            QVERIFY(exits.wait(10'000));
        else if (stage == "failed")
            QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::failed; }, 10'000));
        else // nothing shows that the press has ended, but a second one asks again only then
            QVERIFY(QTest::qWaitFor(
                [&] {
                    state->play();
                    return f->release.server->seen(path).size() > 1;
                },
                10'000));
        QCOMPARE(stageName(state->stage()), stage);
        QCOMPARE(shownMessage(), message);
        QCOMPARE(exits.count(), folder == "started" ? 1 : 0);
        QCOMPARE(starter->started.size(), std::size_t(folder == "started" ? 1 : 0));
        if (folder == "started")
            QVERIFY(f->release.server->isGameSessionValid(
                starter->started[0].environment.value(LauncherController::sessionVariable).toStdString()));
        else if (stage == "failed") // asked once more only after the refresh that a 401 calls for
            QCOMPARE(f->release.server->seen(path).size(), std::size_t(fault.startsWith("401") ? 2 : 1));
        checkFolderHolds(before);
        QCOMPARE(readFile(indexFile()), indexBefore);
    }
};

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "test_faultmatrix.moc"
