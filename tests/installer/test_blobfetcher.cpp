// Whole-file downloads against a loopback server that answers with exactly the bytes each case gives:
// bodies with and without a length, chunked bodies, bodies that break off, run on or stall, kept
// connections the server closed meanwhile, redirects, TLS, and a cancel while waiting.

#include "common/sha256.h"
#include "installer/blobfetcher.h"
#include "support/awaittask.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

using namespace quenholt;
using quenholt::test::await;

namespace {

struct Answer {
    QByteArray bytes;   // written as they are; nothing: no answer at all
    bool close = false; // the connection is closed after them
};

// Answers every request head it reads with what `answer` gives for it.
class ScriptedServer : public QObject {
public:
    std::function<Answer(int connection, const QByteArray& head)> answer;
    QList<QByteArray> heads;
    int connections = 0;

    // With `tls`, the server speaks TLS with that configuration's certificate and key.
    explicit ScriptedServer(std::optional<QSslConfiguration> tls = std::nullopt)
    {
        if (tls) {
            auto secure = std::make_unique<QSslServer>();
            secure->setSslConfiguration(*tls);
            m_server = std::move(secure);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                const int number = connections++;
                auto pending = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, number, pending] {
                    pending->append(socket->readAll());
                    for (qsizetype end = pending->indexOf("\r\n\r\n"); end >= 0; end = pending->indexOf("\r\n\r\n")) {
                        const QByteArray head = pending->first(end + 4);
                        pending->remove(0, end + 4);
                        heads.append(head);
                        const Answer reply = answer(number, head);
                        socket->write(reply.bytes);
                        if (reply.close)
                            socket->disconnectFromHost();
                    }
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString& path, const QString& origin = QStringLiteral("http://127.0.0.1")) const
    {
        return QUrl(QStringLiteral("%1:%2/%3").arg(origin).arg(m_server->serverPort()).arg(path));
    }

private:
    std::unique_ptr<QTcpServer> m_server;
};

const QByteArray content = "0123456789";

BlobFetcher::Request requestFor(const QUrl& address, const QString& partialPath)
{
    BlobFetcher::Request request;
    request.address = address;
    request.headers = {{"Authorization", "Bearer token-1"}};
    request.timeout = std::chrono::seconds(10);
    request.size = content.size();
    request.partialPath = partialPath;
    return request;
}

QByteArray ok(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

class TestBlobFetcher : public QObject {
    Q_OBJECT

private slots:
    void bodies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<int>("status"); // 0: none
        QTest::addColumn<QString>("outcome");

        QTest::newRow("with its length") << ok(content) << false << 200 << "complete";
        QTest::newRow("chunked, with an extension and a trailer")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\n0123\r\n6\r\n456789\r\n"
                          "0\r\nX-Trailer: 1\r\n\r\n")
            << false << 200 << "complete";
        QTest::newRow("no length, ends with the connection")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n0123456789") << true << 200 << "complete";
        QTest::newRow("breaks off") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789") << true
                                    << 0 << "none";
        QTest::newRow("chunked, breaks off")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n6\r\n45") << true << 0
            << "none";
        QTest::newRow("chunk size not a number")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n0123\r\n0\r\n\r\n") << false << 0
            << "none";
        QTest::newRow("one byte too many") << ok(content + "X") << false << 200 << "tooLong";
        QTest::newRow("one byte short") << ok(content.first(9)) << false << 200 << "short";
        QTest::newRow("not an answer of this protocol") << QByteArray("SSH-2.0-other\r\n\r\n") << true << 0 << "none";
        QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!") << false
                                   << 404 << "no file";
        QTest::newRow("unauthorised") << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n") << false
                                      << 401 << "no file";
    }

    void bodies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, closeAfter);
        QFETCH(int, status);
        QFETCH(QString, outcome);

        ScriptedServer server;
        server.answer = [&](int, const QByteArray&) { return Answer{reply, closeAfter}; };
        QTemporaryDir dir;
        const QString partial = dir.filePath(QStringLiteral("file.part"));
        BlobFetcher fetcher(2);
        std::int64_t lastProgress = -1;
        int progressCalls = 0;
        const auto fetched = await(
            fetcher.fetch(requestFor(server.url(QStringLiteral("blobs/abc")), partial), [&](std::int64_t received) {
                QVERIFY(received > lastProgress);
                lastProgress = received;
                ++progressCalls;
            }));
        QVERIFY(fetched.ok());
        const BlobFetcher::Result& result = *fetched.value;
        QCOMPARE(result.status.value_or(0), status);
        QCOMPARE(server.heads.size(), 1);
        QVERIFY(server.heads[0].startsWith("GET /blobs/abc HTTP/1.1\r\n"));
        QVERIFY(server.heads[0].contains("\r\nAuthorization: Bearer token-1\r\n"));
        QVERIFY(result.fileFailure.isEmpty());

