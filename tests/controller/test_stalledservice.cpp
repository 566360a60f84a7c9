// A service that takes a request and then goes quiet: every request the launcher makes ends within
// its time limit in the failure of an unreachable service, and start-up goes on as it does then.

#include "controllertesting.h"

#include "self_update/selfupdater.h"

#include <QTest>

using namespace quenholt;
using namespace quenholt::test;
using namespace std::chrono_literals;

namespace {

// Far shorter than the limit a player's launcher uses, far longer than anything on loopback takes.
constexpr std::chrono::milliseconds shortLimit = 300ms;
// Longer than shortLimit by far: an answer this late shows that the limit did not end the request.
constexpr std::chrono::milliseconds stall = 10s;

const QString launcherPointer = launcherReleaseRoot() + QStringLiteral("latest.json");

template <typename T> QString howItEnded(const Outcome<T>& outcome)
{
    if (outcome.ok())
        return QStringLiteral("ok");
    if (const auto error = outcome.template errorAs<PatchException>())
        return QString::fromStdString(toText(error->failure));
    if (const auto error = outcome.template errorAs<AuthException>())
        return QString::fromStdString(toText(error->failure));
    if (outcome.template errorAs<NetworkError>())
        return QStringLiteral("NetworkError");
    return QString::fromStdString("unexpected: " + outcome.errorText());
}

} // namespace

class TestStalledService : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f;

    QString launcherReleases() const { return f->release.dir.filePath(QStringLiteral("launcher-releases")); }

    // Publishes launcher `version`, which every older launcher must install before it may be used.
    void publishRequiredLauncher(const QString& version)
    {
        writeFile(launcherReleases() + QStringLiteral("/latest.json"),
                  toJsonBytes(Json{{"version", version.toStdString()}, {"minimum", version.toStdString()}}));
    }

    QString run(const QString& operation)
    {
        if (operation == "game release") {
            auto patcher = f->release.patcher(PatcherOptions{.timeout = shortLimit});
            return howItEnded(await(patcher->latest()));
        }
        if (operation == "session") {
            QNetworkAccessManager http;
            AuthClient client(f->release.serviceAddress(), std::make_shared<SecureTokens>(f->store), &http);
            client.setTransferLimit(shortLimit);
            return howItEnded(await(client.resume()));
        }
        if (operation == "launcher release") {
            SelfUpdaterOptions options;
            options.releaseKey = f->release.key.publicKey();
            options.timeout = shortLimit;
            const QDir home(f->platform->home());
            SelfUpdater updater(home.filePath(QStringLiteral("launcher_update.txt")),
                                SelfUpdater::releaseRootOf(f->release.serviceAddress()), f->platform->launcherPath,
                                home.filePath(QStringLiteral("LauncherUpdate")), options);
            return howItEnded(await(updater.latest()));
        }
        return QStringLiteral("no such operation");
    }

private slots:
    void init()
    {
        f = std::make_unique<ControllerFixture>();
        QVERIFY(QDir().mkpath(launcherReleases()));
        f->publish(QStringLiteral("1.0"), {GameFile{QStringLiteral("bin/game"), "game", true}},
                   QStringLiteral("bin/game"));
        publishRequiredLauncher(QStringLiteral("99.0.0"));
        QVERIFY(f->storeSession());
        f->release.server->clearSeen();
    }
    void cleanup() { f.reset(); }

    void everyRequestEnds_data()
    {
        QTest::addColumn<QString>("path");      // the request the service stalls
        QTest::addColumn<bool>("midBody");      // after part of the body, or before any answer
        QTest::addColumn<QString>("operation"); // what makes the request
        QTest::addColumn<QString>("ending");
        auto row = [](const char* name, const QString& path, bool midBody, const char* operation, const char* ending) {
            QTest::newRow(name) << path << midBody << QString::fromLatin1(operation) << QString::fromLatin1(ending);
        };
        const QString game = QString::fromLatin1(systemName) + u'/';
        const char* unavailable = "PatchFailure.unavailable";
        row("latest.json", game + "latest.json", false, "game release", unavailable);
        row("latest.json, in the body", game + "latest.json", true, "game release", unavailable);
        row("the manifest", game + "manifests/1.0.json", false, "game release", unavailable);
        row("the manifest, in the body", game + "manifests/1.0.json", true, "game release", unavailable);
        row("the signature", game + "manifests/1.0.json.sig", false, "game release", unavailable);
        row("auth/refresh", "auth/refresh", false, "session", "AuthFailure.unavailable");
        // An ordinary failure: the launcher's check counts it as a check that failed.
        row("the launcher's release pointer", launcherPointer, false, "launcher release", "NetworkError");
        row("the launcher's release pointer, in the body", launcherPointer, true, "launcher release", "NetworkError");
    }
    void everyRequestEnds()
    {
        QFETCH(QString, path);
        QFETCH(bool, midBody);
        QFETCH(QString, operation);
        QFETCH(QString, ending);
        // Were the limit not kept, the late answer would be taken and the operation would end otherwise.
        if (midBody)
            f->release.server->breakBody(path.toStdString(), devserver::BodyFault{.at = 5, .pause = stall});
        else
            f->release.server->answer(
                path.toStdString(),
                devserver::CannedAnswer{200, text(Json{{"version", "1.0"}}).toStdString(), "application/json", stall});
        QCOMPARE(run(operation), ending);
        QCOMPARE(f->release.server->seen(path.toStdString()).size(), std::size_t(1));
        if (operation == "session")
            QVERIFY(f->hasStoredSession()); // kept for the next try
    }

    // Start-up does not wait for a launcher check that gets no answer: it goes on as when the
    // service cannot be reached, here to the sign-in form.
    void startUpGoesOnWhenTheLauncherCheckStalls()
    {
        f->store->entries.clear();
        f->release.server->answer(
            launcherPointer.toStdString(),
            devserver::CannedAnswer{200, text(Json{{"version", "99.0.0"}, {"minimum", "99.0.0"}}).toStdString(),
                                    "application/json", stall});
        ControllerParts parts = f->parts();
        parts.selfUpdater.timeout = shortLimit;
        LauncherController state(parts);
        StageRecorder recorder(state);
        state.start();
        QVERIFY(QTest::qWaitFor([&] { return isRestingStage(state.stage()); }, 60'000));
        QCOMPARE(recorder.stages, (QStringList{QStringLiteral("resuming"), QStringLiteral("loggedOut")}));
        QCOMPARE(f->release.server->seen(launcherPointer.toStdString()).size(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestStalledService)
#include "test_stalledservice.moc"
