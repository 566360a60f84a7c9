// Releases served by a stock web server: Debian's nginx with the studio's recipe
// (deploy/nginx/quenholt.conf) in front of the development service. The launcher's installer
// installs and updates the game through it over HTTPS (whole files through libcurl, the rest through
// Qt's client), trusting the server's throw-away authority as it trusts one the environment names.
// nginx serves every byte of the release files itself, over HTTP/2, after asking the service whether
// the player's token is good; the launcher's own release files need no token; everything else passes
// through to the service.

#include "installer/publishing.h"
#include "support/environment.h"
#include "support/nginx.h"

#include "common/http.h"
#include "common/url.h"
#include "devserver/devserver.h"
#include "installer/patcher.h"
#include "platform/launcherplatform.h"

#include <QNetworkReply>
#include <QTest>

#include <set>

using namespace quenholt;
using namespace quenholt::test;

namespace {

// The throw-away authority named as SSL_CERT_FILE (`file`) or in SSL_CERT_DIR (`folder`), and
// neither where empty.
std::unique_ptr<ScopedEnvironment> trusting(const QString& file, const QString& folder)
{
    return std::make_unique<ScopedEnvironment>(std::vector<std::pair<const char*, QByteArray>>{
        {"SSL_CERT_FILE", QFile::encodeName(file)}, {"SSL_CERT_DIR", QFile::encodeName(folder)}});
}

const QString game = QString::fromLatin1(systemName) + u'/';
const QString launcher = QStringLiteral("launcher/") + game;

} // namespace

class TestNginxReleases : public QObject {
    Q_OBJECT

    QTemporaryDir studio; // the release key
    ThrowawayAuthority authority;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<devserver::DevServer> service;
    std::unique_ptr<Nginx> nginx;
    std::unique_ptr<ScopedEnvironment> trust;
    QString publicKey;
    QString accessToken;
    std::map<QString, QByteArray> published; // version 1.0: path -> content

    QString releases() const { return dir->filePath(QStringLiteral("data/releases")); }
    QString gameRoot() const { return releases() + u'/' + QLatin1String(systemName); }
    QString launcherRoot() const { return releases() + QStringLiteral("/launcher/") + QLatin1String(systemName); }
    QString source() const { return dir->filePath(QStringLiteral("studio/game")); }
    QString keyFile() const { return studio.filePath(QStringLiteral("release.key")); }
    QString gameFolder() const { return dir->filePath(QStringLiteral("game")); }

    std::unique_ptr<Patcher> patcher(const QString& token, const QString& root = game,
                                     const QString& channel = QStringLiteral("game"), const QString& folder = QString())
    {
        PatcherOptions options;
        options.channel = channel;
        options.downloadsAtOnce = 6;
        options.releaseKey = publicKey;
        return std::make_unique<Patcher>(resolveAddress(nginx->baseUrl(), root), nullptr,
                                         folder.isEmpty() ? gameFolder() : folder, fixedToken(token),
                                         std::move(options));
    }

    bool publish(const QString& from, const QString& root, const QString& version, const QStringList& more = {})
    {
        const PublisherRun release = runPublisher(QStringList{"release", "--key", keyFile(), "--from", from, "--to",
                                                              root, "--version", version, "--executable", "bin/game"} +
                                                  more);
        if (release.exitCode != 0)
            qWarning("%s", release.err.constData());
        return release.exitCode == 0;
    }

    // What nginx logged under `root` (e.g. "linux/"), once at least `count` requests are logged there
    // (each is logged just after its answer went out, so the client may see it end first).
    std::vector<Nginx::Logged> loggedUnder(const QString& root, std::size_t count = 0) const
    {
        std::vector<Nginx::Logged> found;
        (void)QTest::qWaitFor( // after the limit, what is there
            [&] {
                found.clear();
                for (const Nginx::Logged& request : nginx->logged()) {
                    if (request.uri.startsWith(u'/' + root))
                        found.push_back(request);
                }
                return found.size() >= count;
            },
            10'000);
        return found;
    }

    std::vector<std::string> seenPaths() const
    {
        std::vector<std::string> paths;
        for (const devserver::SeenRequest& request : service->seen())
            paths.push_back(request.method + " " + request.path);
        return paths;
    }

    QString signIn()
    {
        auto http = makeHttpClient();
        const Json body = Json{{"email", "player@veldspire.test"}, {"password", "correct horse battery"}};
        const auto reply = await(
            httpPost(http.get(), resolveAddress(nginx->baseUrl(), QStringLiteral("auth/login")), toJsonBytes(body),
                     {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}}));
        if (!reply.ok() || reply.value->status != 200)
            return QString();
        return toQString(parseJson(reply.value->body).at("accessToken").get<std::string>());
    }

private slots:
    void initTestCase()
    {
        if (Nginx::program().isEmpty())
            QSKIP("nginx is not installed (scripts/setup installs Debian's nginx)");
        QVERIFY2(authority.make(), qPrintable(authority.error()));
        const PublisherRun keygen = runPublisher({"keygen", "--out", keyFile()});
        QVERIFY2(keygen.exitCode == 0, keygen.err.constData());
        publicKey = QString::fromLatin1(keygen.out).trimmed();
    }

