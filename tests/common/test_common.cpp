#include "common/background.h"
#include "common/failure.h"
#include "common/http.h"
#include "common/json.h"
#include "common/sha256.h"
#include "common/url.h"
#include "support/awaittask.h"
#include "support/deepjson.h"
#include "support/loopbackserver.h"

#include <httplib.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace quenholt;
using test::await;

namespace {

// A loopback HTTP server whose handlers can stall until it stops.
class LoopbackServer : public test::LoopbackServer {
public:
    ~LoopbackServer()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        stop(); // while the stalled handlers can still reach what they wait on
    }
    QUrl url(const char* path) const { return test::LoopbackServer::url(QString::fromLatin1(path)); }
    // Waits up to `seconds`, or until the server stops.
    void stall(int seconds)
    {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping; });
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
};

} // namespace

class TestCommon : public QObject {
    Q_OBJECT
private slots:
    void sha256KnownAnswers();
    void sha256OfAFileMatchesOneShot();
    void jsonIsStrict_data();
    void jsonIsStrict();
    void jsonReadsLoneSurrogatesAsReplacementCharacters_data();
    void jsonReadsLoneSurrogatesAsReplacementCharacters();
    void jsonNestsUpToTheLimit();
    void jsonKeepsMemberOrderAndTellsIntegersFromReals();
    void jsonShapeErrorsNameTheMemberNotTheValue();
    void addressesResolveUnderTheBase();
    void backgroundWorkHandsBackResultsAndExceptions();
    void httpGivesEveryStatusWithItsBody();
    void httpFailuresAreNetworkErrors();
    void httpWholeRequestLimit();
    void httpBodyLimit();
    void httpStreamsInBoundedPieces();
    void httpStreamStopsWhenAskedTo();
    void closingTheClientEndsItsRequests();
};

