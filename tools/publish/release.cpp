#include "publish/release.h"
#include "publish/publishtext.h"

#include "common/failure.h"
#include "common/json.h"
#include "installer/patchfailure.h"
#include "publish/blobstore.h"
#include "publish/publisherror.h"
#include "publish/releasedeltas.h"
#include "publish/signingkey.h"
#include "signing/releasesignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace quenholt::publish {

namespace {

// The launcher keeps its installed index under this name in the game folder; a release file of that
// name would be overwritten by it.
const QString installedIndexName = QStringLiteral(".installed.json");

void collect(const QByteArray& folder, const QString& prefix, std::vector<SourceFile>& out)
{
    for (const QByteArray& name : folderEntries(folder)) {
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
                                     (status.st_mode & S_IXUSR) != 0, std::nullopt});
        } else {
            throw PublishError(quoted(relative) + " is not a regular file (a device, pipe or socket)");
        }
    }
}

// One member of "files". The members keep the manifest's order: "path", "size", "sha256", then
// "delta" (an object, for a file that has a binary delta against the previous release), then
// "encodings" (an array, for a file that has other ways to get it), then "executable".
Json fileEntry(const SourceFile& file)
{
    Json entry = Json::object();
    entry["path"] = file.path.toStdString();
    entry["size"] = std::int64_t(file.size);
    entry["sha256"] = file.sha256.toStdString();
    if (file.delta) {
        Json delta = Json::object();
        delta["from"] = file.delta->from.toStdString();
        delta["sha256"] = file.delta->sha256.toStdString();
        delta["size"] = std::int64_t(file.delta->size);
        entry["delta"] = std::move(delta);
    }
    if (!file.encodings.empty()) {
        Json encodings = Json::array();
        for (const PatchEncoding& encoding : file.encodings) {
            Json element = Json::object();
            element["kind"] = PatchEncoding::nameOf(encoding.kind).toStdString();
            if (encoding.isPatch())
                element["from"] = encoding.from.toStdString();
            element["sha256"] = encoding.sha256.toStdString();
            element["size"] = std::int64_t(encoding.size);
            encodings.push_back(std::move(element));
        }
        entry[std::string(encodingsKey)] = std::move(encodings);
    }
    entry["executable"] = file.executable;
    return entry;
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

// The manifest `bytes` with the "delta" and "encodings" members of every file taken out: for a
// manifest this program wrote, what manifestBytes gives for the same files without them. Nothing when
// the bytes are not such a manifest.
std::optional<QByteArray> withoutDeltas(const QByteArray& bytes)
{
    try {
        Json manifest = parseJson(bytes);
        if (!manifest.is_object())
            return std::nullopt;
        const auto files = manifest.find("files");
        if (files == manifest.end() || !files->is_array())
            return std::nullopt;
        for (Json& file : *files)
            if (file.is_object()) {
                file.erase("delta");
                file.erase(std::string(encodingsKey));
            }
        return toJsonBytes(manifest);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

// A delta or encoding a manifest names, with the path of the file it is for (for messages).
struct NamedDelta {
    PatchDelta delta; // for an encoding: its SHA-256 and size, and "from" of a patch
    QString path;
    bool isEncoding = false;
};

template <typename File> void addBlobsOf(const File& file, std::vector<NamedDelta>& deltas)
{
    if (file.delta)
        deltas.push_back({*file.delta, file.path});
    for (const PatchEncoding& encoding : file.encodings)
        deltas.push_back({PatchDelta{encoding.from, encoding.sha256, encoding.size}, file.path, true});
}

std::vector<NamedDelta> deltasOf(const std::vector<SourceFile>& files)
{
    std::vector<NamedDelta> deltas;
    for (const SourceFile& file : files)
        addBlobsOf(file, deltas);
    return deltas;
}

// The deltas of a published manifest that this program signed.
std::vector<NamedDelta> deltasOf(const QByteArray& manifestBytes, const std::string& name)
{
    Manifest manifest;
    try {
        manifest = Manifest::fromJson(requireObject(parseJson(manifestBytes), "the manifest"));
    } catch (const PatchException& e) {
        throw PublishError("the published " + name + " is not a manifest the launcher reads (" + toText(e.failure) +
                           ")");
    } catch (const Failure& e) {
        throw PublishError("the published " + name + " is not a manifest the launcher reads (" + e.what() + ")");
    }
    std::vector<NamedDelta> deltas;
    for (const PatchFile& file : manifest.files)
        addBlobsOf(file, deltas);
    return deltas;
}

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
    // Read and checked first: a previous release that can't be used is refused before any work.
    std::optional<PreviousRelease> previous;
    if (!options.previous.isEmpty())
        previous = readPreviousRelease(options.previous, publicKey, options.channel, options.platform);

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
    const QString manifestPath = root + QStringLiteral("/manifests/") + options.version + QStringLiteral(".json");
    const QString signaturePath = manifestPath + QStringLiteral(".sig");
    const std::string manifestName = "manifests/" + text(options.version) + ".json";
    const auto published = readIfPresent(manifestPath);
    // The same content is the same files: checked before any delta is made, deltas aside.
    if (published && withoutDeltas(*published) !=
                         manifestBytes(options.version, options.channel, options.platform, options.executable, files))
        throw PublishError("version " + quoted(options.version) +
                           " is already published with different content; publish the new content under a new version");
    const auto publishedSignature = published ? readIfPresent(signaturePath) : std::nullopt;

    // Deltas wait in a scratch folder outside the release root until every check has passed.
    std::optional<QTemporaryDir> scratch;
    MadeDeltas made;
    auto makeAllDeltas = [&] {
        if (!previous && !options.encodings)
            return;
        scratch.emplace();
        if (!scratch->isValid())
            throw FileSystemError("cannot make a scratch folder for the deltas: " + text(scratch->errorString()));
        DeltaOptions deltaOptions;
        deltaOptions.encodings = options.encodings;
        deltaOptions.report = &summary.choices;
        made = makeDeltas(files, previous ? &*previous : nullptr, scratch->path(), progress, deltaOptions);
    };

    QByteArray manifest; // what manifests/<version>.json holds once this run is done
    std::vector<NamedDelta> deltas;
    std::set<QString> deltasIntact; // delta blobs already checked and found intact
    bool writeManifest = false;
    std::optional<QByteArray> newSignature;
    if (publishedSignature) {
        // A signed version stands as it is, with the deltas it was published with.
        manifest = *published;
        if (!ReleaseSignature::verify(manifest, QString::fromUtf8(*publishedSignature), publicKey))
            throw PublishError("the published signature of version " + quoted(options.version) +
                               " does not verify with the key in " + text(options.keyFile));
        deltas = deltasOf(manifest, manifestName);
        std::vector<const NamedDelta*> damaged;
        for (const NamedDelta& named : deltas) {
            const PatchDelta& delta = named.delta;
            if (deltasIntact.count(delta.sha256))
                continue;
            switch (blobState(blobPath(root, delta.sha256), delta.size, delta.sha256)) {
            case BlobState::intact:
                deltasIntact.insert(delta.sha256);
                break;
            case BlobState::notAFile:
                throw PublishError("blobs/" + text(delta.sha256) +
                                   " exists in the release root but is not a regular file");
            default:
                damaged.push_back(&named);
            }
        }
        // Only this run's own deltas can put a damaged one right: the generator makes the same delta
        // from the same two files.
        if (!damaged.empty())
            makeAllDeltas();
        for (const NamedDelta* named : damaged)
            if (!made.count(named->delta.sha256))
                throw PublishError("blobs/" + text(named->delta.sha256) + ", " +
                                   (named->isEncoding ? "an encoding" : "the delta") + " of " + quoted(named->path) +
                                   " in the published version " + quoted(options.version) +
                                   ", is missing or damaged, and this run did not make that delta again (run it with "
                                   "--previous naming the release root the version was published against); nothing "
                                   "was published");
    } else {
        makeAllDeltas();
        manifest = manifestBytes(options.version, options.channel, options.platform, options.executable, files);
        deltas = deltasOf(files);
        // A manifest without a signature was left by an interrupted run and was never in use: when its
        // deltas are other than this run's (made against another release), it is replaced.
        writeManifest = !published || *published != manifest;
        const QString signature = key.sign(manifest);
        // The launcher's own check, against the key's public half: a signature it would refuse is never published.
        if (!ReleaseSignature::verify(manifest, signature, publicKey))
            throw PublishError("the new signature does not verify; nothing was published");
        newSignature = signature.toLatin1();
    }
    for (const NamedDelta& named : deltas) {
        ++(named.isEncoding ? summary.encodings : summary.deltas);
        (named.isEncoding ? summary.encodingBytes : summary.deltaBytes) += named.delta.size;
    }

    makeFolder(root + QStringLiteral("/blobs"));
    makeFolder(root + QStringLiteral("/manifests"));
    {
        StepProgress storing(progress, QStringLiteral("storing"),
                             summary.bytes + summary.deltaBytes + summary.encodingBytes);
        const ByteCounter counted = storing.counter();
        std::set<QString> done;
        // Stores one blob from `source` unless it is there and intact.
        auto store = [&](const QString& sha256, qint64 size, const QString& source, bool knownIntact) {
            const bool first = done.insert(sha256).second;
            if (!first || knownIntact) {
                if (first)
                    ++summary.blobsPresent;
                if (counted)
                    counted(size);
                return;
            }
            const QString target = blobPath(root, sha256);
            switch (blobState(target, size, sha256, counted)) {
            case BlobState::intact:
                ++summary.blobsPresent;
                break;
            case BlobState::missing:
                writeBlob(source, target, {size, sha256}, counted);
                ++summary.blobsWritten;
                break;
            case BlobState::wrongSize:
            case BlobState::wrongHash:
                writeBlob(source, target, {size, sha256}, counted);
                ++summary.blobsRepaired;
                break;
            case BlobState::notAFile:
                throw PublishError("blobs/" + text(sha256) + " exists in the release root but is not a regular file");
            }
        };
        for (const SourceFile& file : files)
            store(file.sha256, file.size, file.absolutePath, false);
        for (const NamedDelta& named : deltas) {
            const auto source = made.find(named.delta.sha256);
            store(named.delta.sha256, named.delta.size, source == made.end() ? QString() : source->second,
                  deltasIntact.count(named.delta.sha256) != 0);
        }
    }

    if (writeManifest)
        writeFileAtomically(manifestPath, manifest);
    if (newSignature)
        writeFileAtomically(signaturePath, *newSignature);
    // The pointer moves only when this run published the version (or there is none yet): repairing the
    // blobs of an older version must not make it the latest again.
    const auto latest = latestVersionIn(root);
    const bool publishedNow = newSignature.has_value();
    if (publishedNow || !latest) {
        Json pointer = Json::object();
        pointer["version"] = options.version.toStdString();
        if (options.minimum)
            pointer["minimum"] = options.minimum->toStdString();
        writeFileAtomically(root + QStringLiteral("/latest.json"), toJsonBytes(pointer));
        summary.latestVersion = options.version;
    } else {
        summary.latestVersion = *latest;
    }
    summary.unchanged = !publishedNow && latest && summary.blobsWritten == 0 && summary.blobsRepaired == 0;
    return summary;
}

} // namespace quenholt::publish
