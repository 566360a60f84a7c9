#pragma once

// The development service on loopback serving release roots from a temporary folder, an account
// signed in to it, and a throw-away signing key that the Patchers made here trust.

#include "installertesting.h"
#include "testkey.h"

#include "common/http.h"
#include "common/url.h"
#include "devserver/devserver.h"
#include "installer/patcher.h"
#include "platform/launcherplatform.h"
#include "support/awaittask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace quenholt::test {

struct ReleaseFixture {
    QTemporaryDir dir;
    TestKey key;
    std::unique_ptr<devserver::DevServer> server;
    QNetworkAccessManager http;
    QString accessToken;

    // With `keepAlive`, the service keeps idle connections for the next request that long (and its
    // stop waits for them as long); without, it takes one request per connection.
    explicit ReleaseFixture(std::chrono::seconds keepAlive = std::chrono::seconds(0))
    {
        devserver::Options options;
        options.keepAlive = keepAlive;
        options.pbkdf2Iterations = 10;
        options.systemName = systemName;
        options.gameReleaseRoot = releaseFolder().toStdString();
        options.launcherReleaseRoot = dir.filePath(QStringLiteral("launcher-releases")).toStdString();
        QDir().mkpath(releaseFolder());
        server = std::make_unique<devserver::DevServer>(options);
        server->start();
        server->createAccount("player@veldspire.test", "correct horse battery");
        accessToken = logIn();
        server->clearSeen(); // tests look only at what the installer asks
    }

    QUrl serviceAddress() const { return QUrl(QString::fromStdString(server->baseUrl())); }
    // The game's release root as the launcher addresses it.
    QUrl releaseRoot() const { return resolveAddress(serviceAddress(), QString::fromLatin1(systemName) + u'/'); }
    // The path under which the service sees a file of the game's release root.
    static std::string servedPath(const QString& relative)
    {
        return std::string(systemName) + "/" + relative.toStdString();
    }
    QString releaseFolder() const { return dir.filePath(QStringLiteral("releases")); }
    QString gameFolder() const { return dir.filePath(QStringLiteral("game")); }

    void putReleaseFile(const QString& relative, const QByteArray& bytes)
    {
        writeFile(releaseFolder() + u'/' + relative, bytes);
    }

    // Publishes `manifest` (these exact bytes) as version `version`, signed, and points latest.json
    // at it (or writes `pointer` there when given).
    void publish(const QByteArray& manifest, const QString& version, const QByteArray& pointer = {})
    {
        const QString address = QStringLiteral("manifests/") + version + QStringLiteral(".json");
        putReleaseFile(address, manifest);
        putReleaseFile(address + QStringLiteral(".sig"), key.sign(manifest).toLatin1() + '\n');
        const Json latest = Json{{"version", version.toStdString()}};
        putReleaseFile(QStringLiteral("latest.json"), pointer.isNull() ? toJsonBytes(latest) : pointer);
    }

    std::unique_ptr<Patcher> patcher(PatcherOptions options = {}, const std::optional<QString>& token = std::nullopt)
    {
        if (!options.releaseKey)
            options.releaseKey = key.publicKey();
        return std::make_unique<Patcher>(releaseRoot(), nullptr, gameFolder(), fixedToken(token.value_or(accessToken)),
                                         std::move(options));
    }

private:
    QString logIn()
    {
        const Json body = Json{{"email", "player@veldspire.test"}, {"password", "correct horse battery"}};
        const auto reply =
            await(httpPost(&http, resolveAddress(serviceAddress(), QStringLiteral("auth/login")), toJsonBytes(body),
                           {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}}));
        if (!reply.ok() || reply.value->status != 200)
            throw std::runtime_error("cannot sign in to the development service");
        return toQString(parseJson(reply.value->body).at("accessToken").get<std::string>());
    }
};

} // namespace quenholt::test