void TestCommon::sha256KnownAnswers()
{
    QCOMPARE(toHex(Sha256::of("")), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    QCOMPARE(toHex(Sha256::of("abc")),
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

void TestCommon::sha256OfAFileMatchesOneShot()
{
    QTemporaryDir dir;
    QByteArray content;
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
        content.append(char(i * 31 % 251));
    QFile file(dir.filePath("blob"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(Sha256::hexOfFile(file.fileName()), toHex(Sha256::of(content)));
    QVERIFY_THROWS_EXCEPTION(FileSystemError, Sha256::hexOfFile(dir.filePath("missing")));
}

void TestCommon::jsonIsStrict_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("invalid UTF-8 in a string") << QByteArray("{\"a\":\"\xc3\x28\"}");
    QTest::newRow("a surrogate as UTF-8 bytes") << QByteArray("[\"\xed\xa0\x80\"]");
    QTest::newRow("escape with two hex digits") << QByteArray(R"(["\u12"])");
    QTest::newRow("escape with a letter beyond f") << QByteArray(R"(["\u00g0"])");
    QTest::newRow("lone surrogate, then an escape with two hex digits") << QByteArray(R"(["\ud800\u12"])");
    QTest::newRow("lone surrogate escape outside a string") << QByteArray(R"([1,\ud800])");
    QTest::newRow("lone surrogate escape in an unterminated string") << QByteArray(R"(["\ud800)");
    QTest::newRow("trailing garbage") << QByteArray(R"({"a":1} x)");
    QTest::newRow("comment") << QByteArray("{/* no */\"a\":1}");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("HTML") << QByteArray("<html></html>");
    QTest::newRow("nested one deeper than allowed") << test::nestedArrays(int(maxJsonDepth) + 1);
    QTest::newRow("an object nested one deeper than allowed") << test::nestedUnder("a", int(maxJsonDepth) + 1);
    QTest::newRow("100,000 nested arrays") << test::nestedArrays(test::hostileDepth);
}

void TestCommon::jsonIsStrict()
{
    QFETCH(QByteArray, text);
    QVERIFY_THROWS_EXCEPTION(FormatError, parseJson(text));
}

void TestCommon::jsonReadsLoneSurrogatesAsReplacementCharacters_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written"); // as read, written back as UTF-8
    const QByteArray replacement = "\xef\xbf\xbd";
    QTest::newRow("lone high at the end of a string") << QByteArray(R"(["\ud800"])") << "[\"" + replacement + "\"]";
    QTest::newRow("lone high before a letter") << QByteArray(R"(["\ud800x"])") << "[\"" + replacement + "x\"]";
    QTest::newRow("lone high before another escape")
        << QByteArray(R"(["\udbff\u0041"])") << "[\"" + replacement + "A\"]";
    QTest::newRow("lone high before a pair")
        << QByteArray(R"(["\ud800\ud835\udd04"])") << "[\"" + replacement + "\xf0\x9d\x94\x84\"]";
    QTest::newRow("lone low") << QByteArray(R"(["a\udc00b"])") << "[\"a" + replacement + "b\"]";
    QTest::newRow("low before high") << QByteArray(R"(["\udfff\ud800"])") << "[\"" + replacement + replacement + "\"]";
    QTest::newRow("a pair") << QByteArray(R"(["\ud835\udd04"])") << QByteArray("[\"\xf0\x9d\x94\x84\"]");
    QTest::newRow("a pair in upper case") << QByteArray(R"(["\uD835\uDD04"])") << QByteArray("[\"\xf0\x9d\x94\x84\"]");
    QTest::newRow("lone high in upper case") << QByteArray(R"(["\uDBFF"])") << "[\"" + replacement + "\"]";
    QTest::newRow("escaped backslash before u") << QByteArray(R"(["\\ud800"])") << QByteArray(R"(["\\ud800"])");
    QTest::newRow("escaped backslash before a lone high")
        << QByteArray(R"(["\\\ud800"])") << "[\"\\\\" + replacement + "\"]";
    QTest::newRow("in a key") << QByteArray(R"({"\ud800":"\udc00"})")
                              << "{\"" + replacement + "\":\"" + replacement + "\"}";
}

void TestCommon::jsonReadsLoneSurrogatesAsReplacementCharacters()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);
    QCOMPARE(toJsonBytes(parseJson(text)), written);
}

// Nested as deeply as allowed, a document is read and written back as it was.
void TestCommon::jsonNestsUpToTheLimit()
{
    const QByteArray text = test::nestedUnder("a", int(maxJsonDepth));
    QCOMPARE(toJsonBytes(parseJson(text)), text);
}

void TestCommon::jsonKeepsMemberOrderAndTellsIntegersFromReals()
{
    const Json value = parseJson(QByteArray(R"({"z":1,"a":2.0,"m":18446744073709551615})"));
    QCOMPARE(toJsonBytes(value), QByteArray(R"({"z":1,"a":2.0,"m":18446744073709551615})"));
    QCOMPARE(requireInteger(value, "z"), 1);
    QVERIFY_THROWS_EXCEPTION(MalformedAnswer, requireInteger(value, "a"));
    QVERIFY_THROWS_EXCEPTION(MalformedAnswer, requireInteger(value, "m")); // beyond 64-bit signed
    QCOMPARE(optionalInteger(parseJson(QByteArray(R"({"n":null})")), "n"), std::nullopt);
}

void TestCommon::jsonShapeErrorsNameTheMemberNotTheValue()
{
    const Json value = parseJson(QByteArray(R"({"token": 12345678})"));
    try {
        requireString(value, "token");
        QFAIL("a number was taken for a string");
    } catch (const MalformedAnswer& e) {
        QVERIFY(QByteArray(e.what()).contains("\"token\""));
        QVERIFY(!QByteArray(e.what()).contains("12345678"));
    }
    try {
        parseJson(QByteArray(R"({"password":"hunter22hunter22")"));
        QFAIL("unterminated JSON was accepted");
    } catch (const FormatError& e) {
        QVERIFY(!QByteArray(e.what()).contains("hunter22"));
    }
}

void TestCommon::addressesResolveUnderTheBase()
{
    const QUrl base("https://service.example/game/");
    QCOMPARE(resolveAddress(base, "auth/login"), QUrl("https://service.example/game/auth/login"));
    QCOMPARE(resolveAddress(base, "linux/manifests/1.2.json.sig"),
             QUrl("https://service.example/game/linux/manifests/1.2.json.sig"));
}

namespace {
int product(int a, int b)
{
    return a * b;
}
int failing(const QString& what)
{
    throw FileSystemError(what.toStdString());
}
void setFlag(std::atomic<bool>* flag)
{
    *flag = true;
}
} // namespace

void TestCommon::backgroundWorkHandsBackResultsAndExceptions()
{
    QCOMPARE(*await(inBackground(&product, 6, 7)).value, 42);
    const auto failed = await(inBackground(&failing, QStringLiteral("disk gone")));
    QVERIFY(failed.errorAs<FileSystemError>());
    QCOMPARE(failed.errorText(), std::string("disk gone"));
    std::atomic<bool> ran = false;
    QVERIFY(await(inBackground(&setFlag, &ran)).ok());
    QVERIFY(ran);
}

void TestCommon::httpGivesEveryStatusWithItsBody()
{
    LoopbackServer s;
    s.server.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("body " + std::string(req.matches[1]), "text/plain");
    });
    s.server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Content-Type") + "|" + req.get_header_value("X-Test") + "|" + req.body,
                        "text/plain");
    });
    QNetworkAccessManager http;
    for (int status : {200, 400, 401, 404, 429, 500, 503}) {
        const auto response = await(httpGet(&http, s.url(qPrintable(QString("status/%1").arg(status)))));
        QVERIFY2(response.ok(), response.errorText().c_str());
        QCOMPARE(response.value->status, status);
        QCOMPARE(response.value->body, QByteArray("body ") + QByteArray::number(status));
    }
    const auto echoed =
        await(httpPost(&http, s.url("echo"), "{\"a\":1}", {{"Content-Type", "application/json"}, {"X-Test", "yes"}}));
    QCOMPARE(echoed.value->body, QByteArray("application/json|yes|{\"a\":1}"));
}

