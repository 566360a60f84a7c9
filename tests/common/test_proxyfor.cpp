// Which proxy a request goes through, read from the environment as other programs on the desktop
// read it, and what the HTTP client makes of the answer.

#include "common/failure.h"
#include "common/http.h"
#include "common/proxy.h"
#include "support/awaittask.h"
#include "support/recordingserver.h"

#include <QNetworkAccessManager>
#include <QTest>

using namespace quenholt;
using test::await;

namespace {

QProcessEnvironment environmentOf(const QStringList& variables)
{
    QProcessEnvironment environment;
    for (const QString& variable : variables) {
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    return environment;
}

} // namespace

class TestProxyFor : public QObject {
    Q_OBJECT

private slots:
    void proxyFor_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("proxy"); // "" for a direct connection
        const QString http = QStringLiteral("http://service.test/latest.json");
        const QString https = QStringLiteral("https://service.test/latest.json");
        const QStringList both{"http_proxy=http://plain.test:3128", "https_proxy=http://secure.test:3129"};
        auto row = [](const char* name, const QStringList& environment, const QString& target, const char* proxy) {
            QTest::newRow(name) << environment << target << QString::fromLatin1(proxy);
        };
        // The proxy of the target's scheme.
        row("nothing set", {}, https, "");
        row("http target", both, http, "http://plain.test:3128");
        row("https target", both, https, "http://secure.test:3129");
        row("https target, only http_proxy", {"http_proxy=http://plain.test:3128"}, https, "");
        row("lower case first", {"https_proxy=http://lower.test:1", "HTTPS_PROXY=http://upper.test:2"}, https,
            "http://lower.test:1");
        row("upper case", {"HTTPS_PROXY=http://upper.test:2"}, https, "http://upper.test:2");
        row("empty lower case", {"https_proxy= ", "HTTPS_PROXY=http://upper.test:2"}, https, "http://upper.test:2");
        // all_proxy when the scheme has none.
        row("all_proxy", {"all_proxy=socks5h://socks.test:1080"}, https, "socks5h://socks.test:1080");
        row("ALL_PROXY", {"ALL_PROXY=socks5://socks.test:1080"}, http, "socks5://socks.test:1080");
        row("all_proxy before ALL_PROXY", {"ALL_PROXY=http://upper.test:2", "all_proxy=http://lower.test:1"}, http,
            "http://lower.test:1");
        row("the scheme's before all_proxy", {"all_proxy=http://all.test:1", "HTTPS_PROXY=http://upper.test:2"}, https,
            "http://upper.test:2");
        // The proxy as given.
        row("without a scheme", {"https_proxy=proxy.test:8080"}, https, "http://proxy.test:8080");
        row("surrounding white space", {"https_proxy= http://proxy.test:8080 "}, https, "http://proxy.test:8080");
        row("with user and password", {"https_proxy=http://me:s%40cret@proxy.test:8080"}, https,
            "http://me:s%40cret@proxy.test:8080");
        // no_proxy.
        const QString proxied = QStringLiteral("http://secure.test:3129");
        auto bypass = [&](const char* name, const char* noProxy, const QString& target, bool direct) {
            QStringList environment = both;
            environment.append(QString::fromLatin1(noProxy));
            QTest::newRow(name) << environment << target << (direct ? QString() : proxied);
        };
        bypass("* sends everything direct", "no_proxy=*", https, true);
        bypass("* among others", "no_proxy=other.test, *", https, true);
        bypass("the host itself", "no_proxy=service.test", https, true);
        bypass("a host under it", "no_proxy=test", https, true);
        bypass("a leading dot", "no_proxy=.service.test", https, true);
        bypass("a leading dot, a host under it", "no_proxy=.test", https, true);
        bypass("a leading *.", "no_proxy=*.test", https, true);
        bypass("only at a dot", "no_proxy=vice.test", https, false);
        bypass("not a longer name", "no_proxy=cdn.service.test", https, false);
        bypass("trimmed, any case", "no_proxy= other.test ,  SERVICE.Test ", https, true);
        bypass("empty entries", "no_proxy=,,", https, false);
        bypass("NO_PROXY", "NO_PROXY=service.test", https, true);
        bypass("the port of the entry", "no_proxy=service.test:8443", "https://service.test:8443/", true);
        bypass("another port", "no_proxy=service.test:8443", https, false);
        bypass("the scheme's own port", "no_proxy=service.test:443", https, true);
        bypass("an address", "no_proxy=127.0.0.1", "https://127.0.0.1:8443/", true);
        bypass("an address is exact", "no_proxy=10.0.0.1", "https://10.0.0.10/", false);
        bypass("an address is not a name suffix", "no_proxy=0.0.1", "https://10.0.0.1/", false);
        bypass("an address range", "no_proxy=localhost,127.0.0.0/8,::1", "https://127.1.2.3/", true);
        bypass("outside the range", "no_proxy=127.0.0.0/8", "https://128.0.0.1/", false);
        bypass("an IPv6 range", "no_proxy=fd00::/8", "https://[fd12::1]/", true);
        bypass("a range is not a name", "no_proxy=127.0.0.0/8", https, false);
        bypass("an IPv6 address", "no_proxy=::1", "https://[::1]:8443/", true);
        bypass("an IPv6 address in brackets with a port", "no_proxy=[::1]:8443", "https://[::1]:8443/", true);
        bypass("an IPv6 address, another port", "no_proxy=[::1]:8443", "https://[::1]/", false);
        bypass("applies to all_proxy too", "no_proxy=service.test", http, true);
        QTest::newRow("no_proxy before NO_PROXY")
            << QStringList{"https_proxy=http://secure.test:3129", "no_proxy=other.test", "NO_PROXY=service.test"}
            << https << proxied;
        QTest::newRow("all_proxy, bypassed")
            << QStringList{"all_proxy=http://all.test:1", "no_proxy=service.test"} << https << QString();
    }
    void proxyFor()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, target);
        QFETCH(QString, proxy);
        QCOMPARE(quenholt::proxyFor(QUrl(target), environmentOf(environment)), proxy);
    }

    void networkProxyOf_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("namesToTheProxy"); // the proxy resolves host names
        auto row = [](const char* name, const char* url, QNetworkProxy::ProxyType type, const char* host, int port,
                      const char* user, const char* password, bool namesToTheProxy) {
            QTest::newRow(name) << QString::fromLatin1(url) << int(type) << QString::fromLatin1(host) << port
                                << QString::fromLatin1(user) << QString::fromLatin1(password) << namesToTheProxy;
        };
        row("none", "", QNetworkProxy::NoProxy, "", 0, "", "", false);
        row("http", "http://proxy.test:3128", QNetworkProxy::HttpProxy, "proxy.test", 3128, "", "", true);
        row("http without a port", "http://proxy.test", QNetworkProxy::HttpProxy, "proxy.test", 1080, "", "", true);
        row("https without a port", "https://proxy.test", QNetworkProxy::HttpProxy, "proxy.test", 443, "", "", true);
        row("with user and password", "http://me:s%40cret@proxy.test:3128", QNetworkProxy::HttpProxy, "proxy.test",
            3128, "me", "s@cret", true);
        row("socks5", "socks5://me:pw@socks.test:1081", QNetworkProxy::Socks5Proxy, "socks.test", 1081, "me", "pw",
            false);
        row("socks5h", "socks5h://socks.test", QNetworkProxy::Socks5Proxy, "socks.test", 1080, "", "", true);
    }
    void networkProxyOf()
    {
        QFETCH(QString, url);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, namesToTheProxy);
        const QNetworkProxy proxy = quenholt::networkProxyOf(url);
        QCOMPARE(int(proxy.type()), type);
        if (proxy.type() == QNetworkProxy::NoProxy)
            return;
        QCOMPARE(proxy.hostName(), host);
        QCOMPARE(int(proxy.port()), port);
        QCOMPARE(proxy.user(), user);
        QCOMPARE(proxy.password(), password);
        QCOMPARE(bool(proxy.capabilities() & QNetworkProxy::HostNameLookupCapability), namesToTheProxy);
    }

    // A proxy the client cannot speak ends the request; it never goes around the proxy.
    void aProxyOfAnotherKindIsNotBypassed_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::newRow("socks4") << QStringLiteral("socks4://127.0.0.1:1080");
        QTest::newRow("no host") << QStringLiteral("http://:3128");
    }
    void aProxyOfAnotherKindIsNotBypassed()
    {
        QFETCH(QString, proxy);
        test::RecordingServer service([](const httplib::Request&, httplib::Response& response) {
            response.set_content("{}", "application/json");
        });
        QNetworkAccessManager http;
        http.setProxyFactory(new EnvironmentProxyFactory(environmentOf({"all_proxy=" + proxy})));
        const auto outcome = await(httpGet(&http, service.url("latest.json")));
        QVERIFY2(outcome.errorAs<NetworkError>(), outcome.errorText().c_str());
        QCOMPARE(service.seen().size(), std::size_t(0));

        // Where no_proxy says so, the request goes direct.
        QNetworkAccessManager direct;
        direct.setProxyFactory(
            new EnvironmentProxyFactory(environmentOf({"all_proxy=" + proxy, "no_proxy=127.0.0.1"})));
        const auto answered = await(httpGet(&direct, service.url("latest.json")));
        QVERIFY2(answered.ok(), answered.errorText().c_str());
        QCOMPARE(service.seen().size(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestProxyFor)
#include "test_proxyfor.moc"
