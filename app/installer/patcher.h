#pragma once

// The game installer: installs and updates the files of one published release in one folder. The
// game update makes one for every update; the self-updater makes one to fetch a launcher bundle.

#include "common/failure.h"
#include "common/http.h"
#include "common/json.h"
#include "installer/filestatus.h"
#include "installer/manifest.h"
#include "installer/patchfailure.h"
#include "installer/turnqueue.h"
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

// The release pointer of the release root is not there (404): nothing is published there yet. It is an
// `unavailable` failure to every caller that does not ask for this case.
class ReleaseNotPublished : public PatchException {
public:
    ReleaseNotPublished()
        : PatchException(PatchFailure::unavailable)
    {
    }
};

// The release signature check: whether `signature` signs exactly `data` under `key`.
using SignatureCheck = std::function<bool(const QByteArray& data, const QString& signature, const QString& key)>;

// The named, optional parts of a Patcher's construction.
struct PatcherOptions {
    QString channel = QStringLiteral("game"); // the channel manifests must name
    int downloadsAtOnce = 1;
    std::chrono::milliseconds timeout = defaultTransferLimit; // for each request's response and each gap in its body
    SignatureCheck verify{};                                  // none: the launcher's release signature check
    std::optional<QString> releaseKey{};                      // none: the release key built into the launcher
    // Whether the encodings a manifest lists beside the delta are used; without them the launcher
    // installs as one that knows only whole files and deltas.
    bool useEncodings = true;
};

class BlobFetcher;
class DeltaSpool;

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
    const bool useEncodings;

    // The checked manifest of the latest release. Fails with PatchException(unavailable,
    // unauthorised, unsigned or corrupt; ReleaseNotPublished when the release pointer answers 404), with FormatError
    // for a body that is not UTF-8 JSON, and with MalformedAnswer for JSON of the wrong shape.
    QCoro::Task<Manifest> latest();

    // What must be done to bring the game folder to `manifest`. Fails with PatchException(unsafePath)
    // or a FileSystemError of reading the index or a file's status.
    QCoro::Task<UpdatePlan> plan(Manifest manifest);

    // Callbacks of apply(), all called on the caller's thread.
    using CheckingFn = std::function<void()>;                      // a file's bytes are in; its check begins
    using FileFn = std::function<void(int number, int fileCount)>; // a file's fetch starts
    using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>; // bytes received of all
    using CountFn = std::function<void(std::int64_t received)>; // bytes of one file in the current attempt

    // Carries out `plan`: fetches every file that needs work (from its delta where the plan allows,
    // whole otherwise, never overwriting a delta's source before the delta has read it), deletes the
    // files the release no longer has, and writes the installed index last. Fails with the first
    // failure of any fetch, after the fetches running then have ended; the index is then left alone.
    QCoro::Task<void> apply(UpdatePlan plan, CheckingFn onChecking, FileFn onFile, ProgressFn onProgress);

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
    // What the file's status and its index entry (may be null) tell without reading the file: that
    // it is not the manifest's, that the index vouches for it, or that only its hash can tell.
    enum class QuickCheck { changed, current, hash };
    static QuickCheck quickCheck(const PatchFile& file, const Json* entry, const FileStatus& status);
    static QCoro::Task<QString> hashInBackground(QString path);
    static QCoro::Task<void> saveInBackground(QString path, Json object);

    // Downloads (downloads.cpp).
    // GET of `path` under the release root, its body handed to `handlers` as it streams, with the
    // time limits of downloads. The status; nothing when the request did not get through.
    QCoro::Task<std::optional<int>> getStreamed(QString path, StreamHandlers handlers);
    QCoro::Task<void> download(PatchFile file, CountFn count, CheckingFn onChecking);
    // Attempt `attempt` of `attempts` at a whole file; a failed one is logged with what arrived.
    QCoro::Task<void> downloadOnce(PatchFile file, CountFn count, CheckingFn onChecking, int attempt, int attempts);
    // GET of `path`, whose body must be exactly `size` bytes, each piece handed to `onPiece` as it
    // arrives (false stops the transfer). Whether all of it came; when not, the log says so, naming the
    // blob as `what` (what it is for, e.g. "delta of bin/game").
    using PieceFn = std::function<bool(QByteArrayView piece)>;
    QCoro::Task<bool> getLimited(QString path, std::int64_t size, CountFn count, PieceFn onPiece,
                                 QString what = QString());
    static QCoro::Task<void> markExecutable(PatchFile file, QString target);
    using FetchFn = std::function<QCoro::Task<void>(PatchFile file)>;
    static QCoro::Task<void> fetchAll(std::vector<PatchFile> items, FetchFn fetch, int workers);
    // Runs `task` once every task given earlier to this Patcher has ended, well or not.
    QCoro::Task<bool> oneAtATime(std::function<QCoro::Task<bool>()> task);

    // Deltas (applyupdate.cpp).
    QCoro::Task<bool> patch(PatchFile file, QString source, CountFn count, CheckingFn onChecking);
    // Builds `file` from the blob of `way` (a delta or an encoding): whether it is now in place. A way
    // that can't be used answers false (the caller tries the next); only unauthorised and a full disk
    // end the update.
    QCoro::Task<bool> fetchWay(PatchFile file, FileWay way, CountFn count, CheckingFn onChecking);
    static QCoro::Task<bool> applyInBackground(QString source, std::shared_ptr<DeltaSpool> delta, QString deltaSha256,
                                               QString target, std::int64_t size, QString sha256);
    struct ApplyRun;
    QCoro::Task<void> fetchOne(std::shared_ptr<ApplyRun> run, PatchFile file);
    // After every file is in: the stale files deleted, the folders flushed, the index written.
    QCoro::Task<void> finishApply(UpdatePlan plan);

    const QString m_releaseKey;
    std::unique_ptr<QNetworkAccessManager> m_ownClient;
    QNetworkAccessManager* m_client = nullptr;
    const bool m_ownsClient;
    std::shared_ptr<TurnQueue> m_turns;     // the queue of oneAtATime
    std::unique_ptr<BlobFetcher> m_fetcher; // whole-file downloads
};

} // namespace quenholt
