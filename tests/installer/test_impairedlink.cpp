// Installing a release through a bad link in front of the service: connections that take a second
// to open, latency, a narrow link, a connection cut in mid-body and a link that goes dead. The
// release is found, planned and fetched through the link, six downloads at once, as a player far from
// the service would. And installing it through an HTTP proxy named in the environment, as a player
// behind one would.

#include "blobs.h"
#include "support/impairedlink.h"
#include "support/testfiles.h"
#include "support/tinyproxy.h"

#include <QElapsedTimer>
#include <QTest>

#include <map>
#include <memory>
#include <vector>

using namespace quenholt;
using namespace quenholt::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(quenholt::test::ImpairedLinkSettings)

namespace {

using Progress = std::pair<std::int64_t, std::int64_t>;

// A release of game data: a few large files, several middling ones and some small ones.
std::map<QString, QByteArray> releaseFiles()
{
    const std::pair<const char*, int> sizes[] = {
        {"bin/game", 180'000},        {"data/a.pak", 900'000},      {"data/b.pak", 600'000},
        {"data/c.pak", 450'000},      {"data/maps/1.map", 300'000}, {"data/maps/2.map", 250'000},
        {"data/maps/3.map", 120'000}, {"data/sound.bank", 350'000}, {"data/text/en.txt", 20'000},
        {"data/text/de.txt", 5'000},  {"config.ini", 700},          {"readme.txt", 1},
    };
    std::map<QString, QByteArray> files;
    quint32 seed = 1;
    for (const auto& [path, size] : sizes)
        files.emplace(QString::fromLatin1(path), randomBytes(size, seed++));
    return files;
}

// Finds, plans and installs the latest release, as the game update does.
QCoro::Task<void> installLatest(Patcher* patcher, Patcher::ProgressFn onProgress)
{
    const Manifest manifest = co_await patcher->latest();
    UpdatePlan plan = co_await patcher->plan(manifest);
    co_await patcher->apply(
        std::move(plan), [] {}, [](int, int) {}, std::move(onProgress));
}

// A link that is fine apart from `change`.
ImpairedLinkSettings linkWith(const std::function<void(ImpairedLinkSettings&)>& change)
{
    ImpairedLinkSettings settings;
    change(settings);
    return settings;
}

} // namespace

class TestImpairedLink : public QObject {
    Q_OBJECT

    std::unique_ptr<ReleaseFixture> f;
    std::map<QString, QByteArray> published;
    std::int64_t totalBytes = 0;

    int blobRequests() const
    {
        const std::string prefix = ReleaseFixture::servedPath(QStringLiteral("blobs/"));
        const auto seen = f->server->seen();
        return int(std::count_if(seen.begin(), seen.end(),
                                 [&](const devserver::SeenRequest& r) { return r.path.starts_with(prefix); }));
    }

private slots:
    void init()
    {
        // The service keeps connections open between requests, as a real one does: a link whose
        // connections are slow to open costs an opening per connection, not per file.
        f = std::make_unique<ReleaseFixture>(1s);
        published = releaseFiles();
        Json files = Json::array();
        totalBytes = 0;
        for (const auto& [path, content] : published) {
            const PatchFile file = putFile(*f, path, content);
            files.push_back(
                Json{{"path", path.toStdString()}, {"size", file.size}, {"sha256", file.sha256.toStdString()}});
            totalBytes += file.size;
        }
        const Json manifest = Json{{"version", "1.0"},
                                   {"executable", "bin/game"},
                                   {"files", files},
                                   {"channel", "game"},
                                   {"platform", systemName}};
        f->publish(text(manifest), QStringLiteral("1.0"));
        f->server->clearSeen();
    }
    void cleanup() { f.reset(); }

    void install_data()
    {
        QTest::addColumn<ImpairedLinkSettings>("link");
        QTest::addColumn<int>("gapLimitMs"); // the Patcher's time limit for an answer and a gap in a body
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("leastConnections");
        QTest::addColumn<int>("leastMs"); // no faster than the impairment allows: proof that it was there

        // The cut and the stall fall well past the manifest and well inside the downloads.
        const std::int64_t intoTheDownloads = 1'000'000;
        QTest::newRow("connections take a second to open")
            << linkWith([](ImpairedLinkSettings& s) { s.openDelay = 1s; }) << 30'000 << "ok" << 3 << 1000;
        QTest::newRow("100 ms each way") << linkWith([](ImpairedLinkSettings& s) { s.latency = 100ms; }) << 30'000
                                         << "ok" << 1 << 600;
        QTest::newRow("2 MB/s for all connections together")
            << linkWith([](ImpairedLinkSettings& s) { s.toClientBytesPerSecond = 2'000'000; }) << 30'000 << "ok" << 1
            << 1400;
        QTest::newRow("a connection cut in mid-body")
            << linkWith([=](ImpairedLinkSettings& s) { s.cutAtByte = intoTheDownloads; }) << 30'000 << "ok" << 1 << 0;
        QTest::newRow("the link goes dead")
            << linkWith([=](ImpairedLinkSettings& s) { s.stallAtByte = intoTheDownloads; }) << 500
            << "PatchFailure.unavailable" << 1 << 500;
    }
    void install()
    {
        QFETCH(ImpairedLinkSettings, link);
        QFETCH(int, gapLimitMs);
        QFETCH(QString, ending);
        QFETCH(int, leastConnections);
        QFETCH(int, leastMs);

        ImpairedLink relay("127.0.0.1", std::uint16_t(f->server->port()), link);
        PatcherOptions options;
        options.downloadsAtOnce = 6;
        options.timeout = std::chrono::milliseconds(gapLimitMs);
        options.releaseKey = f->key.publicKey();
        const QUrl root(QStringLiteral("http://127.0.0.1:%1/%2/").arg(relay.port()).arg(QLatin1String(systemName)));
        Patcher patcher(root, nullptr, f->gameFolder(), fixedToken(f->accessToken), options);

        std::vector<Progress> progress;
        QElapsedTimer clock;
        clock.start();
        const auto outcome = await(installLatest(
            &patcher, [&progress](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }));
        const qint64 took = clock.elapsed();
        const ImpairedLinkCounters seen = relay.counters();
        relay.stop();
        qInfo("%lld ms; %lld connections; %lld bytes to the launcher; %d cuts; %d blob requests", took,
              (long long)seen.connections, (long long)seen.bytesToClient, seen.cuts, blobRequests());

        QCOMPARE(endingOf(outcome), ending.toStdString());
        QVERIFY2(took >= leastMs, qPrintable(QString::number(took)));
        QVERIFY(seen.connections >= leastConnections);
        QVERIFY(seen.bytesToServer > 0);
        QCOMPARE(seen.cuts, link.cutAtByte ? 1 : 0);
        const QString index = QDir(f->gameFolder()).relativeFilePath(PatcherAccess::indexFile(patcher));
        const QStringList tree = treeOf(f->gameFolder());

        if (ending == u"ok") {
            QStringList expected{index};
            for (const auto& [path, content] : published) {
                expected.append(path);
                QVERIFY2(contentOf(f->gameFolder() + u'/' + path) == content, qPrintable(path));
            }
            expected.sort();
            QCOMPARE(tree, expected);
            QVERIFY(seen.bytesToClient > totalBytes);
            QCOMPARE(progress.back(), Progress(totalBytes, totalBytes));
            // Every file was asked for; the one whose connection was cut, once more.
            QVERIFY(blobRequests() >= int(published.size()) + seen.cuts);
        } else {
            // The link went dead exactly where it was told to, and every attempt ran into the gap limit.
            QCOMPARE(seen.bytesToClient, *link.stallAtByte);
            for (const QString& path : tree)
                QVERIFY2(!path.endsWith(u".part"), qPrintable(path));
            QVERIFY(!tree.contains(index));
        }
    }

    // Every request of the install, the release files' and the whole files' alike, goes through the
    // proxy that http_proxy names.
    void installThroughAProxy()
    {
        if (TinyProxy::program().isEmpty())
            QSKIP("tinyproxy is not installed");
        TinyProxy proxy;
        QVERIFY2(proxy.start(), qPrintable(proxy.error()));
        const ProxyEnvironment environment(proxy.url());
        PatcherOptions options;
        options.downloadsAtOnce = 6;
        options.releaseKey = f->key.publicKey();
        Patcher patcher(f->releaseRoot(), nullptr, f->gameFolder(), fixedToken(f->accessToken), options);

        const auto outcome = await(installLatest(&patcher, {}));
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        for (const auto& [path, content] : published)
            QVERIFY2(contentOf(f->gameFolder() + u'/' + path) == content, qPrintable(path));

        const QStringList requests = proxy.requests();
        const auto asked = [&](const QString& relative) {
            return requests.contains("GET " + f->releaseRoot().resolved(QUrl(relative)).toString() + " HTTP/1.1");
        };
        QVERIFY2(asked(QStringLiteral("latest.json")), qPrintable(requests.join(u'\n')));
        QVERIFY(asked(QStringLiteral("manifests/1.0.json")));
        QVERIFY(asked(QStringLiteral("manifests/1.0.json.sig")));
        for (const auto& [path, content] : published)
            QVERIFY2(asked(QStringLiteral("blobs/") + sha256Of(content)), qPrintable(path));
        // The service saw nothing but what the proxy forwarded.
        for (const devserver::SeenRequest& request : f->server->seen()) {
            const auto via = request.headers.find("via");
            QVERIFY2(via != request.headers.end(), request.path.c_str());
        }
    }
};

QTEST_GUILESS_MAIN(TestImpairedLink)
#include "test_impairedlink.moc"