    // The development service in-process, nginx with the recipe in front of it, the authority trusted
    // through SSL_CERT_FILE, the player signed in through nginx, and version 1.0 published.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(gameRoot()) && QDir().mkpath(launcherRoot()));
        devserver::Options options;
        options.pbkdf2Iterations = 10;
        options.systemName = systemName;
        options.gameReleaseRoot = gameRoot().toStdString();
        options.launcherReleaseRoot = launcherRoot().toStdString();
        service = std::make_unique<devserver::DevServer>(options);
        const int servicePort = service->start();
        service->createAccount("player@veldspire.test", "correct horse battery");

        nginx = std::make_unique<Nginx>();
        QVERIFY2(nginx->start({QStringLiteral(QUENHOLT_NGINX_RECIPE), releases(), quint16(servicePort)}, authority),
                 qPrintable(nginx->error()));
        trust = trusting(authority.authorityFile(), QString());
        accessToken = signIn();
        QVERIFY(!accessToken.isEmpty());

        published = {{"bin/game", "#!/bin/sh\necho playing\n"},
                     {"data/a.pak", QByteArray(70'000, 'a')},
                     {"data/world.pak", noise(600'000, 2)},
                     {"data/maps/one.map", "one"},
                     {"empty.dat", QByteArray()}};
        for (const auto& [path, content] : published)
            writeFile(source() + u'/' + path, content);
        setOwnerExecutable(source() + "/bin/game", true);
        QVERIFY(publish(source(), gameRoot(), QStringLiteral("1.0")));
        service->clearSeen();
    }
    void cleanup()
    {
        trust.reset();
        nginx.reset();
        service.reset();
        dir.reset();
    }

    void installsAndUpdatesThroughNginx_data()
    {
        QTest::addColumn<bool>("throughFolder");
        QTest::newRow("authority in SSL_CERT_FILE") << false;
        QTest::newRow("authority in SSL_CERT_DIR") << true;
    }
    // A fresh install of 1.0, then 2.0 from its deltas: every release file comes from nginx over
    // HTTP/2 (the service sees only the token checks, one for each file nginx served), and the folder
    // ends up holding exactly the release.
    void installsAndUpdatesThroughNginx()
    {
        QFETCH(bool, throughFolder);
        trust.reset();
        trust = throughFolder ? trusting(QString(), authority.authorityFolder())
                              : trusting(authority.authorityFile(), QString());

        const auto installed = installLatest(*patcher(accessToken));
        QVERIFY2(installed.ok(), installed.errorText().c_str());
        QCOMPARE(treeOf(gameFolder()), published);

        std::map<QString, QByteArray> next = published;
        next["data/world.pak"] = edited(published["data/world.pak"], 300'000, QByteArray(100, 'w'));
        next["data/new.txt"] = "added in version 2";
        next.erase("data/maps/one.map");
        QFile::remove(source() + "/data/maps/one.map");
        for (const QString path : {"data/world.pak", "data/new.txt"})
            writeFile(source() + u'/' + path, next[path]);
        QVERIFY(publish(source(), gameRoot(), QStringLiteral("2.0"), {"--previous", gameRoot()}));
        const auto updated = installLatest(*patcher(accessToken));
        QVERIFY2(updated.ok(), updated.errorText().c_str());
        QCOMPARE(treeOf(gameFolder()), next);

        // Each install: latest.json, the manifest and its signature; the first every file whole, the
        // second the delta and the added file.
        const std::size_t expected = 3 + published.size() + 3 + 2;
        const std::vector<Nginx::Logged> served = loggedUnder(game, expected);
        QCOMPARE(served.size(), expected);
        qint64 blobBytes = 0;
        std::set<QString> protocols;
        for (const Nginx::Logged& request : served) {
            QVERIFY2(request.status == 200, qPrintable(request.uri));
            protocols.insert(request.protocol);
            const QString blob = request.uri.section(u'/', 3);
            if (request.uri.startsWith(u'/' + game + QStringLiteral("blobs/"))) {
                QCOMPARE(QFileInfo(gameRoot() + QStringLiteral("/blobs/") + blob).size(), request.bodyBytes);
                blobBytes += request.bodyBytes;
            }
        }
        QCOMPARE(protocols, std::set<QString>{QStringLiteral("HTTP/2.0")});
        QVERIFY(blobBytes > 600'000);

        // The service served none of it: it answered the token check for every file nginx served.
        const std::vector<std::string> seen = seenPaths();
        QCOMPARE(seen, std::vector<std::string>(expected, "GET auth/check-release"));
    }

    // Without the authority named, neither client trusts the server: nothing is fetched.
    void anUntrustedServerIsRefused()
    {
        trust.reset();
        trust = trusting(QString(), QString());
        QCOMPARE(endingOf(await(patcher(accessToken)->latest())), std::string("PatchFailure.unavailable"));

        // The whole-file downloads refuse it too, given a plan made where the server is trusted.
        UpdatePlan plan;
        {
            const auto trusted = trusting(authority.authorityFile(), QString());
            auto p = patcher(accessToken);
            const auto latest = await(p->latest());
            QVERIFY2(latest.ok(), latest.errorText().c_str());
            const auto planned = await(p->plan(*latest.value));
            QVERIFY(planned.ok());
            plan = *planned.value;
        }
        service->clearSeen();
        QCOMPARE(endingOf(await(patcher(accessToken)->apply(plan, {}, {}, {}))),
                 std::string("PatchFailure.unavailable"));
        QVERIFY(seenPaths().empty());
        QVERIFY(treeOf(gameFolder()).empty());
    }

    void refusedWithoutAValidToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("secondsLater");
        QTest::newRow("none") << QString() << 0;
        QTest::newRow("made up") << QStringLiteral("0123456789abcdef") << 0;
        QTest::newRow("expired") << QStringLiteral("signed in") << 901;
    }
    // nginx answers 401 for the game's files when the service does not vouch for the token: the
    // release pointer (Qt's client) and a blob (libcurl) alike, and the installer reports
    // `unauthorised`.
    void refusedWithoutAValidToken()
    {
        QFETCH(QString, token);
        QFETCH(int, secondsLater);
        auto good = patcher(accessToken);
        const auto latest = await(good->latest());
        QVERIFY2(latest.ok(), latest.errorText().c_str());
        const auto plan = await(good->plan(*latest.value));
        QVERIFY(plan.ok());
        service->advanceClock(std::chrono::seconds(secondsLater));
        const QString sent = token == u"signed in" ? accessToken : token;
        const std::size_t before = loggedUnder(game, 3).size(); // the pointer, manifest and signature

        QCOMPARE(endingOf(await(patcher(sent)->latest())), std::string("PatchFailure.unauthorised"));
        QCOMPARE(endingOf(await(patcher(sent)->apply(*plan.value, {}, {}, {}))),
                 std::string("PatchFailure.unauthorised"));
        QVERIFY(treeOf(gameFolder()).empty());

        const std::vector<Nginx::Logged> all = loggedUnder(game, before + 2);
        std::vector<Nginx::Logged> refused(all.begin() + qsizetype(before), all.end());
        QVERIFY(refused.size() >= 2);
        QCOMPARE(refused[0].uri, u'/' + game + QStringLiteral("latest.json"));
        QVERIFY(refused[1].uri.startsWith(u'/' + game + QStringLiteral("blobs/")));
        for (const Nginx::Logged& request : refused)
            QCOMPARE(request.status, 401);
    }

    // The launcher's own release (what the self-updater fetches, with an empty token) is for anyone:
    // nginx serves it without asking the service.
    void launcherFilesNeedNoToken()
    {
        const QString bundle = dir->filePath(QStringLiteral("studio/launcher"));
        writeFile(bundle + QStringLiteral("/bin/game"), "the launcher's program");
        writeFile(bundle + QStringLiteral("/resources.pak"), noise(200'000, 3));
        QVERIFY(publish(bundle, launcherRoot(), QStringLiteral("1.12.0"), {"--channel", "launcher"}));

        const QString folder = dir->filePath(QStringLiteral("launcher-download"));
        const auto fetched = installLatest(*patcher(QString(), launcher, QStringLiteral("launcher"), folder));
        QVERIFY2(fetched.ok(), fetched.errorText().c_str());
        QCOMPARE(treeOf(folder), treeOf(bundle));
        QVERIFY(seenPaths().empty());
        const std::vector<Nginx::Logged> served = loggedUnder(launcher, 3 + 2);
        QCOMPARE(served.size(), std::size_t(5));
        for (const Nginx::Logged& request : served)
            QVERIFY2(request.status == 200 && request.protocol == u"HTTP/2.0", qPrintable(request.uri));
    }

    void serviceRoutesPassThrough_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withToken");
        QTest::newRow("settings") << QStringLiteral("auth/settings") << false;
        QTest::newRow("worlds") << QStringLiteral("auth/worlds") << false;
        QTest::newRow("me") << QStringLiteral("auth/me") << true;
        QTest::newRow("friends") << QStringLiteral("api/friends") << true;
        QTest::newRow("characters") << QStringLiteral("api/characters") << true;
        QTest::newRow("game data") << QStringLiteral("launcher/game-data.json") << false;
        QTest::newRow("devlog feed") << QStringLiteral("devlog/feed.json") << false;
        QTest::newRow("unknown route") << QStringLiteral("auth/nothing-here") << false;
    }
    // Everything that is not a release file is the service's: nginx passes it through unchanged.
    void serviceRoutesPassThrough()
    {
        QFETCH(QString, path);
        QFETCH(bool, withToken);
        HttpHeaders headers;
        if (withToken)
            headers.emplace_back(QByteArrayLiteral("Authorization"), "Bearer " + accessToken.toUtf8());
        auto http = makeHttpClient();
        const QUrl direct = QUrl(QString::fromStdString(service->baseUrl()));
        const auto expected = await(httpGet(http.get(), resolveAddress(direct, path), headers));
        QVERIFY2(expected.ok(), expected.errorText().c_str());
        service->clearSeen();
        const auto through = await(httpGet(http.get(), resolveAddress(nginx->baseUrl(), path), headers));
        QVERIFY2(through.ok(), through.errorText().c_str());
        QCOMPARE(through.value->status, expected.value->status);
        QCOMPARE(through.value->body, expected.value->body);
        QCOMPARE(through.value->contentType, expected.value->contentType);
        QCOMPARE(seenPaths(), std::vector<std::string>{"GET " + path.toStdString()});
    }

    void releaseFilesAsTheyLieOnDisk_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("cacheControl");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("release pointer") << game + QStringLiteral("latest.json") << QByteArray("private, no-cache")
                                         << QByteArray("application/json");
        QTest::newRow("signature") << game + QStringLiteral("manifests/1.0.json.sig") << QByteArray("private, no-cache")
                                   << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("blob") << game + QStringLiteral("blobs/") + hexSha256(QByteArray(70'000, 'a'))
                              << QByteArray("private, max-age=31536000, immutable")
                              << QByteArray("application/octet-stream");
        QTest::newRow("missing signature")
            << game + QStringLiteral("manifests/0.9.json.sig") << QByteArray("private, no-cache") << QByteArray();
    }
    // Sent as they lie on disk, never compressed on the way (the installer checks each file's exact
    // length), with the length announced; blobs are named by their content and kept for good,
    // everything else is asked again every time.
    void releaseFilesAsTheyLieOnDisk()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, cacheControl);
        QFETCH(QByteArray, contentType);
        auto http = makeHttpClient();
        QNetworkRequest request(resolveAddress(nginx->baseUrl(), path));
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        request.setRawHeader("Accept-Encoding", "gzip, deflate, br"); // asked for: Qt then leaves the body as sent
        std::unique_ptr<QNetworkReply> reply(http->get(request));
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 20'000));
        const QByteArray body = reply->readAll();
        QCOMPARE(reply->rawHeader("Cache-Control"), cacheControl);
        QVERIFY(!reply->hasRawHeader("Content-Encoding"));
        if (contentType.isEmpty()) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
            return;
        }
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->rawHeader("Content-Type"), contentType);
        const QByteArray onDisk = readFile(gameRoot() + u'/' + path.mid(game.size()));
        QCOMPARE(body, onDisk);
        QCOMPARE(reply->rawHeader("Content-Length"), QByteArray::number(onDisk.size()));
    }
};

QTEST_GUILESS_MAIN(TestNginxReleases)
#include "test_nginxreleases.moc"
