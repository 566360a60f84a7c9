#include "publish/release.h"

#include "common/failure.h"
#include "common/json.h"
#include "publish/blobstore.h"
#include "publish/publisherror.h"
#include "publish/signingkey.h"
#include "self_update/releasesignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace quenholt::publish {

namespace {

// The launcher keeps its installed index under this name in the game folder; a release file of that
// name would be overwritten by it.
const QString installedIndexName = QStringLiteral(".installed.json");

std::string text(const QString& value)
{
    return value.toStdString();
}

// A value for a message, quoted and with control characters escaped.
std::string quoted(const QString& value)
{
    return toJsonBytes(Json(value.toStdString())).toStdString();
}

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

void collect(const QByteArray& folder, const QString& prefix, std::vector<SourceFile>& out)
{
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.constData()));
    if (!dir)
        throw FileSystemError("cannot read the folder " + folder.toStdString() + ": " + std::strerror(errno));
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                throw FileSystemError("cannot read the folder " + folder.toStdString() + ": " + std::strerror(errno));
            return;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QString decoded = QString::fromUtf8(name);
        const QString relative = prefix.isEmpty() ? decoded : prefix + u'/' + decoded;
        if (decoded.toUtf8() != name)
            throw PublishError("the name of " + quoted(relative) + " is not UTF-8 text");
        const QByteArray native = folder + '/' + name;
        struct stat status {};
        if (::lstat(native.constData(), &status) != 0)
            throw FileSystemError("cannot read the status of " + native.toStdString() + ": " + std::strerror(errno));
        if (S_ISLNK(status.st_mode))
            throw PublishError(quoted(relative) + " is a symbolic link; a release holds regular files only");
        if (S_ISDIR(status.st_mode)) {
            collect(native, relative, out);
        } else if (S_ISREG(status.st_mode)) {
            out.push_back(SourceFile{relative, QFile::decodeName(native), qint64(status.st_size), QString(),
                                     (status.st_mode & S_IXUSR) != 0});
        } else {
            throw PublishError(quoted(relative) + " is not a regular file (a device, pipe or socket)");
        }
    }
}

// Where `path` is, with every link of the part that exists resolved: the folder to publish and the
// release root are compared this way, so that a root inside the folder is caught however it is named.
QString resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    while (!QFileInfo::exists(existing) && existing != QStringLiteral("/")) {
        missing.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    for (const QString& part : missing)
        resolved += u'/' + part;
    return QDir::cleanPath(resolved);
}

bool isSameOrInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder == QStringLiteral("/") ? folder : folder + u'/');
}

// One member of "files". The members keep the manifest's order: "path", "size", "sha256", then
// "delta" (an object, for a file that has a binary delta against the previous release), then
// "executable".
Json fileEntry(const SourceFile& file)
{
    Json entry = Json::object();
    entry["path"] = file.path.toStdString();
    entry["size"] = std::int64_t(file.size);
    entry["sha256"] = file.sha256.toStdString();
    // A delta, when this release has one for the file, goes here: {"from", "sha256", "size"}.
    entry["executable"] = file.executable;
    return entry;
}

std::optional<QByteArray> readIfPresent(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError("cannot read " + text(path) + ": " + text(file.errorString()));
    return file.readAll();
}

// The version latest.json names, when it holds one.
std::optional<QString> latestVersionIn(const QString& root)
{
    const auto bytes = readIfPresent(root + QStringLiteral("/latest.json"));
    if (!bytes)
        return std::nullopt;
    try {
        const auto version = stringIfPresent(parseJson(*bytes), "version");
        if (version)
            return toQString(*version);
    } catch (const FormatError&) {
    }
    return std::nullopt;
}

// Reports the bytes of one step as they are read.
class StepProgress {
public:
    StepProgress(const ProgressFn& report, QString step, qint64 total)
        : m_report(report)
        , m_progress{std::move(step), 0, total}
    {
        if (m_report)
            m_report(m_progress);
    }
    ByteCounter counter()
    {
        if (!m_report)
            return {};
        return [this](qint64 bytes) {
            m_progress.done += bytes;
            m_report(m_progress);
        };
    }

private:
    const ProgressFn& m_report;
    Progress m_progress;
};

void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        throw FileSystemError("cannot make the folder " + text(path));
}

} // namespace

std::vector<SourceFile> listReleaseFiles(const QString& folder)
{
    std::vector<SourceFile> files;
    collect(QFile::encodeName(folder), QString(), files);
    std::stable_sort(files.begin(), files.end(),
                     [](const SourceFile& a, const SourceFile& b) { return a.path.toUtf8() < b.path.toUtf8(); });
    return files;
}

bool isPublishableVersion(const QString& version)
{
    if (version.isEmpty() || version.contains(QStringLiteral("..")))
        return false;
    return std::none_of(version.begin(), version.end(), [](QChar c) {
        return c == u'/' || c == u'\\' || c == u'?' || c == u'#' || c == u'%' || c.category() == QChar::Other_Control;
    });
}

QByteArray manifestBytes(const QString& version, const QString& channel, const QString& platform,
                         const QString& executable, const std::vector<SourceFile>& files)
{
    Json manifest = Json::object();
    manifest["version"] = version.toStdString();
    manifest["channel"] = channel.toStdString();
    manifest["platform"] = platform.toStdString();
    manifest["executable"] = executable.toStdString();
    Json entries = Json::array();
    for (const SourceFile& file : files)
        entries.push_back(fileEntry(file));
    manifest["files"] = std::move(entries);
    return toJsonBytes(manifest);
}