void TestCommon::httpFailuresAreNetworkErrors()
{
    QNetworkAccessManager http;
    int port = 0;
    {
        LoopbackServer gone;
        port = gone.port;
    }
    const auto refused = await(httpGet(&http, QUrl(QString("http://127.0.0.1:%1/").arg(port))));
    QVERIFY(refused.errorAs<NetworkError>());

    // A body cut short is not a response.
    LoopbackServer s;
    s.server.Get("/short", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0)
                return false; // the connection ends after 10 of the promised 1000 bytes
            sink.write("0123456789", 10);
            return true;
        });
    });
    QVERIFY(await(httpGet(&http, s.url("short"))).errorAs<NetworkError>());
}

void TestCommon::httpWholeRequestLimit()
{
    LoopbackServer s;
    s.server.Get("/stall", [&s](const httplib::Request&, httplib::Response& res) {
        s.stall(20);
        res.set_content("late", "text/plain");
    });
    QNetworkAccessManager http;
    const auto outcome = await(httpGet(&http, s.url("stall"), {}, {.total = std::chrono::milliseconds(200)}));
    QVERIFY(outcome.errorAs<NetworkError>());
    const auto gap = await(httpGet(&http, s.url("stall"), {}, {.transfer = std::chrono::milliseconds(200)}));
    QVERIFY(gap.errorAs<NetworkError>());
}

