#include "self_update/selfupdater.h"

#include "buildconstants.h"
#include "common/background.h"
#include "common/durablefile.h"
#include "common/failure.h"
#include "common/http.h"
#include "common/json.h"
#include "common/log.h"
#include "common/url.h"
#include "installer/patcher.h"
#include "platform/launcherplatform.h"
#include "self_update/log.h"
#include "signing/releasesignature.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quenholt {

namespace {

const QString unpackFolderName = QStringLiteral("unpacked");
const QString temporaryFolderPrefix = QStringLiteral(".quenholt-update-");
const QString translocationFolder = QStringLiteral("AppTranslocation");

// The extension of a file name: from its last "." on, the dot included; a name whose only "." is
// its first character has none.
QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot);
}

QString joined(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

QCoro::Task<QString> noToken()
{
    co_return QString();
}

void makeFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        throw FileSystemError("Couldn't create the folder " + folder.toStdString());
}

// The names in `folder`, links not followed. Fails with FileSystemError.
QStringList namesIn(const QString& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    QStringList names;
    fs::directory_iterator entry(fs::path(QFile::encodeName(folder).toStdString()), error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error))
        names.append(QFile::decodeName(QByteArray::fromStdString(entry->path().filename().native())));
    if (error)
        throw FileSystemError("Couldn't list " + folder.toStdString() + ": " + error.message());
    return names;
}

bool isFolderNotLink(const QString& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    return fs::symlink_status(fs::path(QFile::encodeName(path).toStdString()), error).type() ==
           fs::file_type::directory;
}

} // namespace

SelfUpdater::SelfUpdater(QString attemptFile, QUrl baseUrl, const QString& app, const QString& workFolder,
                         SelfUpdaterOptions options)
    : m_attemptFile(std::move(attemptFile))
    , m_baseUrl(std::move(baseUrl))
    , m_app(QDir::cleanPath(app))
    , m_workFolder(QDir::cleanPath(workFolder))
    // The bundle is checked with the same key as the manifest that names its archive.
    , m_tools(options.tools ? std::move(options.tools)
                            : ToolRunner::forThisSystem(options.releaseKey.value_or(ReleaseSignature::builtInKey())))
    , m_files(options.files ? std::move(options.files) : std::make_shared<BundleFiles>())
    , m_releaseKey(std::move(options.releaseKey))
    , m_timeout(options.timeout)
    , m_http(makeHttpClient())
{
}

SelfUpdater::~SelfUpdater() = default;

QUrl SelfUpdater::releaseRootOf(const QUrl& serviceBase)
{
    return resolveAddress(serviceBase, launcherReleaseRoot());
}

QString SelfUpdater::besideApp(const QString& name) const
{
    return joined(QFileInfo(m_app).path(), name);
}

QString SelfUpdater::oldApp() const
{
    return besideApp(QLatin1Char('.') + QFileInfo(m_app).fileName() + QLatin1String(".old"));
}

QString SelfUpdater::incomingApp() const
{
    return besideApp(QLatin1Char('.') + QFileInfo(m_app).fileName() + QLatin1String(".new"));
}

QString SelfUpdater::archive() const
{
    return joined(m_workFolder, archiveName);
}

QString SelfUpdater::unpackFolder() const
{
    return joined(m_workFolder, unpackFolderName);
}

QString SelfUpdater::unpackedApp() const
{
    return joined(unpackFolder(), bundleName);
}

void SelfUpdater::close()
{
    m_http.reset(); // aborts what is still running
}

QCoro::Task<LauncherRelease> SelfUpdater::latest()
{
    if (!m_http)
        throw NetworkError("the updater is closed");
    const QUrl address = resolveAddress(m_baseUrl, QStringLiteral("latest.json"));
    const HttpResponse response = co_await httpGet(m_http.get(), address, {}, HttpLimits{.transfer = m_timeout});
    if (response.status != 200)
        throw PatchException(PatchFailure::unavailable);
    const Json pointer = parseJson(response.body);
    co_return LauncherRelease::fromJson(pointer);
}

QCoro::Task<Manifest> SelfUpdater::download(QString version, OnChecking onChecking, OnFile onFile,
                                            OnProgress onProgress)
{
    if (!m_http)
        throw NetworkError("the updater is closed");
    PatcherOptions options;
    options.channel = QStringLiteral("launcher");
    options.downloadsAtOnce = 1;
    options.releaseKey = m_releaseKey;
    options.timeout = m_timeout;
    // The launcher's release files need no account: the token is always empty.
    Patcher patcher(m_baseUrl, m_http.get(), m_workFolder, &noToken, std::move(options));
    Manifest manifest = co_await patcher.latest();
    // The pointer may have moved on since the caller read it: install only what the caller decided.
    if (manifest.version != version)
        throw PatchException(PatchFailure::unsigned_);
    auto planning = patcher.plan(manifest);
    UpdatePlan plan = co_await std::move(planning);
    auto applying = patcher.apply(std::move(plan), std::move(onChecking), std::move(onFile), std::move(onProgress));
    co_await std::move(applying);
    co_return manifest;
}