ReleaseSummary publishRelease(const ReleaseOptions& options, const ProgressFn& progress)
{
    if (!isPublishableVersion(options.version))
        throw PublishError("the version " + quoted(options.version) +
                           " can't name a release: it must not be empty nor hold \"/\", \"\\\", \"..\", \"?\", \"#\", "
                           "\"%\" or control characters");
    if (options.channel.isEmpty() || options.platform.isEmpty())
        throw PublishError("the channel and the platform must not be empty");
    if (!QFileInfo(options.from).isDir())
        throw PublishError(text(options.from) + " is not a folder");
    const QString from = resolvedPath(options.from);
    const QString root = resolvedPath(options.to);
    if (isSameOrInside(root, from))
        throw PublishError("the release root " + text(options.to) + " lies inside the folder being published");
    const SigningKey key = SigningKey::load(options.keyFile);
    const QString publicKey = key.publicKeyText();

    std::vector<SourceFile> files = listReleaseFiles(options.from);
    if (std::none_of(files.begin(), files.end(), [&](const SourceFile& f) { return f.path == options.executable; }))
        throw PublishError("the executable " + quoted(options.executable) + " is not one of the files of " +
                           text(options.from) + " (give its path inside that folder, \"/\"-separated)");
    if (std::any_of(files.begin(), files.end(), [](const SourceFile& f) { return f.path == installedIndexName; }))
        throw PublishError("the folder holds \".installed.json\", the name of the launcher's own installed index");

    ReleaseSummary summary;
    summary.files = int(files.size());
    for (const SourceFile& file : files)
        summary.bytes += file.size;
    {
        StepProgress hashing(progress, QStringLiteral("hashing"), summary.bytes);
        const ByteCounter counted = hashing.counter();
        for (SourceFile& file : files) {
            const FileDigest digest = digestOfFile(file.absolutePath, counted);
            if (digest.size != file.size)
                throw PublishError(quoted(file.path) + " changed while it was being read");
            file.sha256 = digest.sha256;
        }
    }
    const QByteArray manifest =
        manifestBytes(options.version, options.channel, options.platform, options.executable, files);

    const QString manifestPath = root + QStringLiteral("/manifests/") + options.version + QStringLiteral(".json");
    const QString signaturePath = manifestPath + QStringLiteral(".sig");
    const auto published = readIfPresent(manifestPath);
    if (published && *published != manifest)
        throw PublishError("version " + quoted(options.version) +
                           " is already published with different content; publish the new content under a new version");
    std::optional<QByteArray> newSignature;
    const auto publishedSignature = published ? readIfPresent(signaturePath) : std::nullopt;
    if (publishedSignature) {
        if (!ReleaseSignature::verify(manifest, QString::fromUtf8(*publishedSignature), publicKey))
            throw PublishError("the published signature of version " + quoted(options.version) +
                               " does not verify with the key in " + text(options.keyFile));
    } else {
        const QString signature = key.sign(manifest);
        // The launcher's own check, against the key's public half: a signature it would refuse is never published.
        if (!ReleaseSignature::verify(manifest, signature, publicKey))
            throw PublishError("the new signature does not verify; nothing was published");
        newSignature = signature.toLatin1();
    }

    makeFolder(root + QStringLiteral("/blobs"));
    makeFolder(root + QStringLiteral("/manifests"));
    {
        StepProgress storing(progress, QStringLiteral("storing"), summary.bytes);
        const ByteCounter counted = storing.counter();
        std::set<QString> done;
        for (const SourceFile& file : files) {
            if (!done.insert(file.sha256).second) {
                if (counted)
                    counted(file.size);
                continue;
            }
            const QString target = blobPath(root, file.sha256);
            switch (blobState(target, file.size, file.sha256, counted)) {
            case BlobState::intact:
                ++summary.blobsPresent;
                break;
            case BlobState::missing:
                writeBlob(file.absolutePath, target, {file.size, file.sha256}, counted);
                ++summary.blobsWritten;
                break;
            case BlobState::wrongSize:
            case BlobState::wrongHash:
                writeBlob(file.absolutePath, target, {file.size, file.sha256}, counted);
                ++summary.blobsRepaired;
                break;
            case BlobState::notAFile:
                throw PublishError("blobs/" + text(file.sha256) +
                                   " exists in the release root but is not a regular file");
            }
        }
    }

    if (!published)
        writeFileAtomically(manifestPath, manifest);
    if (newSignature)
        writeFileAtomically(signaturePath, *newSignature);
    // The pointer moves only when this run published the version (or there is none yet): repairing the
    // blobs of an older version must not make it the latest again.
    const auto latest = latestVersionIn(root);
    const bool publishedNow = !published || newSignature;
    if (publishedNow || !latest) {
        Json pointer = Json::object();
        pointer["version"] = options.version.toStdString();
        writeFileAtomically(root + QStringLiteral("/latest.json"), toJsonBytes(pointer));
        summary.latestVersion = options.version;
    } else {
        summary.latestVersion = *latest;
    }
    summary.unchanged = !publishedNow && latest && summary.blobsWritten == 0 && summary.blobsRepaired == 0;
    return summary;
}

} // namespace quenholt::publish
