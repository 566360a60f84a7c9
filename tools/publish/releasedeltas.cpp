/*
 * Builds binary deltas for a new release in two steps: one loads and checks the release published
 * before it, the other compares file hashes and produces the deltas. The map of old files by path
 * links them, so the second step relies on a manifest whose signature has already been verified.
 * Old content comes from the previous root's blobs and new content from the source folder, and
 * both are hashed again before use. Results leave in two forms: a delta entry set on each source
 * file, and a map from delta hash to scratch file. Refusals are thrown as exceptions, and the only
 * files written here are in the scratch folder.
 */
#include "publish/releasedeltas.h"
#include "publish/publishtext.h"

#include "common/failure.h"
#include "common/json.h"
#include "common/sha256.h"
#include "installer/patchfailure.h"
#include "installer/updateplan.h"
#include "publish/blobstore.h"
#include "publish/deltagen.h"
#include "publish/publisherror.h"
#include "signing/releasesignature.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace quenholt::publish {

namespace {

// Stands in for the channel when a previous manifest names none, so such a release can only
// precede one for this channel.
const QString gameChannel = QStringLiteral("game");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError("cannot read " + text(path) + ": " + text(file.errorString()));
    // A failed read can still return a partial or empty array, so the error state is what
    // separates an empty file from a failure.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError("cannot read " + text(path) + ": " + text(file.errorString()));
    return bytes;
}

// The content of the old version of a file, from the previous root's blobs: it must have the length
// and the SHA-256 that the previous manifest gives.
QByteArray readPreviousBlob(const PreviousRelease& previous, const PatchFile& file)
{
    const QString path = blobPath(previous.root, file.sha256);
    const std::string blob = "blobs/" + text(file.sha256) + " in the previous release root " + text(previous.root) +
                             " (the file " + quoted(file.path) + " of version " + quoted(previous.version) + ")";
    const std::string refused = "; nothing was published";
    struct stat status {};
    // lstat does not follow symbolic links, so a link in the blob's place fails the regular-file
    // test below even if its target has the right content.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT)
            throw PublishError(blob + " is missing" + refused);
        throw FileSystemError("cannot read the status of " + text(path) + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode))
        throw PublishError(blob + " is not a regular file" + refused);
    // Comparing the length first refuses a truncated or oversized blob without loading it into
    // memory.
    if (qint64(status.st_size) != file.size)
        throw PublishError(blob + " has " + std::to_string(status.st_size) + " bytes, its manifest says " +
                           std::to_string(file.size) + refused);
    QByteArray content = readAll(path);
    // The length is checked again because the file may have changed between lstat and the read.
    if (content.size() != file.size || toHex(Sha256::of(content)) != file.sha256)
        throw PublishError(blob + " does not hash to its name: its content was changed" + refused);
    return content;
}

// The content of a file being published: what was hashed, or a refusal.
QByteArray readSourceFile(const SourceFile& file)
{
    QByteArray content = readAll(file.absolutePath);
    if (content.size() != file.size || toHex(Sha256::of(content)) != file.sha256)
        throw PublishError(quoted(file.path) + " changed while it was being published; nothing was published");
    return content;
}

} // namespace