QCoro::Task<void> SelfUpdater::install(Manifest manifest)
{
    co_await installMac(std::move(manifest));
}

QCoro::Task<void> SelfUpdater::installMac(Manifest manifest)
{
    if (manifest.files.size() != 1 || manifest.files.front().path != archiveName)
        throw PatchException(PatchFailure::unsafePath);
    std::optional<std::string> failure;
    try {
        const QString unpacked = co_await unpackAndCheck(manifest);
        co_await swapIn(unpacked, manifest.version);
    } catch (const FileSystemError& error) {
        logCaught(selfUpdateLog, "installing the launcher", error);
        failure = error.what();
    } catch (const ToolStartError& error) {
        logCaught(selfUpdateLog, "installing the launcher", error);
        failure = error.what();
    }
    if (failure)
        throw SelfUpdateException("Couldn't put the new launcher in place: " + *failure);
}

QCoro::Task<QString> SelfUpdater::unpackAndCheck(Manifest manifest)
{
    const QString folder = unpackFolder();
    co_await m_files->deleteAnything(folder);
    makeFolder(folder);

    const bool unpacked = co_await m_tools->unpack(archive(), folder);
    if (!unpacked)
        throw PatchException(PatchFailure::corrupt);
    // The bundle must be the archive's only top-level entry, and a real folder.
    const QStringList entries = namesIn(folder);
    if (entries != QStringList{bundleName} || !isFolderNotLink(unpackedApp()))
        throw PatchException(PatchFailure::corrupt);

    const QString bundle = unpackedApp();
    const bool signedWell = co_await m_tools->verifySignature(bundle);
    if (!signedWell)
        throw PatchException(PatchFailure::corrupt);
    const QString information = joined(bundle, QStringLiteral("Contents/Info.plist"));
    const std::optional<QString> identifier = co_await plistValue(information, QStringLiteral("CFBundleIdentifier"));
    if (identifier != QString::fromUtf8(build::bundleIdentifier))
        throw PatchException(PatchFailure::corrupt);
    const std::optional<QString> version =
        co_await plistValue(information, QStringLiteral("CFBundleShortVersionString"));
    if (version != manifest.version)
        throw PatchException(PatchFailure::corrupt);
    co_return bundle;
}

QCoro::Task<std::optional<QString>> SelfUpdater::plistValue(QString file, QString key)
{
    const std::optional<QString> value = co_await m_tools->plistValue(std::move(file), std::move(key));
    if (!value)
        co_return std::nullopt;
    co_return std::optional<QString>(value->trimmed());
}

QCoro::Task<void> SelfUpdater::swapIn(QString unpackedBundle, QString version)
{
    const QString incoming = incomingApp();
    co_await m_files->deleteAnything(incoming);
    const bool copied = co_await m_tools->copyBundle(unpackedBundle, incoming);
    // The copy's bytes reach the disk before its name replaces the bundle's: after a power loss the
    // bundle in place is a whole one, old or new. The copy lies beside the bundle, on its volume.
    bool flushed = copied;
    if (copied) {
        try {
            auto flushing = inBackground(&flushFileSystem, QFileInfo(m_app).path());
            co_await std::move(flushing);
        } catch (const FileSystemError& caught) {
            logCaught(selfUpdateLog, "flushing the new launcher", caught);
            flushed = false;
        }
    }
    if (!flushed) {
        co_await deleteQuietly(incoming);
        throw SelfUpdateException("Couldn't copy the new launcher beside the installed one");
    }

    // From here on the attempt counts as made.
    makeFolder(QFileInfo(m_attemptFile).path());
    auto marking = inBackground(&replaceFileDurably, m_attemptFile, version.toUtf8());
    co_await std::move(marking);

    const QString oldPlace = co_await freeOldPlace();
    // Where the file system can swap two names in one step, the copy takes the bundle's name that way:
    // a launcher killed at any moment then leaves a whole bundle at its path, the old or the new. Moved
    // aside and then replaced, the bundle's path would be empty in between, and nothing could start.
    const bool swapped = co_await m_files->exchange(incoming, m_app);
    if (swapped) {
        try {
            co_await m_files->rename(incoming, oldPlace); // the old bundle, now at the copy's place
        } catch (const FileSystemError& caught) {
            logCaught(selfUpdateLog, "removing the old launcher's copy", caught);
            // It stays at the copy's place, which the next cleanUp clears as well.
        }
    }
    std::optional<FileSystemError> moveAside;
    try {
        if (!swapped)
            co_await m_files->rename(m_app, oldPlace);
    } catch (const FileSystemError& error) {
        moveAside = error;
    }
    if (moveAside) {
        co_await deleteQuietly(incoming);
        forgetAttempt();
        throw *moveAside;
    }

    std::optional<FileSystemError> moveIn;
    try {
        if (!swapped)
            co_await m_files->rename(incoming, m_app);
    } catch (const FileSystemError& error) {
        moveIn = error;
    }
    if (moveIn) {
        // When this fails too, its failure is the one reported and the marker stays.
        co_await m_files->rename(oldPlace, m_app);
        co_await deleteQuietly(incoming);
        forgetAttempt();
        throw *moveIn;
    }
    // The swapped names reach the disk. The swap is done either way: a failure here is not one of it.
    try {
        auto flushing = inBackground(&flushFolder, QFileInfo(m_app).path());
        co_await std::move(flushing);
    } catch (const FileSystemError& caught) {
        logCaught(selfUpdateLog, "setting the old launcher aside", caught);
    }
    // The old bundle stays at its place until the next cleanUp.
}

