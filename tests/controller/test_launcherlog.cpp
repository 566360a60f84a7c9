// What a player's log says about a run, with the log written to a file as the launcher writes it and
// the controller driven against the development service: the lines a run starts with, a failed
// download with what arrived against what was expected, Play with the game's real process, the
// account's actions, and changes of the settings.

#include "controllertesting.h"

#include "buildconstants.h"
#include "platform/launchersettings.h"
#include "support/recordedlog.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>

#include <memory>

using namespace quenholt;
using namespace quenholt::test;

class TestLauncherLog : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordedLog> log;
    std::unique_ptr<ControllerFixture> f;
    std::unique_ptr<LauncherController> state;

    QString logText() const { return log->text(); }
    QStringList messages(const QString& pattern) const { return log->messages(pattern); }
    bool settles() const
    {
        return QTest::qWaitFor([this] { return isRestingStage(state->stage()) && !state->isBusy(); }, 30'000);
    }
    void startController(ControllerParts parts)
    {
        state = std::make_unique<LauncherController>(std::move(parts));
        state->start();
    }
    QString blobOf(const QByteArray& contents) const { return QStringLiteral("blobs/") + hexSha256(contents); }

private slots:
    void init()
    {
        // As the launcher runs: every library's info lines and above, into the file.
        QLoggingCategory::setFilterRules(QStringLiteral("quenholt.*.info=true"));
        log = std::make_unique<RecordedLog>();
        QVERIFY(log->isOpen());
        f = std::make_unique<ControllerFixture>();
    }
    void cleanup()
    {
        state.reset();
        f.reset();
        log.reset();
        qunsetenv("QUENHOLT_TEST_RECORD");
    }

    // A run starts with what ran where: the launcher's version, the system, Qt, then the service, the
    // game folder and the downloads at once that the settings give.
    void header_data()
    {
        QTest::addColumn<bool>("ownFolder");
        QTest::addColumn<bool>("parallel");
        QTest::addColumn<QString>("settingsPart");
        QTest::newRow("defaults") << false << true << " (the default), 6 parallel downloads";
        QTest::newRow("own folder, one download") << true << false << ", 1 parallel download";
    }
    void header()
    {
        QFETCH(bool, ownFolder);
        QFETCH(bool, parallel);
        QFETCH(QString, settingsPart);
        const QString own = f->release.dir.filePath(QStringLiteral("elsewhere/Game"));
        const QString folder = ownFolder ? own : f->gameFolder();
        LauncherSettings settings;
        settings.parallelDownloads = parallel;
        if (ownFolder)
            settings.gameFolder = own;
        QVERIFY(await(settings.save(f->platform->home() + QStringLiteral("/settings.json"))).ok());

        startController(f->parts());
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::loggedOut);

        const QStringList launcher = messages(QStringLiteral("launcher .*"));
        QCOMPARE(launcher.size(), 1);
        QCOMPARE(launcher[0], QStringLiteral("launcher %1 on %2 (version %3, kernel %4 %5, %6), Qt %7 (built with %8)")
                                  .arg(QString::fromUtf8(build::runningVersion), QSysInfo::prettyProductName(),
                                       QSysInfo::productVersion(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                                       QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()),
                                       QStringLiteral(QT_VERSION_STR)));
        const QStringList service = messages(QStringLiteral("service .*"));
        QCOMPARE(service, QStringList{QStringLiteral("service ") + f->release.serviceAddress().toString() +
                                      QStringLiteral(", game folder ") + folder + settingsPart});
        // Said before anything else of the run.
        QVERIFY(logText().indexOf(launcher[0]) < logText().indexOf(QStringLiteral("stage ")));
    }

    // Every failed attempt at a file names the file and its blob, what the service answered, the size
    // and hash expected and what arrived; the last one says that the download was given up.
    void failedDownload_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("answer");    // what the line says the service answered (its beginning)
        QTest::addColumn<qint64>("received");   // the bytes the line says arrived
        QTest::addColumn<bool>("tooLong");      // and that more came
        QTest::addColumn<bool>("receivedHash"); // a hash of what arrived (of the flipped content)
        QTest::newRow("a flipped byte") << "flipped byte"
                                        << "HTTP 200" << qint64(300'000) << false << true;
        QTest::newRow("one byte more") << "extra byte"
                                       << "HTTP 200" << qint64(300'001) << true << false;
        QTest::newRow("cut short") << "cut"
                                   << "no whole answer (" << qint64(1000) << false << false;
        QTest::newRow("a server error") << "500"
                                        << "HTTP 500" << qint64(0) << false << false;
    }
    void failedDownload()
    {
        QFETCH(QString, fault);
        QFETCH(QString, answer);
        QFETCH(qint64, received);
        QFETCH(bool, tooLong);
        QFETCH(bool, receivedHash);
        QByteArray pak(300'000, 'w');
        f->publish(QStringLiteral("1.0"),
                   {{QStringLiteral("bin/game"), "#!/bin/sh\n", true}, {QStringLiteral("data/world.pak"), pak}},
                   QStringLiteral("bin/game"));
        const std::string blob = (QString::fromLatin1(systemName) + u'/' + blobOf(pak)).toStdString();
        using Kind = devserver::BodyFault::Kind;
        if (fault == "flipped byte")
            f->release.server->breakBody(blob, devserver::BodyFault{.kind = Kind::flipByte, .at = 10});
        if (fault == "extra byte")
            f->release.server->breakBody(blob, devserver::BodyFault{.kind = Kind::extraByte});
        if (fault == "cut")
            f->release.server->breakBody(blob, devserver::BodyFault{.kind = Kind::endEarly, .at = 1000});
        if (fault == "500")
            f->release.server->answer(blob, devserver::CannedAnswer{500, "{}"});
        QVERIFY(f->storeSession());
        startController(f->parts());
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::failed);

        QByteArray flipped = pak;
        flipped[10] = char(flipped[10] ^ 0xFF);
        const QString sizes = QStringLiteral("; size expected 300000, received ") + QString::number(received) +
                              (tooLong ? QStringLiteral(" (and more)") : QString());
        const QString hashes = QStringLiteral("; SHA-256 expected ") + hexSha256(pak) + QStringLiteral(", received ") +
                               (receivedHash ? hexSha256(flipped) : QStringLiteral("none (no whole body)"));
        const QStringList attempts = messages(QStringLiteral("download failed \\(attempt \\d of 3\\): .*"));
        QCOMPARE(attempts.size(), 3);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const QString line = attempts[attempt - 1];
            const QString head =
                QStringLiteral("download failed (attempt %1 of 3): data/world.pak, blob ").arg(attempt) + blobOf(pak) +
                QStringLiteral(": ") + answer;
            QVERIFY2(line.startsWith(head), qPrintable(line));
            QVERIFY2(line.endsWith(sizes + hashes), qPrintable(line));
        }
        QCOMPARE(
            messages(QStringLiteral("failed: downloading data/world.pak \\(given up after attempt 3\\) - .*")).size(),
            1);
    }

    // Play says which program it starts and, once it runs, its process id (the game's own, as the
    // game reports it); a program the system cannot start is said with the system's reason.
    void play_data()
    {
        QTest::addColumn<bool>("startable");
        QTest::newRow("the game starts") << true;
        QTest::newRow("the system refuses it") << false;
    }
    void play()
    {
        QFETCH(bool, startable);
        const QString record = f->release.dir.filePath(QStringLiteral("game-pid"));
        qputenv("QUENHOLT_TEST_RECORD", record.toUtf8());
        // The shell's own process id is the game's: the script is the program started.
        const QByteArray game = startable ? "#!/bin/sh\necho $$ > \"$QUENHOLT_TEST_RECORD.part\"\n"
                                            "mv \"$QUENHOLT_TEST_RECORD.part\" \"$QUENHOLT_TEST_RECORD\"\n"
                                          : "#!/no/such/interpreter\n";
        f->publish(QStringLiteral("1.0"), {{QStringLiteral("bin/game"), game, true}}, QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        ControllerParts parts = f->parts();
        parts.processes = realProcessStarter();
        startController(std::move(parts));
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);

        QSignalSpy exits(state.get(), &LauncherController::exitRequested);
        const qsizetype plansBefore = messages(QStringLiteral("update plan: .*")).size();
        state->play();
        const QString executable = QDir(f->gameFolder()).filePath(QStringLiteral("bin/game"));
        if (startable) {
            QVERIFY(exits.wait(20'000));
            QVERIFY(QTest::qWaitFor([&] { return QFile::exists(record); }, 20'000));
            const QString pid = QString::fromUtf8(readFile(record)).trimmed();
            QVERIFY(pid.toLongLong() > 0);
            QCOMPARE(messages(QStringLiteral("play: .*")),
                     (QStringList{QStringLiteral("play: starting ") + executable,
                                  QStringLiteral("play: the game runs as process ") + pid}));
            return;
        }
        // The folder is checked again, and the launcher stays.
        QVERIFY(
            QTest::qWaitFor([&] { return messages(QStringLiteral("update plan: .*")).size() > plansBefore; }, 20'000));
        QVERIFY(settles());
        QCOMPARE(exits.count(), 0);
        const QStringList lines = messages(QStringLiteral("play: .*"));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("play: starting ") + executable);
        // With the system's reason.
        static const QRegularExpression refused(
            QStringLiteral("^play: the game did not start: \\S.* - the game folder is checked again$"));
        QVERIFY2(refused.match(lines[1]).hasMatch(), qPrintable(lines[1]));
    }

    // A refused sign-in and a refused registration are each logged under their own action.
    void refusedAccountAction_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("line");
        QTest::newRow("signing in") << false
                                    << "failed: signing in - quenholt::AuthException "
                                       "AuthException(AuthFailure.invalidCredentials)";
        QTest::newRow("registering") << true
                                     << "failed: registering - quenholt::AuthException "
                                        "AuthException(AuthFailure.invalidInvite)";
    }
    void refusedAccountAction()
    {
        QFETCH(bool, registering);
        QFETCH(QString, line);
        f->release.server->setInviteRequired(true);
        startController(f->parts());
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::loggedOut);
        if (registering)
            state->toggleRegistering();
        state->setEmailField(registering ? QStringLiteral("new@veldspire.test")
                                         : QStringLiteral("player@veldspire.test"));
        state->setPasswordField(QStringLiteral("not the password at all"));
        state->setInviteField(QStringLiteral("NOSUCHCODE"));
        state->submit();
        QVERIFY(QTest::qWaitFor([&] { return state->authFailure().has_value() && !state->isBusy(); }, 30'000));
        QCOMPARE(messages(QStringLiteral("failed: (signing in|registering) .*")), QStringList{line});
    }

    // A change of a setting and of the game folder says old -> new; logging out is said as it starts
    // and once the service and the keychain are done with it.
    void settingsAndLogOut()
    {
        f->publish(QStringLiteral("1.0"), {{QStringLiteral("bin/game"), "#!/bin/sh\n", true}},
                   QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        startController(f->parts());
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);

        state->openSettings();
        state->setParallelDownloads(false);
        QVERIFY(QTest::qWaitFor([&] { return !state->isBusy(); }, 30'000));
        const QString elsewhere = f->release.dir.filePath(QStringLiteral("elsewhere/Game"));
        f->picker->answer = elsewhere;
        state->changeFolder();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);
        QCOMPARE(messages(QStringLiteral("settings: .*")),
                 (QStringList{QStringLiteral("settings: parallel downloads on -> off"),
                              QStringLiteral("settings: game folder ") + f->gameFolder() + QStringLiteral(" -> ") +
                                  elsewhere}));

        state->logOut();
        QVERIFY(QTest::qWaitFor([&] { return state->stage() == Stage::loggedOut; }, 30'000));
        QCOMPARE(messages(QStringLiteral("logg.*")),
                 (QStringList{QStringLiteral("logging out"), QStringLiteral("logged out")}));
    }
};

QTEST_GUILESS_MAIN(TestLauncherLog)
#include "test_launcherlog.moc"
