// The development service's release roots, spoken to over loopback HTTP: the game's files need a
// valid access token, the launcher's none; nothing outside a root is ever served; files are streamed.

#include "devserver/devserver.h"
#include "platform/launcherplatform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

using namespace quenholt;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

struct Answer {
    int status = -1; // -1: no answer
    std::string body;
    httplib::Headers headers;

    bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string header(const std::string& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestReleaseRoots : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<devserver::DevServer> server;
    std::string token;

    QString gameRoot() const { return dir->filePath(QStringLiteral("game")); }
    QString launcherRoot() const { return dir->filePath(QStringLiteral("launcher")); }
    static std::string game(const std::string& path) { return "/" + std::string(systemName) + "/" + path; }
    static std::string launcher(const std::string& path) { return "/launcher/" + std::string(systemName) + "/" + path; }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", server->port());
        c.set_connection_timeout(10s);
        c.set_read_timeout(60s);
        return c;
    }
    Answer get(const std::string& path, const std::string& bearer = {}) const
    {
        httplib::Headers headers;
        if (!bearer.empty())
            headers.emplace("Authorization", "Bearer " + bearer);
        const auto result = client().Get(path.c_str(), headers);
        return result ? Answer{result->status, result->body, result->headers} : Answer{};
    }

    void startServer(devserver::Options options = {})
    {
        options.pbkdf2Iterations = 10;
        options.systemName = systemName;
        options.gameReleaseRoot = gameRoot().toStdString();
        options.launcherReleaseRoot = launcherRoot().toStdString();
        server = std::make_unique<devserver::DevServer>(options);
        server->start();
        server->createAccount("player@veldspire.test", "correct horse battery");
        const auto login = client().Post(
            "/auth/login", Json{{"email", "player@veldspire.test"}, {"password", "correct horse battery"}}.dump(),
            "application/json");
        QVERIFY(login && login->status == 200);
        token = Json::parse(login->body).at("accessToken").get<std::string>();
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        writeFile(gameRoot() + "/latest.json", "{\"version\":\"1\"}");
        writeFile(gameRoot() + "/blobs/empty", QByteArray());
        writeFile(launcherRoot() + "/latest.json", "{\"version\":\"7\"}");
        writeFile(dir->filePath("secret.txt"), "not for anyone");
        startServer();
    }
    void cleanup()
    {
        server.reset();
        dir.reset();
    }

