#include "account/launcherconfig.h"
#include "common/failure.h"
#include "common/url.h"

#include <QTest>

using namespace quenholt;

class TestLauncherConfig : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void relativeReferencesKeepTheBasePath();
    void builtInAddressIsUsable();
};

void TestLauncherConfig::accepted_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("apiUrl");
    QTest::newRow("https") << "https://service.example/"
                           << "https://service.example/";
    QTest::newRow("https gains the slash") << "https://service.example"
                                           << "https://service.example/";
    QTest::newRow("localhost with port") << "http://localhost:8080"
                                         << "http://localhost:8080/";
    QTest::newRow("127.0.0.1") << "http://127.0.0.1/"
                               << "http://127.0.0.1/";
    QTest::newRow("ipv6 loopback") << "http://[::1]/"
                                   << "http://[::1]/";
    QTest::newRow("ipv6 loopback with port") << "http://[::1]:9000"
                                             << "http://[::1]:9000/";
    QTest::newRow("one segment gains the slash after it") << "https://service.example/api"
                                                          << "https://service.example/api/";
    QTest::newRow("trailing slash left alone") << "https://service.example/a/b/"
                                               << "https://service.example/a/b/";
}

void TestLauncherConfig::accepted()
{
    QFETCH(QString, address);
    QFETCH(QString, apiUrl);
    const LauncherConfig config = LauncherConfig::fromUrl(address);
    QCOMPARE(config.apiUrlText(), apiUrl);
    QVERIFY(config.apiUrlText().endsWith('/'));
}

void TestLauncherConfig::refused_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("private network") << "http://192.168.1.10:8080";
    QTest::newRow("other loopback address") << "http://127.0.0.2/";
    QTest::newRow("public host over http") << "http://service.example/";
    QTest::newRow("ftp even for localhost") << "ftp://localhost/";
    QTest::newRow("ws for localhost") << "ws://localhost:80/";
    QTest::newRow("no scheme") << "service.example";
}

void TestLauncherConfig::refused()
{
    QFETCH(QString, address);
    try {
        LauncherConfig::fromUrl(address);
        QFAIL("the address was accepted");
    } catch (const FormatError& e) {
        QCOMPARE(QString::fromStdString(e.what()), "The patch address must use https: " + address);
    }
}

void TestLauncherConfig::relativeReferencesKeepTheBasePath()
{
    const LauncherConfig config = LauncherConfig::fromUrl("https://service.example/game");
    QCOMPARE(resolveAddress(config.apiUrl, "auth/login").toString(),
             QString("https://service.example/game/auth/login"));
    QCOMPARE(resolveAddress(config.apiUrl, "linux/latest.json").toString(),
             QString("https://service.example/game/linux/latest.json"));
}

void TestLauncherConfig::builtInAddressIsUsable()
{
    const LauncherConfig config = LauncherConfig::load("/nonexistent/launcher.json");
    QCOMPARE(config, LauncherConfig::fromUrl(LauncherConfig::defaultAddress()));
    QVERIFY(config.apiUrlText().endsWith('/'));
}

QTEST_GUILESS_MAIN(TestLauncherConfig)
#include "test_launcherconfig.moc"