        if (outcome == u"complete") {
            QCOMPARE(result.received, content.size());
            QVERIFY(!result.tooLong);
            QCOMPARE(result.sha256, toHex(Sha256::of(content)));
            QCOMPARE(lastProgress, content.size());
            QFile file(partial);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        } else if (outcome == u"tooLong") {
            QVERIFY(result.tooLong);
            QVERIFY(result.sha256.isEmpty());
        } else if (outcome == u"short") {
            QCOMPARE(result.received, content.size() - 1);
            QVERIFY(!result.tooLong);
            QCOMPARE(result.sha256, toHex(Sha256::of(content.first(9)))); // the caller sees the length
        } else if (outcome == u"no file") {
            QVERIFY(!QFile::exists(partial));
            QCOMPARE(progressCalls, 0);
        } else {
            QVERIFY(result.sha256.isEmpty());
        }
    }

    void keptConnections()
    {
        ScriptedServer server;
        // The third answer on a connection is the last: the server then closes it without saying so
        // in the answer, as servers do when a kept connection has been idle too long.
        QList<int> answered;
        server.answer = [&](int connection, const QByteArray&) {
            answered.append(connection);
            const int onThisConnection = int(std::count(answered.begin(), answered.end(), connection));
            return Answer{ok(content), onThisConnection == 3};
        };
        QTemporaryDir dir;
        BlobFetcher fetcher(1);
        for (int i = 0; i < 5; ++i) {
            const auto fetched = await(fetcher.fetch(
                requestFor(server.url(QStringLiteral("blobs/%1").arg(i)), dir.filePath(QString::number(i))), {}));
            QVERIFY(fetched.ok());
            QCOMPARE(fetched.value->status.value_or(0), 200);
            QCOMPARE(fetched.value->sha256, toHex(Sha256::of(content)));
            if (i == 2)
                QTest::qWait(100); // the close reaches the client before the next request
        }
        QCOMPARE(answered, (QList<int>{0, 0, 0, 1, 1}));
        QCOMPARE(server.connections, 2);
    }

    // Six downloads at a time, however many transfer threads share them: never more than six
    // connections, each kept for the downloads after it (a far or busy server is slow to open one).
    void atMostTheConnectionsGiven()
    {
        ScriptedServer server;
        server.answer = [](int, const QByteArray&) { return Answer{ok(content)}; };
        QTemporaryDir dir;
        constexpr int connections = 6;
        constexpr int files = 120;
        BlobFetcher fetcher(connections);
        int fetched = 0;
        int workersDone = 0;
        // Each worker fetches one file after the other, as the installer's download slots do.
        auto worker = [&](int first) -> QCoro::Task<void> {
            for (int i = first; i < files; i += connections) {
                const BlobFetcher::Result result = co_await fetcher.fetch(
                    requestFor(server.url(QStringLiteral("blobs/%1").arg(i)), dir.filePath(QString::number(i))), {});
                if (result.status == 200 && result.sha256 == toHex(Sha256::of(content)))
                    ++fetched;
            }
            ++workersDone;
        };
        std::vector<QCoro::Task<void>> workers;
        for (int w = 0; w < connections; ++w)
            workers.push_back(worker(w));
        QTRY_COMPARE_WITH_TIMEOUT(workersDone, connections, 30'000);
        QCOMPARE(fetched, files);
        QVERIFY2(server.connections <= connections, qPrintable(QString::number(server.connections)));
    }

    void redirects()
    {
        ScriptedServer other;
        other.answer = [](int, const QByteArray&) { return Answer{ok(content)}; };
        ScriptedServer server;
        server.answer = [&](int, const QByteArray& head) {
            if (head.startsWith("GET /here "))
                return Answer{"HTTP/1.1 302 Found\r\nLocation: /there?x=1\r\nContent-Length: 0\r\n\r\n"};
            if (head.startsWith("GET /there?x=1 "))
                return Answer{ok(content)};
            if (head.startsWith("GET /away "))
                return Answer{"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + other.url("blob").toEncoded() +
                              "\r\nContent-Length: 0\r\n\r\n"};
            return Answer{"HTTP/1.1 301 Moved\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"};
        };
        QTemporaryDir dir;
        BlobFetcher fetcher(1);

        const auto same = await(fetcher.fetch(requestFor(server.url(QStringLiteral("here")), dir.filePath("a")), {}));
        QCOMPARE(same.value->status.value_or(0), 200);
        QCOMPARE(same.value->sha256, toHex(Sha256::of(content)));
        QCOMPARE(server.heads.size(), 2);
        QVERIFY(server.heads[1].contains("Authorization: Bearer token-1"));

        const auto away = await(fetcher.fetch(requestFor(server.url(QStringLiteral("away")), dir.filePath("b")), {}));
        QCOMPARE(away.value->status.value_or(0), 200);
        QCOMPARE(other.heads.size(), 1);
        QVERIFY2(!other.heads[0].contains("Authorization"), "the token went to another origin");

        // Redirects without end stop after a few, with the last redirect's status.
        const qsizetype before = server.heads.size();
        const auto loop = await(fetcher.fetch(requestFor(server.url(QStringLiteral("loop")), dir.filePath("c")), {}));
        QCOMPARE(loop.value->status.value_or(0), 301);
        QCOMPARE(server.heads.size() - before, 6);
    }

    void refusedBeforeSending_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("line break in a value") << QByteArray("Authorization") << QByteArray("Bearer x\r\nX-Other: 1");
        QTest::newRow("bare line feed") << QByteArray("Authorization") << QByteArray("Bearer x\nX-Other: 1");
        QTest::newRow("colon in a name") << QByteArray("X-A: b") << QByteArray("c");
    }

    void refusedBeforeSending()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        ScriptedServer server;
        server.answer = [](int, const QByteArray&) { return Answer{ok(content)}; };
        QTemporaryDir dir;
        BlobFetcher fetcher(1);
        BlobFetcher::Request request = requestFor(server.url(QStringLiteral("blob")), dir.filePath("a"));
        request.headers = {{name, value}};
        const auto fetched = await(fetcher.fetch(request, {}));
        QVERIFY(!fetched.value->status);
        QTest::qWait(50);
        QVERIFY(server.heads.isEmpty());
    }

    // libcurl takes no address longer than 8,000,000 bytes: the download with one fails without a
    // request and says which call libcurl refused, and the next download on the same thread goes out.
    void anOptionLibcurlRefusesFailsTheDownload()
    {
        ScriptedServer server;
        server.answer = [](int, const QByteArray&) { return Answer{ok(content)}; };
        QTemporaryDir dir;
        BlobFetcher fetcher(1);
        const auto before = await(fetcher.fetch(requestFor(server.url(QStringLiteral("blob")), dir.filePath("a")), {}));
        QCOMPARE(before.value->status.value_or(0), 200);

        const QUrl tooLong = server.url(QString(8'000'000, u'x'));
        const auto refused = await(fetcher.fetch(requestFor(tooLong, dir.filePath("b")), {}));
        QVERIFY(!refused.value->status);
        QVERIFY2(refused.value->failure.startsWith(QStringLiteral("curl_easy_setopt(CURLOPT_URL) failed: ")),
                 qPrintable(refused.value->failure));
        QVERIFY(!QFile::exists(dir.filePath("b")));

        const auto after = await(fetcher.fetch(requestFor(server.url(QStringLiteral("blob")), dir.filePath("c")), {}));
        QCOMPARE(after.value->status.value_or(0), 200);
        QCOMPARE(server.heads.size(), 2);
    }

    void partialFileThatCannotBeMade()
    {
        ScriptedServer server;
        server.answer = [](int, const QByteArray&) { return Answer{ok(content)}; };
        QTemporaryDir dir;
        BlobFetcher fetcher(1);
        const auto fetched = await(fetcher.fetch(
            requestFor(server.url(QStringLiteral("blob")), dir.filePath(QStringLiteral("missing/folder/a.part"))), {}));
        QCOMPARE(fetched.value->status.value_or(0), 200);
        QVERIFY(fetched.value->fileFailure.contains(QStringLiteral("missing/folder/a.part")));
        QVERIFY(fetched.value->sha256.isEmpty());
    }

    void secureConnection()
    {
        // A certificate for "localhost" made for this test, trusted by this test process only.
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost"),
                       QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                       dir.filePath(QStringLiteral("cert.pem"))});
        if (!openssl.waitForStarted())
            QSKIP("no openssl program here to make a certificate with");
        QVERIFY(openssl.waitForFinished(60'000) && openssl.exitCode() == 0);
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(dir.filePath(QStringLiteral("cert.pem")));
        QCOMPARE(certificates.size(), 1);
        QFile keyFile(dir.filePath(QStringLiteral("key.pem")));
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        QSslConfiguration serverSide = QSslConfiguration::defaultConfiguration();
        serverSide.setLocalCertificate(certificates.front());
        serverSide.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        ScriptedServer plain;
        plain.answer = [](int, const QByteArray&) { return Answer{ok(content)}; };
        ScriptedServer server(serverSide);
        server.answer = [&](int, const QByteArray& head) {
            if (head.startsWith("GET /down "))
                return Answer{"HTTP/1.1 302 Found\r\nLocation: " + plain.url(QStringLiteral("blob")).toEncoded() +
                              "\r\nContent-Length: 0\r\n\r\n"};
            return Answer{ok(content)};
        };
        BlobFetcher fetcher(
            BlobFetcher::Options{.connections = 1, .certificateAuthorities = dir.filePath(QStringLiteral("cert.pem"))});
        for (int i = 0; i < 2; ++i) {
            const auto fetched =
                await(fetcher.fetch(requestFor(server.url(QStringLiteral("blob"), QStringLiteral("https://localhost")),
                                               dir.filePath(QString::number(i))),
                                    {}));
            QCOMPARE(fetched.value->status.value_or(0), 200);
            QCOMPARE(fetched.value->sha256, toHex(Sha256::of(content)));
        }
        QCOMPARE(server.connections, 1);

        // The certificate names another host than the one asked for: nothing is sent.
        const auto otherName = await(fetcher.fetch(
            requestFor(server.url(QStringLiteral("blob"), QStringLiteral("https://127.0.0.1")), dir.filePath("x")),
            {}));
        QVERIFY(!otherName.value->status);
        QCOMPARE(server.heads.size(), 2);

        // A redirect from https to plain http is not followed: the download ends with the redirect.
        const auto down = await(fetcher.fetch(
            requestFor(server.url(QStringLiteral("down"), QStringLiteral("https://localhost")), dir.filePath("y")),
            {}));
        QCOMPARE(down.value->status.value_or(0), 302);
        QCOMPARE(server.heads.size(), 3);
        QVERIFY(plain.heads.isEmpty());
    }

    void timeLimits_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("no answer") << QByteArray();
        QTest::newRow("a head without its end") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n");
        QTest::newRow("the body stalls") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234");
    }

    // A server that keeps the connection open and sends nothing more ends the download once the limit
    // on the answer or on the gap in the body has passed.
    void timeLimits()
    {
        QFETCH(QByteArray, reply);
        ScriptedServer server;
        server.answer = [&](int, const QByteArray&) { return Answer{reply}; };
        QTemporaryDir dir;
        BlobFetcher fetcher(1);
        BlobFetcher::Request request = requestFor(server.url(QStringLiteral("blob")), dir.filePath("a"));
        request.timeout = std::chrono::milliseconds(300);
        QElapsedTimer clock;
        clock.start();
        const auto fetched = await(fetcher.fetch(request, {}));
        QVERIFY(!fetched.value->status);
        QVERIFY(clock.elapsed() >= 300);
        QCOMPARE(server.heads.size(), 1);
    }

    void cancelEndsWaitingAndLaterDownloads()
    {
        ScriptedServer server;
        QTemporaryDir dir;
        BlobFetcher fetcher(1);
        // Never answers; the download is cancelled once its request has arrived.
        server.answer = [&](int, const QByteArray&) {
            QTimer::singleShot(0, [&] { fetcher.cancel(); });
            return Answer{};
        };
        BlobFetcher::Request request = requestFor(server.url(QStringLiteral("blob")), dir.filePath("a"));
        request.timeout = std::chrono::minutes(10); // only the cancel can end it in the test's time
        const auto waiting = await(fetcher.fetch(request, {}));
        QVERIFY(!waiting.value->status);
        QCOMPARE(server.heads.size(), 1);
        const auto later = await(fetcher.fetch(request, {}));
        QVERIFY(!later.value->status);
        QCOMPARE(server.heads.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBlobFetcher)
#include "test_blobfetcher.moc"