    void gameFilesNeedAValidToken_data()
    {
        QTest::addColumn<QString>("bearer"); // "signed in": the player's own access token
        QTest::addColumn<int>("secondsLater");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << QStringLiteral("signed in") << 0 << true;
        QTest::newRow("none") << QString() << 0 << false;
        QTest::newRow("unknown") << QStringLiteral("made-up") << 0 << false;
        QTest::newRow("expired") << QStringLiteral("signed in") << 901 << false;
    }
    // A web server in front of the service asks "auth/check-release" before it serves a game file
    // itself: that check answers as the service's own release routes do.
    void gameFilesNeedAValidToken()
    {
        QFETCH(QString, bearer);
        QFETCH(int, secondsLater);
        QFETCH(bool, valid);
        server->advanceClock(std::chrono::seconds(secondsLater));
        const std::string sent = bearer == u"signed in" ? token : bearer.toStdString();
        const Answer answer = get(game("latest.json"), sent);
        const Answer check = get("/auth/check-release", sent);
        if (valid) {
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.body, std::string("{\"version\":\"1\"}"));
            QCOMPARE(answer.header("Content-Type"), std::string("application/json"));
            QCOMPARE(check.status, 204);
        } else {
            QCOMPARE(answer.status, 401);
            QCOMPARE(answer.body, std::string("{\"code\":\"invalid_token\"}"));
            QVERIFY(!answer.hasHeader("WWW-Authenticate"));
            QCOMPARE(check.status, 401);
        }
        QCOMPARE(check.body, std::string());
        QVERIFY(!check.hasHeader("Content-Type"));
    }

    void launcherFilesNeedNoToken()
    {
        const Answer answer = get(launcher("latest.json"));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, std::string("{\"version\":\"7\"}"));
    }

    void missingThingsAreNotFound_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no such file") << QString::fromStdString(game("manifests/1.json"));
        QTest::newRow("a folder") << QString::fromStdString(game("blobs"));
        QTest::newRow("the root") << QString::fromStdString(game(""));
        QTest::newRow("no such launcher file") << QString::fromStdString(launcher("blobs/x"));
    }
    void missingThingsAreNotFound()
    {
        QFETCH(QString, path);
        const Answer answer = get(path.toStdString(), token);
        QCOMPARE(answer.status, 404);
    }

    void neverServesOutsideTheRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("up") << QString::fromStdString(game("../secret.txt"));
        QTest::newRow("up, percent-encoded") << QString::fromStdString(game("%2e%2e/secret.txt"));
        QTest::newRow("down and up twice") << QString::fromStdString(game("blobs/../../secret.txt"));
        QTest::newRow("a link out") << QString::fromStdString(game("blobs/link"));
        QTest::newRow("a link to a linked folder") << QString::fromStdString(game("away/secret.txt"));
        QTest::newRow("the launcher root, up") << QString::fromStdString(launcher("../secret.txt"));
    }
    void neverServesOutsideTheRoot()
    {
        QFETCH(QString, path);
        QVERIFY(QFile::link(dir->filePath("secret.txt"), gameRoot() + "/blobs/link"));
        QVERIFY(QFile::link(dir->path(), gameRoot() + "/away"));
        const Answer answer = get(path.toStdString(), token);
        QCOMPARE(answer.status, 404);
        QVERIFY(answer.body.find("not for anyone") == std::string::npos);
        // The path reached the service as sent, inside a release root's address.
        const std::string seen = server->seen().back().path;
        QVERIFY2(seen.starts_with(std::string(systemName) + "/") || seen.starts_with("launcher/"), seen.c_str());
    }

    void anEmptyFile()
    {
        const Answer answer = get(game("blobs/empty"), token);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header("Content-Length"), std::string("0"));
        QVERIFY(answer.body.empty());
    }

    // A large file arrives whole with its length announced; the test counts it rather than keeping it.
    void streamsALargeFile()
    {
        constexpr qint64 size = 64 * 1024 * 1024 + 3;
        {
            QFile big(gameRoot() + "/blobs/big");
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(size)); // sparse: zeros
            QVERIFY(big.seek(size - 1));
            QVERIFY(big.putChar('!'));
        }
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        qint64 received = 0;
        bool onlyZeros = true;
        char last = 0;
        std::string length;
        auto c = client();
        const auto result = c.Get(
            game("blobs/big").c_str(), headers,
            [&](const httplib::Response& response) {
                length = response.get_header_value("Content-Length");
                return response.status == 200;
            },
            [&](const char* data, std::size_t n) {
                for (std::size_t i = 0; i + 1 < n; ++i)
                    onlyZeros = onlyZeros && data[i] == 0;
                if (n > 0 && received + qint64(n) < size)
                    onlyZeros = onlyZeros && data[n - 1] == 0;
                received += qint64(n);
                if (n > 0)
                    last = data[n - 1];
                return true;
            });
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QCOMPARE(length, std::to_string(size));
        QCOMPARE(received, size);
        QVERIFY(onlyZeros);
        QCOMPARE(last, '!');
    }

    void theRootsCanBeChanged()
    {
        writeFile(dir->filePath("next/latest.json"), "{\"version\":\"2\"}");
        server->setReleaseRoots(dir->filePath("next").toStdString(), std::string());
        QCOMPARE(get(game("latest.json"), token).body, std::string("{\"version\":\"2\"}"));
        QCOMPARE(get(launcher("latest.json")).status, 404);
    }

    // Release files (and their check for a web server in front) are fetched by the thousand: the
    // per-address limit of the account routes does not count them.
    void releaseFilesAreNotRateLimited()
    {
        devserver::Options options;
        options.requestsPerAddressPerMinute = 3;
        startServer(options); // its login is the first counted request
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(get(launcher("latest.json")).status, 200);
            QCOMPARE(get("/auth/check-release", token).status, 204);
        }
        QCOMPARE(get("/auth/settings").status, 200);
        QCOMPARE(get("/auth/settings").status, 200);
        QCOMPARE(get("/auth/settings").status, 429);
    }
};

QTEST_GUILESS_MAIN(TestReleaseRoots)
#include "test_releaseroots.moc"