// A body read whole is at most its limit: an endless one, or one that declares more, ends the request;
// one of exactly the limit is read.
void TestCommon::httpBodyLimit()
{
    constexpr qint64 limit = 1024 * 1024;
    LoopbackServer s;
    s.server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'x');
            return sink.write(block.data(), block.size());
        });
    });
    const std::string exact(size_t(limit), 'e');
    const std::string over(size_t(limit) + 1, 'o');
    s.server.Get("/exact",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_content(exact, "text/plain"); });
    s.server.Get("/over",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_content(over, "text/plain"); });
    QNetworkAccessManager http;
    const HttpLimits limits{.body = limit};
    const auto endless = await(httpGet(&http, s.url("endless"), {}, limits));
    QVERIFY(endless.errorAs<NetworkError>());
    QVERIFY2(endless.errorText().find("larger than 1048576 bytes") != std::string::npos, endless.errorText().c_str());
    QVERIFY(await(httpGet(&http, s.url("over"), {}, limits)).errorAs<NetworkError>());
    const auto fits = await(httpGet(&http, s.url("exact"), {}, limits));
    QVERIFY2(fits.ok(), fits.errorText().c_str());
    QCOMPARE(fits.value->body.size(), limit);
}

void TestCommon::httpStreamsInBoundedPieces()
{
    LoopbackServer s;
    QByteArray content;
    for (int i = 0; i < 5 * 1024 * 1024; ++i)
        content.append(char(i % 253));
    s.server.Get("/big", [&content](const httplib::Request&, httplib::Response& res) {
        res.set_content(content.constData(), size_t(content.size()), "application/octet-stream");
    });
    QNetworkAccessManager http;
    Sha256 hash;
    qint64 total = 0;
    qint64 largest = 0;
    int status = 0;
    const auto result = await(httpGetStreamed(&http, s.url("big"), {}, {},
                                              {[&](int st) {
                                                   status = st;
                                                   return true;
                                               },
                                               [&](QByteArrayView piece) {
                                                   hash.update(piece);
                                                   total += piece.size();
                                                   largest = std::max<qint64>(largest, piece.size());
                                                   return true;
                                               }},
                                              64 * 1024));
    QVERIFY2(result.ok(), result.errorText().c_str());
    QCOMPARE(status, 200);
    QCOMPARE(result.value->status, 200);
    QVERIFY(!result.value->stopped);
    QCOMPARE(total, content.size());
    QVERIFY(largest <= 64 * 1024);
    QCOMPARE(hash.finish(), Sha256::of(content));
}

void TestCommon::httpStreamStopsWhenAskedTo()
{
    LoopbackServer s;
    s.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    s.server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'x');
            return sink.write(block.data(), block.size());
        });
    });
    QNetworkAccessManager http;
    bool sawData = false;
    const auto missing = await(httpGetStreamed(&http, s.url("missing"), {}, {},
                                               {[](int st) { return st == 200; },
                                                [&](QByteArrayView) {
                                                    sawData = true;
                                                    return true;
                                                }}));
    QCOMPARE(missing.value->status, 404);
    QVERIFY(missing.value->stopped);
    QVERIFY(!sawData);

    qint64 total = 0;
    const auto capped = await(httpGetStreamed(&http, s.url("endless"), {}, {}, {nullptr, [&](QByteArrayView piece) {
                                                                                    total += piece.size();
                                                                                    return total < 1024 * 1024;
                                                                                }}));
    QVERIFY(capped.value->stopped);
    QVERIFY(total >= 1024 * 1024);
}

void TestCommon::closingTheClientEndsItsRequests()
{
    LoopbackServer s;
    s.server.Get("/stall", [&s](const httplib::Request&, httplib::Response& res) {
        s.stall(20);
        res.set_content("late", "text/plain");
    });
    auto* http = new QNetworkAccessManager;
    QTimer::singleShot(100, [http] { delete http; });
    const auto outcome = await(httpGet(http, s.url("stall")));
    QVERIFY(outcome.errorAs<NetworkError>());
}

QTEST_GUILESS_MAIN(TestCommon)
#include "test_common.moc"
