// Signing in through a real HTTP proxy named in the environment, as a player behind one would.

#include "account/authclient.h"
#include "account/securetokens.h"
#include "common/http.h"
#include "devserver/devserver.h"
#include "support/awaittask.h"
#include "support/memorystore.h"
#include "support/tinyproxy.h"

#include <QTest>

#include <memory>

using namespace quenholt;
using namespace quenholt::test;

class TestProxy : public QObject {
    Q_OBJECT

private slots:
    void signIn_data()
    {
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<bool>("throughTheProxy");
        QTest::newRow("through the proxy") << QString() << true;
        QTest::newRow("no_proxy names the service") << QStringLiteral("localhost,127.0.0.1") << false;
    }
    void signIn()
    {
        QFETCH(QString, noProxy);
        QFETCH(bool, throughTheProxy);
        if (TinyProxy::program().isEmpty())
            QSKIP("tinyproxy is not installed");
        TinyProxy proxy;
        QVERIFY2(proxy.start(), qPrintable(proxy.error()));

        devserver::Options options;
        options.pbkdf2Iterations = 1000;
        devserver::DevServer service(options);
        service.start();
        service.createAccount("player@veldspire.test", "correct horse battery");
        const QUrl base(QString::fromStdString(service.baseUrl()));

        const ProxyEnvironment environment(proxy.url(), noProxy);
        const auto http = makeHttpClient(); // as the launcher makes its clients
        AuthClient client(base, std::make_shared<SecureTokens>(std::make_shared<MemoryStore>()), http.get());
        const auto outcome = await(client.logIn("player@veldspire.test", "correct horse battery"));
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());

        const QString requestLine = "POST " + base.resolved(QUrl("auth/login")).toString() + " HTTP/1.1";
        QCOMPARE(proxy.requests().contains(requestLine), throughTheProxy);
        const auto seen = service.seen("auth/login");
        QCOMPARE(seen.size(), std::size_t(1));
        // The proxy marks what it forwards.
        const auto via = seen[0].headers.find("via");
        QCOMPARE(via != seen[0].headers.end() && via->second.find("tinyproxy") != std::string::npos, throughTheProxy);
    }
};

QTEST_GUILESS_MAIN(TestProxy)
#include "test_proxy.moc"
