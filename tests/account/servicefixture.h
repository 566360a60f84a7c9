#pragma once

// A development service on loopback with one account, and an account client talking to it
// through an in-memory secure store and a clock the test moves by hand.

#include "account/authclient.h"
#include "support/authprinting.h"
#include "support/awaittask.h"
#include "support/loopback.h"
#include "support/memorystore.h"

#include "devserver/devserver.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>

#include <chrono>
#include <memory>

namespace quenholt::test {

inline const std::string email = "player@veldspire.test";
inline const std::string password = "correct horse battery";

inline std::string text(const QString& s)
{
    return s.toStdString();
}

struct ServiceFixture {
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<QNetworkAccessManager> http = std::make_unique<QNetworkAccessManager>();
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0));
    std::unique_ptr<AuthClient> client;

    explicit ServiceFixture(devserver::Options options = {}) { startServer(std::move(options)); }
    ~ServiceFixture()
    {
        client.reset();
        server.reset();
    }

    void startServer(devserver::Options options)
    {
        options.pbkdf2Iterations = 1000;
        client.reset();
        server = std::make_unique<devserver::DevServer>(options);
        server->start();
        server->createAccount(email, password);
        client = makeClient(serviceAddress());
    }

    QUrl serviceAddress() const { return QUrl(QString::fromStdString(server->baseUrl())); }

    // A client as a new start of the launcher would make it, on the same secure store.
    std::unique_ptr<AuthClient> makeClient(const QUrl& base)
    {
        auto tokens = std::make_shared<SecureTokens>(store);
        return std::make_unique<AuthClient>(
            base, tokens, http.get(), [this] { return now; }, std::chrono::milliseconds(300));
    }

    bool signIn() { return await(client->logIn(QString::fromStdString(email), QString::fromStdString(password))).ok(); }

    std::optional<QString> storedToken() const
    {
        if (!store->entries.contains("refresh_token"))
            return std::nullopt;
        return store->entries.value("refresh_token");
    }

    // Every request to `path` gets this answer.
    void answer(const std::string& path, int status, std::string body)
    {
        server->answer(path, devserver::CannedAnswer{status, std::move(body)});
    }
};

} // namespace quenholt::test