QCoro::Task<QString> SelfUpdater::freeOldPlace()
{
    const bool freed = co_await deleteQuietly(oldApp());
    if (freed)
        co_return oldApp();
    co_return oldApp() + QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch());
}

QCoro::Task<bool> SelfUpdater::deleteQuietly(QString path)
{
    bool deleted = true;
    try {
        co_await m_files->deleteAnything(std::move(path));
    } catch (const FileSystemError& caught) {
        logCaught(selfUpdateLog, "deleting a file", caught);
        deleted = false;
    }
    co_return deleted;
}

void SelfUpdater::forgetAttempt()
{
    if (QFileInfo::exists(m_attemptFile))
        QFile::remove(m_attemptFile); // a failure is ignored
}

QCoro::Task<void> SelfUpdater::restart()
{
    m_tools->openBundle(m_app);
    co_return;
}

QCoro::Task<bool> SelfUpdater::canReplace()
{
    // macOS runs a quarantined bundle from a read-only, translocated copy.
    if (m_app.split(QLatin1Char('/')).contains(translocationFolder))
        co_return false;
    if (extensionOf(QFileInfo(m_app).fileName()) != QLatin1String(".app"))
        co_return false; // not running from a bundle
    bool writable = true;
    try {
        const QString probe = co_await m_files->makeTemporaryFolder(QFileInfo(m_app).path(), temporaryFolderPrefix);
        co_await m_files->deleteAnything(probe);
    } catch (const FileSystemError& caught) {
        logCaught(selfUpdateLog, "checking that the launcher can be replaced", caught);
        writable = false;
    }
    co_return writable;
}

QCoro::Task<bool> SelfUpdater::hasTried(QString version)
{
    if (!QFileInfo::exists(m_attemptFile))
        co_return false;
    QFile marker(m_attemptFile);
    if (!marker.open(QIODevice::ReadOnly))
        throw FileSystemError("Couldn't read " + m_attemptFile.toStdString());
    const QByteArray bytes = marker.readAll();
    if (marker.error() != QFileDevice::NoError)
        throw FileSystemError("Couldn't read " + m_attemptFile.toStdString());
    co_return QString::fromUtf8(bytes).trimmed() == version;
}

QCoro::Task<void> SelfUpdater::cleanUp()
{
    // The release archive last installed stays, with the installed index that vouches for it: the
    // next update can then be a patch against it instead of the whole archive. Everything else of
    // the work folder goes (and all of it when it is a link, or the two are not plain files).
    const QString index = joined(m_workFolder, QStringLiteral(".installed.json"));
    const auto isPlainFile = [](const QString& path) {
        const QFileInfo info(path);
        return info.isFile() && !info.isSymLink();
    };
    const bool keepArchive = QFileInfo(m_workFolder).isDir() && !QFileInfo(m_workFolder).isSymLink() &&
                             isPlainFile(archive()) && isPlainFile(index);
    if (keepArchive) {
        QStringList names;
        try {
            names = namesIn(m_workFolder);
        } catch (const FileSystemError& caught) {
            logCaught(selfUpdateLog, "cleaning up after an update", caught);
        }
        for (const QString& name : names) {
            if (name != archiveName && name != QStringLiteral(".installed.json"))
                co_await deleteQuietly(joined(m_workFolder, name));
        }
    } else if (QFileInfo::exists(m_workFolder) || QFileInfo(m_workFolder).isSymLink()) {
        co_await deleteQuietly(m_workFolder);
    }
    if (!QFileInfo::exists(m_app))
        co_return;
    const QString folder = QFileInfo(m_app).path();
    const QString oldName = QFileInfo(oldApp()).fileName();
    const QStringList names = namesIn(folder);
    for (const QString& name : names) {
        if (name == oldName || name.startsWith(oldName + QLatin1Char('-')))
            co_await deleteQuietly(joined(folder, name));
    }
    co_await deleteQuietly(incomingApp());
}

} // namespace quenholt