PreviousRelease readPreviousRelease(const QString& root, const QString& publicKey, const QString& channel,
                                    const QString& platform)
{
    const std::string where = " in the previous release root " + text(root);
    const auto pointerBytes = readIfPresent(root + QStringLiteral("/latest.json"));
    if (!pointerBytes)
        throw PublishError("there is no latest.json" + where);
    std::optional<std::string> version;
    // Malformed JSON, a pointer that is not an object and an absent version all leave `version`
    // empty and end in the same refusal below.
    try {
        const Json pointer = parseJson(*pointerBytes);
        if (pointer.is_object())
            version = stringIfPresent(pointer, "version");
    } catch (const FormatError&) {
    }
    if (!version)
        throw PublishError("latest.json" + where + " names no version");

    PreviousRelease previous{root, toQString(*version), {}};
    // The version becomes part of a file name: one that would change what it names is not followed.
    if (!isPublishableVersion(previous.version))
        throw PublishError("latest.json" + where + " names the version " + quoted(previous.version) +
                           ", which can't name a manifest");
    const QString name = QStringLiteral("manifests/") + previous.version + QStringLiteral(".json");
    const auto manifestBytes = readIfPresent(root + u'/' + name);
    if (!manifestBytes)
        throw PublishError(text(name) + " is missing" + where);
    const auto signature = readIfPresent(root + u'/' + name + QStringLiteral(".sig"));
    if (!signature)
        throw PublishError(text(name) + ".sig is missing" + where + ": the previous release is not signed");
    // The signature covers the exact bytes of the file, so it is checked on them as read, before
    // any parsing.
    if (!ReleaseSignature::verify(*manifestBytes, QString::fromUtf8(*signature), publicKey))
        throw PublishError(text(name) + where +
                           " does not verify with the key this release is signed with: it was changed after it was "
                           "signed, or it was signed with another key; no delta is made against it");

    Manifest manifest;
    try {
        manifest = Manifest::fromJson(requireObject(parseJson(*manifestBytes), "the manifest"));
    } catch (const PatchException& e) {
        throw PublishError(text(name) + where + " is not a manifest the launcher reads (" + toText(e.failure) + ")");
    } catch (const Failure& e) {
        throw PublishError(text(name) + where + " is not a manifest the launcher reads (" + e.what() + ")");
    }
    // A valid signature does not tie a manifest to its file name: a signed manifest of version 1.0
    // stored as 2.0.json would pass until here.
    if (manifest.version != previous.version)
        throw PublishError(text(name) + where + " names the version " + quoted(manifest.version));
    const QString previousChannel = manifest.channel.value_or(gameChannel);
    if (previousChannel != channel)
        throw PublishError("the previous release" + where + " is for channel " + quoted(previousChannel) +
                           ", this one for " + quoted(channel));
    // A manifest without a platform never equals the requested one, so it is refused; unlike the
    // channel, it has no default.
    if (manifest.platform != platform)
        throw PublishError("the previous release" + where + " is for platform " +
                           (manifest.platform ? quoted(*manifest.platform) : std::string("(none)")) +
                           ", this one for " + quoted(platform));
    for (PatchFile& file : manifest.files) {
        // Copied first because `file` is moved from in the next statement, while the path is still
        // needed as the key and in the message.
        const QString path = file.path;
        if (!previous.files.emplace(path, std::move(file)).second)
            throw PublishError(text(name) + where + " lists the path " + quoted(path) + " twice");
    }
    return previous;
}

bool isWorthADelta(qint64 deltaSize, qint64 fileSize)
{
    // Multiplying keeps the test in integers, with no rounding. For a file of 1000 bytes, a delta
    // of 900 passes (9000 <= 9000) and one of 901 does not (9010 > 9000).
    return deltaSize * 10 <= fileSize * 9;
}

MadeDeltas makeDeltas(std::vector<SourceFile>& files, const PreviousRelease& previous, const QString& scratch,
                      const ProgressFn& progress)
{
    // Points into `files` and `previous.files`, so neither container may gain or lose elements
    // while candidates are in use.
    struct Candidate {
        SourceFile* file;
        const PatchFile* old;
    };
    std::vector<Candidate> candidates;
    qint64 total = 0;
    for (SourceFile& file : files) {
        const auto old = previous.files.find(file.path);
        // New paths and unchanged content are skipped; files that exist only in the previous
        // release are never looked at.
        if (old == previous.files.end() || old->second.sha256 == file.sha256)
            continue;
        // The launcher holds the old file, the new one and the delta in memory while it applies a delta.
        if (file.size > UpdatePlan::largestDeltaTarget || old->second.size > UpdatePlan::largestDeltaTarget)
            continue;
        candidates.push_back({&file, &old->second});
        // Progress is measured in bytes of new content, not in bytes of deltas.
        total += file.size;
    }

    StepProgress step(progress, QStringLiteral("deltas"), total);
    const auto counted = step.counter();
    MadeDeltas made;
    // Files of the same content with the same old content share one delta (or the lack of one).
    std::map<std::pair<QString, QString>, std::optional<PatchDelta>> done;
    for (const Candidate& candidate : candidates) {
        // Both hashes are needed: the same new content reached from different old content takes a
        // different delta.
        const auto key = std::pair(candidate.old->sha256, candidate.file->sha256);
        auto at = done.find(key);
        if (at == done.end()) {
            const QByteArray oldContent = readPreviousBlob(previous, *candidate.old);
            const QByteArray newContent = readSourceFile(*candidate.file);
            const DeltaChoice choice = verifiedDelta(oldContent, newContent);
            std::optional<PatchDelta> delta;
            if (isWorthADelta(choice.bytes.size(), candidate.file->size)) {
                delta = PatchDelta{candidate.old->sha256, toHex(Sha256::of(choice.bytes)), choice.bytes.size()};
                const QString path = scratch + u'/' + delta->sha256;
                // Written before it is recorded, so an entry in `made` always names a file whose
                // write succeeded.
                writeFileAtomically(path, choice.bytes);
                made.emplace(delta->sha256, path);
            }
            // An empty result is stored too, so a pair whose delta saved too little is not
            // computed again.
            at = done.emplace(key, std::move(delta)).first;
        }
        candidate.file->delta = at->second;
        // Files that reuse a result count as well, otherwise progress would stop short: two
        // 100-byte files sharing one delta still advance it by 200.
        if (counted)
            counted(candidate.file->size);
    }
    return made;
}

} // namespace quenholt::publish
