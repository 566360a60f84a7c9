#pragma once

// Replaces the running launcher's bundle with a newly published one and starts the new copy. The
// launcher's releases are published like the game's (a release pointer, a signed manifest, release
// files) under their own release root; a release is one file, a zip archive of the bundle.

#include "common/failure.h"
#include "common/http.h"
#include "installer/manifest.h"
#include "self_update/bundlefiles.h"
#include "self_update/launcherversion.h"
#include "self_update/toolrunner.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quenholt {

// The new launcher bundle could not be put in place.
class SelfUpdateException : public Failure {
public:
    using Failure::Failure;
};

// The parts of a SelfUpdater that a test replaces; none means the real one.
struct SelfUpdaterOptions {
    std::shared_ptr<ToolRunner> tools;  // the runner of this system
    std::shared_ptr<BundleFiles> files; // the real file system
    // The release-signing key built into the launcher. It checks the release manifests and, with the
    // runner of this system, the downloaded bundle's code signature.
    std::optional<QString> releaseKey;
    // Limit on the wait for each answer of the release root and for each gap in its body.
    std::chrono::milliseconds timeout = defaultTransferLimit;
};

class SelfUpdater {
public:
    // The archive a launcher release consists of, and the bundle it must hold as its only top-level
    // entry (whatever the installed bundle's own folder is called).
    static inline const QString archiveName = QStringLiteral("Quenholt Launcher.zip");
    static inline const QString bundleName = QStringLiteral("Quenholt Launcher.app");

    // The callbacks of the installer's apply step, passed on unchanged by download().
    using OnChecking = std::function<void()>;
    using OnFile = std::function<void(int number, int count)>;
    using OnProgress = std::function<void(std::int64_t done, std::int64_t total)>;

    // `attemptFile`: "launcher_update.txt" in the launcher's home; `baseUrl`: the launcher's release
    // root (see releaseRootOf); `app`: the installed bundle; `workFolder`: "LauncherUpdate" in the
    // launcher's home. Makes its own HTTP client.
    SelfUpdater(QString attemptFile, QUrl baseUrl, const QString& app, const QString& workFolder,
                SelfUpdaterOptions options = {});
    ~SelfUpdater();
    SelfUpdater(const SelfUpdater&) = delete;
    SelfUpdater& operator=(const SelfUpdater&) = delete;

    // The launcher's release root under the service base address: launcherReleaseRoot() resolved
    // against it.
    static QUrl releaseRootOf(const QUrl& serviceBase);

    // The release pointer "latest.json", fetched without authorisation. A status other than 200 fails
    // with PatchException(unavailable); a body that is not JSON with FormatError; JSON of the wrong
    // shape with MalformedAnswer; a request that does not get through with NetworkError.
    QCoro::Task<LauncherRelease> latest();

    // Downloads and verifies the launcher release `version` into the work folder; its manifest.
    QCoro::Task<Manifest> download(QString version, OnChecking onChecking, OnFile onFile, OnProgress onProgress);

    // Unpacks, checks and swaps in the downloaded bundle. A manifest that is not exactly the one file
    // archiveName fails with PatchException(unsafePath) before anything is touched; an archive or
    // bundle that does not pass the checks with PatchException(corrupt), the running bundle untouched;
    // a file-system failure or a tool that cannot be started with SelfUpdateException.
    QCoro::Task<void> install(Manifest manifest);

    // Starts the bundle at `app` as a new, detached process; the caller ends the running launcher
    // right after. Fails with ToolStartError.
    QCoro::Task<void> restart();

    // Whether the running bundle can be replaced at all: not translocated, a ".app" folder, in a
    // folder where a new folder can be made.
    QCoro::Task<bool> canReplace();

    // Whether the attempt marker names `version` (surrounding white space ignored). A failure to read
    // it fails with FileSystemError.
    QCoro::Task<bool> hasTried(QString version);

    // Removes what earlier updates left: the work folder (but the release archive last installed
    // there and its installed index, which the next update may patch), the old bundles beside the
    // installed one and a copy that was never moved in. A failure to list the bundle's folder fails with
    // FileSystemError; other failures are ignored.
    QCoro::Task<void> cleanUp();

    // Closes the HTTP client; requests afterwards fail with NetworkError.
    void close();

    // The places the updater works with.
    const QString& app() const { return m_app; }
    QString oldApp() const;      // "." + the bundle's folder name + ".old", beside it
    QString incomingApp() const; // "." + the bundle's folder name + ".new", beside it
    QString archive() const;     // the work folder / archiveName
    QString unpackFolder() const;
    QString unpackedApp() const;

private:
    // The install of a bundle (the layout and tools are those of macOS; on Linux the tool runner
    // stands in for them).
    QCoro::Task<void> installMac(Manifest manifest);
    QCoro::Task<QString> unpackAndCheck(Manifest manifest);
    QCoro::Task<std::optional<QString>> plistValue(QString file, QString key);
    QCoro::Task<void> swapIn(QString unpackedBundle, QString version);
    QCoro::Task<QString> freeOldPlace();
    QCoro::Task<bool> deleteQuietly(QString path);
    void forgetAttempt();
    QString besideApp(const QString& name) const;

    const QString m_attemptFile;
    const QUrl m_baseUrl;
    const QString m_app;
    const QString m_workFolder;
    const std::shared_ptr<ToolRunner> m_tools;
    const std::shared_ptr<BundleFiles> m_files;
    const std::optional<QString> m_releaseKey;
    const std::chrono::milliseconds m_timeout;
    std::unique_ptr<QNetworkAccessManager> m_http;
};

} // namespace quenholt
