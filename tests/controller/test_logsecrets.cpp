// What the launcher writes down never holds a secret: a refused registration (with a password and an
// invite code), a sign-in (a wrong password first, then the right one), an install, a change of the
// settings and of the game folder, Play and a log-out, with the log written to a file as the launcher
// writes it; then the log, the settings file and the game's command line (its program; it takes no
// arguments) are searched for the passwords, the typed invite code, every access and refresh token the
// service saw or handed out, and the game session.

#include "controllertesting.h"

#include "platform/logfile.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace quenholt;
using namespace quenholt::test;

namespace {

const QString email = QStringLiteral("canary@veldspire.test");
const QString password = QStringLiteral("canary-Pw-7f3c9e21b");
const QString wrongPassword = QStringLiteral("canary-Wrong-52d1a0");
const QString newPassword = QStringLiteral("canary-New-9b0e44c7");
const QString typedInvite = QStringLiteral("CANARY-INVITE-3e81");

} // namespace

class TestLogSecrets : public QObject {
    Q_OBJECT

    // Every secret of the run, for searching only: never printed.
    QStringList secretsOf(const devserver::DevServer& server, const MemoryStore& store, const GameStart& start) const
    {
        QStringList secrets{password, wrongPassword, newPassword, typedInvite};
        static const QRegularExpression refreshInBody(QStringLiteral("\"refreshToken\"\\s*:\\s*\"([^\"]+)\""));
        for (const devserver::SeenRequest& request : server.seen()) {
            if (const auto header = request.headers.find("authorization"); header != request.headers.end())
                secrets.append(QString::fromStdString(header->second).remove(QStringLiteral("Bearer ")));
            auto found = refreshInBody.globalMatch(QString::fromStdString(request.body));
            while (found.hasNext())
                secrets.append(found.next().captured(1));
        }
        for (const std::string& token : server.validRefreshTokens(email.toStdString()))
            secrets.append(QString::fromStdString(token));
        for (const QString& value : store.entries)
            secrets.append(value);
        secrets.append(start.environment.value(LauncherController::sessionVariable));
        secrets.removeAll(QString());
        secrets.removeDuplicates();
        return secrets;
    }

private slots:
    void noSecretIsWrittenDown()
    {
        QTemporaryDir logFolder;
        // As the launcher runs: every library's info lines and above, into the file.
        QLoggingCategory::setFilterRules(QStringLiteral("quenholt.*.info=true"));
        auto log = std::make_unique<LogFile>(logFolder.path());
        QVERIFY(log->isOpen());
        log->install();

        ControllerFixture f;
        f.release.server->createAccount(email.toStdString(), password.toStdString());
        f.publish(QStringLiteral("1.0"),
                  {{QStringLiteral("bin/game"), "#!/bin/sh\necho playing\n", true},
                   {QStringLiteral("data/world.pak"), QByteArray(300'000, 'w')}},
                  QStringLiteral("bin/game"));
        auto starter = std::make_shared<RecordingStarter>();
        ControllerParts parts = f.parts();
        parts.processes = starter;
        LauncherController state(std::move(parts));
        state.start();
        QVERIFY(QTest::qWaitFor([&] { return state.stage() == Stage::loggedOut; }, 30'000));

        state.toggleRegistering();
        state.setEmailField(QStringLiteral("newcomer@veldspire.test"));
        state.setPasswordField(newPassword);
        state.setInviteField(typedInvite);
        state.submit();
        QVERIFY(QTest::qWaitFor([&] { return state.authFailure() && !state.isBusy(); }, 30'000));
        state.toggleRegistering();

        state.setEmailField(email);
        state.setPasswordField(wrongPassword);
        state.submit();
        QVERIFY(QTest::qWaitFor(
            [&] { return state.authFailure() == AuthFailure::invalidCredentials && !state.isBusy(); }, 30'000));
        state.setPasswordField(password);
        state.submit();
        QVERIFY(QTest::qWaitFor([&] { return state.stage() == Stage::ready; }, 60'000));

        state.openSettings();
        QCOMPARE(state.stage(), Stage::settings);
        state.setParallelDownloads(false);
        QVERIFY(QTest::qWaitFor([&] { return !state.isBusy(); }, 30'000));
        f.picker->answer = f.release.dir.filePath(QStringLiteral("elsewhere/Game"));
        state.changeFolder();
        QVERIFY(QTest::qWaitFor([&] { return state.stage() == Stage::ready && !state.isBusy(); }, 60'000));

        QSignalSpy exits(&state, &LauncherController::exitRequested);
        state.play();
        QVERIFY(exits.wait(30'000));
        QCOMPARE(starter->started.size(), std::size_t(1));
        const GameStart start = starter->started[0];
        state.logOut();
        QVERIFY(QTest::qWaitFor([&] { return state.stage() == Stage::loggedOut; }, 30'000));
        log.reset();

        const QByteArray logText = readFile(logFolder.filePath(QStringLiteral("launcher.log")));
        const QByteArray settingsText = readFile(f.platform->home() + QStringLiteral("/settings.json"));
        const QByteArray commandLine = start.program.toUtf8(); // the game is started without arguments
        // The search means something only where there is something to search.
        QVERIFY(logText.contains("quenholt.controller: stage ready"));
        QVERIFY(logText.contains("quenholt.controller: update plan: version 1.0 - 2 files"));
        QVERIFY(logText.contains("AuthFailure.invalidCredentials"));
        QVERIFY(logText.contains("failed: registering"));
        QVERIFY(logText.contains("quenholt.controller: launcher "));
        QVERIFY(logText.contains("quenholt.controller: service "));
        QVERIFY(logText.contains("settings: parallel downloads on -> off"));
        QVERIFY(logText.contains("settings: game folder "));
        QVERIFY(logText.contains("play: the game runs as process"));
        QVERIFY(logText.contains("quenholt.controller: logged out"));
        QVERIFY(settingsText.contains("parallelDownloads"));
        QVERIFY(!commandLine.isEmpty());
        const QStringList secrets = secretsOf(*f.release.server, *f.store, start);
        // The typed passwords and invite, an access token, a refresh token and the game session at the least.
        QVERIFY(secrets.size() >= 7);

        for (const QString& secret : secrets) {
            const QByteArray bytes = secret.toUtf8();
            QVERIFY2(!logText.contains(bytes), "a secret is in the log");
            QVERIFY2(!settingsText.contains(bytes), "a secret is in the settings file");
            QVERIFY2(!commandLine.contains(bytes), "a secret is on the game's command line");
        }
    }
};

QTEST_GUILESS_MAIN(TestLogSecrets)
#include "test_logsecrets.moc"
