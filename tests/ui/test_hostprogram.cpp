// The real program, started as a child process on the offscreen platform against the development
// service at the address built into it: it opens its window titled with the game's title, goes from
// resuming to the sign-in form (the keyring holds no session), and ends when told to.

#include "buildconstants.h"
#include "devserver/devserver.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

class TestHostProgram : public QObject {
    Q_OBJECT

private slots:
    void showsWindowAndSignInForm()
    {
        const QUrl service(QString::fromUtf8(quenholt::build::apiUrl));
        if (service.host() != QLatin1String("127.0.0.1") || service.port() <= 0)
            QSKIP("This build talks to a service that is not on loopback.");

        quenholt::devserver::Options options;
        options.port = service.port();
        options.pbkdf2Iterations = 1000;
        std::unique_ptr<quenholt::devserver::DevServer> server;
        try {
            server = std::make_unique<quenholt::devserver::DevServer>(options);
            server->start();
        } catch (const std::exception& error) {
            QSKIP(qPrintable(QStringLiteral("The service's port is taken: %1").arg(QString::fromUtf8(error.what()))));
        }

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quenholt.host.info=true"));

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.start(QStringLiteral(QUENHOLT_LAUNCHER_PROGRAM), {});
        QVERIFY2(program.waitForStarted(10'000), qPrintable(program.errorString()));

        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += program.readAllStandardError(), log.contains("stage loggedOut")), 30'000);
        QVERIFY2(log.contains("window VELDSPIRE\n"), log.constData());
        const qsizetype resuming = log.indexOf("stage resuming");
        QVERIFY2(resuming >= 0 && resuming < log.indexOf("stage loggedOut"), log.constData());
        QCOMPARE(program.state(), QProcess::Running);
        // It asked the service whether new accounts need an invite, which the sign-in form shows.
        QVERIFY2(!server->seen("auth/settings").empty(), log.constData());

        program.terminate();
        QVERIFY(program.waitForFinished(10'000));
        QVERIFY2(!log.contains("QML") && !log.contains("qrc:/"), log.constData());
    }
};

QTEST_GUILESS_MAIN(TestHostProgram)

#include "test_hostprogram.moc"
