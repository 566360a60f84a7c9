// The launcher's release pointer and release manifest, fetched from the development service's
// launcher release root.

#include "bundlefixture.h"
#include "support/loopback.h"

#include "common/failure.h"
#include "devserver/devserver.h"
#include "platform/launcherplatform.h"
#include "self_update/selfupdater.h"
#include "support/awaittask.h"
#include "support/deepjson.h"
#include "support/patchprinting.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quenholt;
using namespace quenholt::test;

namespace {

using quenholt::test::deadAddress;

enum class Expected { release, unavailable, malformed, notJson };

} // namespace

Q_DECLARE_METATYPE(Expected)

class TestSelfUpdateRelease : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<devserver::DevServer> m_server;
    TestKey m_key;

    QString releaseRoot() const { return m_root->filePath(QStringLiteral("launcher")); }
    // The pointer's path on the service, as the launcher for this system asks for it.
    std::string pointerPath() const { return (launcherReleaseRoot() + QStringLiteral("latest.json")).toStdString(); }

    std::unique_ptr<SelfUpdater> updater(QUrl service = {})
    {
        if (service.isEmpty())
            service = QUrl(QString::fromStdString(m_server->baseUrl()));
        SelfUpdaterOptions options;
        options.releaseKey = m_key.publicText();
        return std::make_unique<SelfUpdater>(m_root->filePath(QStringLiteral("home/launcher_update.txt")),
                                             SelfUpdater::releaseRootOf(service),
                                             m_root->filePath(QStringLiteral("Applications/Quenholt Launcher.app")),
                                             m_root->filePath(QStringLiteral("home/LauncherUpdate")), options);
    }

    // A signed manifest of one archive in the release root, and the pointer to it.
    bool publish(const QString& version, const QString& channel)
    {
        const Json manifest = {
            {"version", version.toStdString()},
            {"executable", "Quenholt Launcher.zip"},
            {"files",
             Json::array({Json{{"path", "Quenholt Launcher.zip"}, {"size", 3}, {"sha256", std::string(64, 'a')}}})},
            {"channel", channel.toStdString()},
            {"platform", systemName}};
        const QByteArray bytes = QByteArray::fromStdString(manifest.dump(2));
        const QString file = releaseRoot() + QStringLiteral("/manifests/") + version + QStringLiteral(".json");
        return writeFile(file, bytes) && writeFile(file + QStringLiteral(".sig"), m_key.sign(bytes)) &&
               writeFile(releaseRoot() + QStringLiteral("/latest.json"),
                         QByteArray::fromStdString(Json{{"version", version.toStdString()}}.dump()));
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir().mkpath(releaseRoot()));
        devserver::Options options;
        options.launcherReleaseRoot = releaseRoot().toStdString();
        m_server = std::make_unique<devserver::DevServer>(options);
        m_server->start();
    }

    void cleanup() { m_server.reset(); }

    void latest_data()
    {
        QTest::addColumn<QByteArray>("pointer"); // null: no pointer published
        QTest::addColumn<Expected>("expected");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("minimum");
        QTest::newRow("with a minimum") << QByteArray(R"({"version":"1.12.0","minimum":"1.10.0","notes":"x"})")
                                        << Expected::release << "1.12.0"
                                        << "1.10.0";
        QTest::newRow("without a minimum") << QByteArray(R"({"version":"1.12.0"})") << Expected::release << "1.12.0"
                                           << "1.12.0";
        QTest::newRow("not published") << QByteArray() << Expected::unavailable << ""
                                       << "";
        QTest::newRow("an array") << QByteArray(R"(["1.12.0"])") << Expected::malformed << ""
                                  << "";
        QTest::newRow("a number as version") << QByteArray(R"({"version":1.12})") << Expected::malformed << ""
                                             << "";
        QTest::newRow("no version") << QByteArray(R"({"minimum":"1.12.0"})") << Expected::malformed << ""
                                    << "";
        QTest::newRow("an object as minimum")
            << QByteArray(R"({"version":"1.12.0","minimum":{}})") << Expected::malformed << ""
            << "";
        QTest::newRow("not JSON") << QByteArray("version=1.12.0") << Expected::notJson << ""
                                  << "";
        QTest::newRow("100,000 deep") << test::nestedUnder("version", test::hostileDepth) << Expected::notJson << ""
                                      << "";
    }

    void latest()
    {
        QFETCH(QByteArray, pointer);
        QFETCH(Expected, expected);
        QFETCH(QString, version);
        QFETCH(QString, minimum);
        if (!pointer.isNull())
            QVERIFY(writeFile(releaseRoot() + QStringLiteral("/latest.json"), pointer));

        const auto outcome = await(updater()->latest());
        switch (expected) {
        case Expected::release:
            QVERIFY2(outcome.ok(), outcome.errorText().c_str());
            QCOMPARE(*outcome.value, (LauncherRelease{version, minimum}));
            break;
        case Expected::unavailable: {
            const auto error = outcome.errorAs<PatchException>();
            QVERIFY2(error, outcome.errorText().c_str());
            QCOMPARE(error->failure, PatchFailure::unavailable);
            break;
        }
        case Expected::malformed:
            QVERIFY2(outcome.errorAs<MalformedAnswer>(), outcome.errorText().c_str());
            break;
        case Expected::notJson:
            QVERIFY2(outcome.errorAs<FormatError>(), outcome.errorText().c_str());
            break;
        }
        // The pointer is asked for once, without authorisation.
        const auto seen = m_server->seen(pointerPath());
        QCOMPARE(seen.size(), std::size_t(1));
        QVERIFY(!seen.front().headers.contains("authorization"));
    }

    void latestTreatsAnyOtherStatusAsUnavailable()
    {
        QVERIFY(writeFile(releaseRoot() + QStringLiteral("/latest.json"), R"({"version":"1.12.0"})"));
        m_server->answer(pointerPath(), devserver::CannedAnswer{503, R"({"version":"1.12.0"})"}, 1);
        const auto outcome = await(updater()->latest());
        const auto error = outcome.errorAs<PatchException>();
        QVERIFY2(error, outcome.errorText().c_str());
        QCOMPARE(error->failure, PatchFailure::unavailable);
    }

    // A request that does not get through is an ordinary failure, not the installer's.
    void latestPassesOnANetworkFailure()
    {
        const auto outcome = await(updater(deadAddress())->latest());
        QVERIFY2(outcome.errorAs<NetworkError>(), outcome.errorText().c_str());
        QVERIFY(!outcome.errorAs<PatchException>());
    }

    void latestFailsOnceClosed()
    {
        QVERIFY(writeFile(releaseRoot() + QStringLiteral("/latest.json"), R"({"version":"1.12.0"})"));
        const auto self = updater();
        self->close();
        const auto outcome = await(self->latest());
        QVERIFY2(outcome.errorAs<NetworkError>(), outcome.errorText().c_str());
        QVERIFY(m_server->seen(pointerPath()).empty());
    }

    void downloadRefuses_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<PatchFailure>("failure");
        // The pointer moved on between the caller's check and the download.
        QTest::newRow("another version than asked for") << "1.12.1"
                                                        << "launcher"
                                                        << "1.12.0" << PatchFailure::unsigned_;
        QTest::newRow("a manifest of the game's channel") << "1.12.0"
                                                          << "game"
                                                          << "1.12.0" << PatchFailure::unsigned_;
        QTest::newRow("nothing published") << ""
                                           << "launcher"
                                           << "1.12.0" << PatchFailure::unavailable;
    }

    void downloadRefuses()
    {
        QFETCH(QString, published);
        QFETCH(QString, channel);
        QFETCH(QString, asked);
        QFETCH(PatchFailure, failure);
        if (!published.isEmpty())
            QVERIFY(publish(published, channel));

        const auto outcome = await(updater()->download(asked, {}, {}, {}));
        const auto error = outcome.errorAs<PatchException>();
        QVERIFY2(error, outcome.errorText().c_str());
        QCOMPARE(error->failure, failure);
        QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("home/LauncherUpdate/Quenholt Launcher.zip"))));
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdateRelease)
#include "test_self_update_release.moc"
