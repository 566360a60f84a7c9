#pragma once

// The game installer: installs and updates the files of one published release in one folder. The
// game update makes one for every update; the self-updater makes one to fetch a launcher bundle.

#include "common/failure.h"
#include "common/http.h"
#include "common/json.h"
#include "installer/manifest.h"
#include "installer/updateplan.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenholt {

namespace test {
class PatcherAccess;
}

// The release signature check: whether `signature` signs exactly `data` under `key`.
using SignatureCheck = std::function<bool(const QByteArray& data, const QString& signature, const QString& key)>;

// The named, optional parts of a Patcher's construction.
struct PatcherOptions {
    QString channel = QStringLiteral("game"); // the channel manifests must name
    int downloadsAtOnce = 1;
    std::chrono::milliseconds timeout = std::chrono::seconds(30); // for a download's response and each gap in its body
    SignatureCheck verify{};                                      // none: the launcher's release signature check
    std::optional<QString> releaseKey{};                          // none: the release key built into the launcher
};

class Patcher {
public:
    // Yields the access token for the "Authorization" header; asked again for every request.
    using TokenSource = std::function<QCoro::Task<QString>()>;

    // `baseUri` is the release root (an absolute address ending in "/"). Without a `client` the
    // Patcher makes its own and closes it in close(). Does no input or output.
    Patcher(QUrl baseUri, QNetworkAccessManager* client, QString gameFolder, TokenSource tokenSource,
            PatcherOptions options = {});
    ~Patcher();
    Patcher(const Patcher&) = delete;
    Patcher& operator=(const Patcher&) = delete;

    const QUrl baseUri;
    const TokenSource tokenSource;
    const QString gameFolder;
    QNetworkAccessManager* client() const { return m_client; }
    const std::chrono::milliseconds timeout;
    const int downloadsAtOnce;
    const QString channel;
    const QString platform; // the system this launcher is built for
    const SignatureCheck verify;

    // The checked manifest of the latest release. Fails with PatchException(unavailable,
    // unauthorised, unsigned or corrupt), with FormatError for a body that is not UTF-8 JSON, and with
    // MalformedAnswer for JSON of the wrong shape.
    QCoro::Task<Manifest> latest();

    // What must be done to bring the game folder to `manifest`. Fails with PatchException(unsafePath)
    // or a FileSystemError of reading the index or a file's status.
    QCoro::Task<UpdatePlan> plan(Manifest manifest);

    // Closes the client when the Patcher made it; otherwise does nothing.
    void close();

    // Whether the executable of `manifest` under `folder` is there with the content the manifest
    // gives. Fails with PatchException(unsafePath) as Manifest::executableIn does.
    static QCoro::Task<bool> isExecutableIntact(Manifest manifest, QString folder);

private:
    friend class test::PatcherAccess;

    // Requests of the release root (patcher.cpp).
    QCoro::Task<HttpHeaders> headers();
    QCoro::Task<Json> getJson();
    QCoro::Task<QByteArray> getBytes(QString path, std::optional<PatchFailure> missing = std::nullopt);
    QCoro::Task<HttpResponse> get(QString path);
    static QCoro::Task<Json> decodeInBackground(QByteArray bytes);

    // The installed index (installedindex.cpp).
    QString indexFile() const;
    QString localPath(const QString& path) const;
    QCoro::Task<Json> readIndex();
    QCoro::Task<void> writeIndex(Manifest manifest);
    QCoro::Task<bool> isCurrent(PatchFile file, std::optional<Json> entry);
    static QCoro::Task<QString> hashInBackground(QString path);
    static QCoro::Task<void> saveInBackground(QString path, Json object);

    const QString m_releaseKey;
    std::unique_ptr<QNetworkAccessManager> m_ownClient;
    QNetworkAccessManager* m_client = nullptr;
    const bool m_ownsClient;
};

} // namespace quenholt
