// The launcher's own update as the controller runs it: at start-up, from "Update now", and from
// "Check for updates", against launcher releases published on the development service. A new
// launcher is a real bundle (signed, zipped) that the updater unpacks, checks, swaps in and starts.

#include "controllertesting.h"
#include "launcherbundle.h"

#include "buildconstants.h"
#include "self_update/propertylist.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace quenholt;
using namespace quenholt::test;

namespace {

// The rows below need this to compare above the running version, which comes from the build
// constants and so moves with each build.
const QString newVersion = QStringLiteral("99.0.0");
const QString runningVersion = QString::fromUtf8(build::runningVersion);

} // namespace

class TestControllerSelfUpdate : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f;
    std::unique_ptr<LauncherController> state;
    std::unique_ptr<StageRecorder> recorder;

    QString launcherReleases() const { return f->release.dir.filePath(QStringLiteral("launcher-releases")); }
    // The same path is given to the installed bundle and to the published one. After an install, a
    // file appearing here is taken as the sign that the new launcher ran.
    QString record() const { return f->release.dir.filePath(QStringLiteral("new-launcher-started")); }
    // Holds the version last attempted as plain text. Tests write it by hand to imitate an earlier
    // attempt, both with and without a trailing newline.
    QString attemptFile() const { return f->platform->home() + QStringLiteral("/launcher_update.txt"); }

    // Publishes launcher `version` with `minimum`; with `withArchive` false only the release pointer.
    void publishLauncher(const QString& version, const QString& minimum, bool withArchive)
    {
        QVERIFY(test::publishLauncher(f->release, launcherReleases(), version, minimum, withArchive, record()));
    }

    void startController()
    {
        state = std::make_unique<LauncherController>(f->parts());
        recorder = std::make_unique<StageRecorder>(*state);
        state->start();
    }
    bool settles() const
    {
        return QTest::qWaitFor([this] { return isRestingStage(state->stage()); }, 60'000);
    }
    QString installedVersion() const
    {
        return propertyListFileValue(f->platform->launcherPath + QStringLiteral("/Contents/Info.plist"),
                                     QStringLiteral("CFBundleShortVersionString"))
            .value_or(QStringLiteral("none"));
    }

private slots:
    void init()
    {
        f = std::make_unique<ControllerFixture>();
        QVERIFY(QDir().mkpath(launcherReleases()));
    }
    void cleanup()
    {
        recorder.reset();
        state.reset();
        f.reset();
    }

    void atStartUp_data()
    {
        QTest::addColumn<QString>("version"); // "" when nothing is published
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<bool>("withArchive");
        QTest::addColumn<QString>("place"); // the installed launcher: replaceable, translocated
        QTest::addColumn<bool>("triedBefore");
        QTest::addColumn<QStringList>("stages");
        QTest::addColumn<bool>("cannotSelfUpdate");
        QTest::addColumn<bool>("installs");
        const QString resuming = QStringLiteral("resuming");
        const QString v = newVersion;
        const QString r = runningVersion;
        QTest::newRow("nothing published")
            << ""
            << "" << false << "replaceable" << false << QStringList{resuming, "loggedOut"} << false << false;
        QTest::newRow("this launcher is current")
            << r << r << false << "replaceable" << false << QStringList{resuming, "loggedOut"} << false << false;
        QTest::newRow("wanted: installs and restarts")
            << v << r << true << "replaceable" << false << QStringList{resuming, "updatingLauncher"} << false << true;
        QTest::newRow("required: installs and restarts")
            << v << v << true << "replaceable" << false << QStringList{resuming, "updatingLauncher"} << false << true;
        QTest::newRow("wanted, the download fails: goes on")
            << v << r << false << "replaceable" << false << QStringList{resuming, "updatingLauncher", "loggedOut"}
            << false << false;
        QTest::newRow("required, the download fails")
            << v << v << false << "replaceable" << false << QStringList{resuming, "updatingLauncher", "launcherTooOld"}
            << false << false;
        QTest::newRow("required, cannot replace itself")
            << v << v << true << "translocated" << false << QStringList{resuming, "launcherTooOld"} << true << false;
        QTest::newRow("wanted, cannot replace itself: goes on")
            << v << r << true << "translocated" << false << QStringList{resuming, "loggedOut"} << true << false;
        QTest::newRow("required, tried before")
            << v << v << true << "replaceable" << true << QStringList{resuming, "launcherTooOld"} << false << false;
        QTest::newRow("wanted, tried before: goes on")
            << v << r << true << "replaceable" << true << QStringList{resuming, "loggedOut"} << false << false;
        // Below the minimum the launcher may not be used, even when the version it names is unreadable.
        QTest::newRow("required, the version unreadable")
            << "latest" << v << false << "replaceable" << false
            << QStringList{resuming, "updatingLauncher", "launcherTooOld"} << false << false;
    }
    void atStartUp()
    {
        QFETCH(QString, version);
        QFETCH(QString, minimum);
        QFETCH(bool, withArchive);
        QFETCH(QString, place);
        QFETCH(bool, triedBefore);
        QFETCH(QStringList, stages);
        QFETCH(bool, cannotSelfUpdate);
        QFETCH(bool, installs);

        if (!version.isEmpty())
            publishLauncher(version, minimum, withArchive);
        if (place == "translocated")
            f->platform->launcherPath =
                f->release.dir.filePath(QStringLiteral("launcher/AppTranslocation/X1/Quenholt Launcher.app"));
        writeBundle(f->platform->launcherPath, runningVersion, record(), nullptr);
        if (triedBefore)
            writeFile(attemptFile(), version.toUtf8() + '\n');

        startController();
        QSignalSpy exits(state.get(), &LauncherController::exitRequested);
        if (installs) {
            QVERIFY(exits.wait(60'000));
            QCOMPARE(exits.at(0).at(0).toInt(), 0);
            QCOMPARE(installedVersion(), version);
            QVERIFY(QTest::qWaitFor([this] { return QFile::exists(record()); }, 20'000));
            QVERIFY(state->progress()->isFinishing());
            QVERIFY(state->progress()->fileCount() == 1);
            QCOMPARE(state->progress()->shownDone(), state->progress()->total());
        } else {
            QVERIFY(settles());
            QCOMPARE(exits.count(), 0);
            QCOMPARE(installedVersion(), runningVersion);
            // No new bundle was put beside this one, so the attempt is not marked: the next start tries
            // again.
            QCOMPARE(QFile::exists(attemptFile()), triedBefore);
        }
        QCOMPARE(recorder->stages, stages);
        QCOMPARE(state->cannotSelfUpdate(), cannotSelfUpdate);
        QCOMPARE(f->time->running(ProgressPart::tickPeriod), 0);
    }

    // "Update now" tries again a version the automatic check no longer tries on its own.
    void updateNowRetriesARequiredUpdate()
    {
        publishLauncher(newVersion, newVersion, true);
        writeBundle(f->platform->launcherPath, runningVersion, record(), nullptr);
        writeFile(attemptFile(), newVersion.toUtf8());
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::launcherTooOld);
        QVERIFY(!state->cannotSelfUpdate());

        QSignalSpy exits(state.get(), &LauncherController::exitRequested);
        state->updateNow();
        state->updateNow(); // a second press while the first runs starts nothing more
        QVERIFY(exits.wait(60'000));
        QCOMPARE(exits.count(), 1);
        QCOMPARE(exits.at(0).at(0).toInt(), 0);
        QCOMPARE(installedVersion(), newVersion);
        QCOMPARE(recorder->stages, (QStringList{"resuming", "launcherTooOld", "updatingLauncher"}));
        QCOMPARE(f->release.server
                     ->seen("launcher/" + std::string(systemName) + "/manifests/" + newVersion.toStdString() + ".json")
                     .size(),
                 std::size_t(1));
    }

    // With the launcher current, "Check for updates" runs the game update, which leaves the settings
    // view; a launcher update found there is installed even when it was tried before.
    void checkForUpdatesFromSettings_data()
    {
        QTest::addColumn<bool>("launcherUpdate");
        QTest::newRow("launcher current: the game is checked") << false;
        QTest::newRow("launcher update: installed") << true;
    }
    void checkForUpdatesFromSettings()
    {
        QFETCH(bool, launcherUpdate);
        f->publish(QStringLiteral("1.0"), {{QStringLiteral("bin/game"), "game", true}}, QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        writeBundle(f->platform->launcherPath, runningVersion, record(), nullptr);
        startController();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);

        if (launcherUpdate) {
            publishLauncher(newVersion, runningVersion, true);
            writeFile(attemptFile(), newVersion.toUtf8());
        }
        state->openSettings();
        QCOMPARE(state->stage(), Stage::settings);
        recorder->stages = QStringList{QStringLiteral("settings")};
        QSignalSpy exits(state.get(), &LauncherController::exitRequested);
        state->checkForUpdates();
        QVERIFY(state->isBusy());
        if (launcherUpdate) {
            QVERIFY(exits.wait(60'000));
            QCOMPARE(installedVersion(), newVersion);
            QCOMPARE(recorder->stages, (QStringList{"settings", "updatingLauncher"}));
            return;
        }
        QVERIFY(QTest::qWaitFor([this] { return state->stage() == Stage::ready && !state->isBusy(); }, 30'000));
        QCOMPARE(recorder->stages, (QStringList{"settings", "checking", "ready"}));
        QCOMPARE(exits.count(), 0);
    }
};

// Runs with a core application only: no display is needed, but there is an event loop for the
// waits to turn.
QTEST_GUILESS_MAIN(TestControllerSelfUpdate)
#include "test_controllerselfupdate.moc"
