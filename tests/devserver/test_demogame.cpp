// The demo game, run as the launcher runs it: a child process with the service address and a game
// session in its environment, checking the session with the development service on loopback.

#include "devserver/devserver.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace quenholt::devserver;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// runGame() starts this as the program. QStringLiteral needs a string literal at compile time, so
// the macro has to expand to a quoted path.
const QString demoGame = QStringLiteral(QUENHOLT_DEMO_GAME);
// init() creates the account with these two and gameSessionFor() signs in with them. The first row
// of checksItsSession_data() spells the address out again, so the two have to change together.
const std::string email = "player@veldspire.test";
const std::string password = "correct horse battery";

// An expired session is a real one whose lifetime has run out; a made-up one was never issued. The
// rows expect the same refusal for both.
enum class Session { given, madeUp, expired, none };
enum class Service { running, stopped, notHttp, none };

struct Run {
    // Stays -1 when the game can't be started, runs too long or crashes. No row expects -1, so
    // such a run fails the exit code comparison.
    int exitCode = -1;
    QString out;
    QString err;
};

// A game session asked for as the launcher asks: signed in, then POST "auth/game-session" with the
// access token as the bearer and the refresh token in the body.
std::string gameSessionFor(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10s);
    client.set_read_timeout(30s);
    const auto login =
        client.Post("/auth/login", Json{{"email", email}, {"password", password}}.dump(), "application/json");
    // A result without a response tests false, so the status is read only when there is one.
    // Either failure gives an empty string, which checksItsSession() catches before it starts the
    // game.
    if (!login || login->status != 200)
        return {};
    const Json tokens = Json::parse(login->body);
    const auto session =
        client.Post("/auth/game-session", {{"Authorization", "Bearer " + tokens.at("accessToken").get<std::string>()}},
                    Json{{"refreshToken", tokens.at("refreshToken")}}.dump(), "application/json");
    if (!session || session->status != 200)
        return {};
    // The answer carries the game session in a member called "refreshToken", though it is not the
    // refresh token that was sent.
    return Json::parse(session->body).at("refreshToken").get<std::string>();
}

Run runGame(const QStringList& arguments, const QString& service, const QByteArray& session)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Variables inherited from the shell running the tests would otherwise reach the game and
    // spoil the rows that expect them to be unset. An empty argument therefore means "not set",
    // not "set to nothing".
    environment.remove(QStringLiteral("QUENHOLT_API_URL"));
    environment.remove(QStringLiteral("QUENHOLT_SESSION"));
    if (!service.isEmpty())
        environment.insert(QStringLiteral("QUENHOLT_API_URL"), service);
    if (!session.isEmpty())
        environment.insert(QStringLiteral("QUENHOLT_SESSION"), QString::fromLatin1(session));
    QProcess game;
    game.setProcessEnvironment(environment);
    game.start(demoGame, arguments);
    if (!game.waitForFinished(60'000)) {
        game.kill();
        // kill() doesn't wait, so this lets the process end before the QProcess goes out of scope.
        game.waitForFinished();
        return {};
    }
    Run run;
    // exitCode() means nothing after a crash, so a crash is reported as -1 and can't pass for a
    // refusal, which exits with 1.
    run.exitCode = game.exitStatus() == QProcess::NormalExit ? game.exitCode() : -1;
    run.out = QString::fromUtf8(game.readAllStandardOutput());
    run.err = QString::fromUtf8(game.readAllStandardError());
    return run;
}

// Counts exact matches only: pixels blended at the edges of letters are left out. rgb() drops the
// alpha value, so transparency plays no part.
qsizetype pixelsOf(const QImage& image, QColor colour)
{
    qsizetype count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).rgb() == colour.rgb();
    }
    return count;
}

} // namespace

Q_DECLARE_METATYPE(Session)
Q_DECLARE_METATYPE(Service)

class TestDemoGame : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void checksItsSession_data();
    void checksItsSession();
    void windowShowsTheAnswer_data();
    void windowShowsTheAnswer();

private:
    // The service address and session a row asks for.
    QString serviceFor(Service service);
    QByteArray sessionFor(Session session);

    // Made anew by init() for each data row, so a clock moved forward or a request seen in one row
    // doesn't reach the next.
    std::unique_ptr<DevServer> m_server;
};

void TestDemoGame::init()
{
    Options options;
    options.pbkdf2Iterations = 10;
    // sessionFor() moves the clock 301 s to get past this, so a longer lifetime needs a longer
    // step there.
    options.gameSessionLifetime = 300s;
    m_server = std::make_unique<DevServer>(options);
    m_server->createAccount(email, password);
    m_server->start();
}

void TestDemoGame::cleanup()
{
    m_server.reset();
}

QString TestDemoGame::serviceFor(Service service)
{
    switch (service) {
    case Service::running:
        return QString::fromStdString(m_server->baseUrl());
    case Service::stopped: {
        // A second service is started just to get an address of the right form, then stopped so
        // that nothing answers there. The address is read while it still runs. m_server keeps
        // running and can still issue the session for this row.
        DevServer gone;
        gone.start();
        QString address = QString::fromStdString(gone.baseUrl());
        gone.stop();
        return address;
    }
    case Service::notHttp:
        return QStringLiteral("file:///etc/");
    case Service::none:
        break;
    }
    return {};
}

QByteArray TestDemoGame::sessionFor(Session session)
{
    switch (session) {
    case Session::given:
    case Session::expired: {
        // The session has to be issued before the clock moves, so that its 300 s are over when the
        // game presents it.
        QByteArray given = QByteArray::fromStdString(gameSessionFor(m_server->port()));
        if (session == Session::expired)
            m_server->advanceClock(301s);
        return given;
    }
    case Session::madeUp:
        return QByteArray(64, 'c');
    case Session::none:
        break;
    }
    return {};
}

void TestDemoGame::checksItsSession_data()
{
    QTest::addColumn<Session>("session");
    QTest::addColumn<Service>("service");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");     // in the output of the exit code's stream
    QTest::addColumn<bool>("asksService"); // whether the game got as far as asking

    QTest::newRow("session from the service") << Session::given << Service::running << 0
                                              << QStringLiteral("Session accepted for player@veldspire.test.") << true;
    QTest::newRow("made-up session") << Session::madeUp << Service::running << 1
                                     << QStringLiteral("refused the session (401, invalid_token)") << true;
    QTest::newRow("expired session") << Session::expired << Service::running << 1
                                     << QStringLiteral("refused the session (401, invalid_token)") << true;
    // "Asks" is judged by what m_server saw. Here the game tries an address where nobody listens,
    // so m_server sees nothing.
    QTest::newRow("service gone") << Session::given << Service::stopped << 1 << QStringLiteral("can't be reached")
                                  << false;
    QTest::newRow("address not http") << Session::given << Service::notHttp << 1
                                      << QStringLiteral("QUENHOLT_API_URL is not an http or https address") << false;
    QTest::newRow("no session") << Session::none << Service::running << 1
                                << QStringLiteral("QUENHOLT_SESSION is not set") << false;
    QTest::newRow("no variables") << Session::none << Service::none << 1
                                  << QStringLiteral("QUENHOLT_API_URL and QUENHOLT_SESSION are not set") << false;
}

void TestDemoGame::checksItsSession()
{
    QFETCH(Session, session);
    QFETCH(Service, service);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(bool, asksService);

    // For a given or expired session this sends two requests of its own to m_server, the sign-in
    // and the session request. It has to come before clearSeen(), or they would still be on record
    // when the game's request is looked up.
    const QByteArray sessionText = sessionFor(session);
    if (session != Session::none)
        QVERIFY(!sessionText.isEmpty());
    m_server->clearSeen();

    const Run run = runGame({QStringLiteral("--check")}, serviceFor(service), sessionText);
    QCOMPARE(run.exitCode, exitCode);
    // Success is announced on standard output and failures on standard error. Both are printed
    // when the text is missing, as it may have gone to the wrong one.
    QVERIFY2((exitCode == 0 ? run.out : run.err).contains(says), qPrintable(run.out + run.err));

    const auto asked = m_server->seen("game/session");
    // Exactly one request also means that the game doesn't ask again after a refusal.
    QCOMPARE(asked.size(), std::size_t(asksService ? 1 : 0));
    if (asksService)
        QCOMPARE(QByteArray::fromStdString(asked.front().headers.at("authorization")), "Bearer " + sessionText);

    // The session is a secret: its start is shown, never all of it.
    if (!sessionText.isEmpty()) {
        QVERIFY(!(run.out + run.err).contains(QString::fromLatin1(sessionText)));
        // With 64 times "c" the output has to contain "cccccc" and an ellipsis. The row with the
        // file address is exempt from showing the start, but not from the check above.
        if (service != Service::notHttp)
            QVERIFY2((run.out + run.err).contains(QString::fromLatin1(sessionText.left(6)) + u'\u2026'),
                     qPrintable(run.out + run.err));
    }
}

void TestDemoGame::windowShowsTheAnswer_data()
{
    QTest::addColumn<Session>("session");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QColor>("shown"); // the colour of the answer's line
    QTest::addColumn<QColor>("notShown");

    const QColor teal(0x6F, 0xC3, 0xBF);
    const QColor salmon(0xEE, 0x8B, 0x7C);
    // Each row wants one colour present and the other absent, so a window that drew both answers
    // would fail.
    QTest::newRow("accepted") << Session::given << 0 << teal << salmon;
    QTest::newRow("refused") << Session::madeUp << 1 << salmon << teal;
}

void TestDemoGame::windowShowsTheAnswer()
{
    QFETCH(Session, session);
    QFETCH(int, exitCode);
    QFETCH(QColor, shown);
    QFETCH(QColor, notShown);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("window.png"));
    const Run run = runGame({QStringLiteral("--snapshot"), picture}, serviceFor(Service::running), sessionFor(session));
    QCOMPARE(run.exitCode, exitCode);

    const QImage image(picture);
    // Null when the game wrote no picture or one that can't be read.
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 600 && image.height() >= 400);
    QCOMPARE(image.pixelColor(2, 2).rgb(), QColor(0x0A, 0x12, 0x1C).rgb()); // the night-sky page
    QVERIFY(pixelsOf(image, QColor(0xF4, 0xB2, 0x47)) > 0);                 // the amber title
    QVERIFY(pixelsOf(image, shown) > 0);
    QCOMPARE(pixelsOf(image, notShown), 0);
}

// No GUI application is needed here: the window belongs to the child process, and QImage and
// QColor work without one.
QTEST_GUILESS_MAIN(TestDemoGame)
#include "test_demogame.moc"
