#include "publish/releasedeltas.h"
#include "publish/publishtext.h"

#include "common/failure.h"
#include "common/json.h"
#include "common/sha256.h"
#include "installer/encodings.h"
#include "installer/patchfailure.h"
#include "installer/updateplan.h"
#include "publish/blobstore.h"
#include "publish/deltagen.h"
#include "publish/encoders.h"
#include "publish/publisherror.h"
#include "signing/releasesignature.h"

#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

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

bool isWorthCompressing(qint64 compressedSize, qint64 fileSize)
{
    return compressedSize * 100 <= fileSize * 97;
}

bool isWorthProbing(qint64 fastestSize, qint64 fileSize)
{
    return fastestSize * 100 <= fileSize * 99;
}

namespace {

// A zstd patch can reach back at most as far as the launcher's decoder allows.
constexpr qint64 largestPatchTarget = maxPatchWindow;
// A suffix array takes four bytes for every byte of the old file and sorting it takes a while: past
// this size (packs of assets, mostly) the zstd patch is as small anyway.
constexpr qint64 largestSuffixArrayTarget = qint64(128) << 20;

// Everything made for one pair of old and new content (the old one may be none).
struct PairWork {
    const PatchFile* old = nullptr;
    const SourceFile* file = nullptr; // the first file with this content
    std::optional<PatchDelta> delta;
    std::vector<PatchEncoding> encodings;
    std::map<QString, qint64> made;
    QString offered = QStringLiteral("whole");
    QString fresh = QStringLiteral("whole");
    std::vector<std::pair<QString, QByteArray>> blobs; // SHA-256 -> bytes, to be written to the scratch folder
    qint64 memory = 0;                                 // a guess at the most this work holds at once
};

// Decodes `encoding` with the launcher's own decoder into a scratch file: it must give the file.
void verifyEncoding(const PatchEncoding& encoding, const QByteArray& bytes, const QString& oldPath,
                    const SourceFile& file, const QString& scratch)
{
    const QString target = scratch + QStringLiteral("/check-") + encoding.sha256;
    Delta::BytesInput input(bytes);
    bool rebuilt = false;
    std::string why;
    try {
        rebuilt = applyEncoding(encoding.kind, oldPath, input, file.size, file.sha256, target);
    } catch (const Failure& e) {
        why = std::string(": ") + e.what();
    }
    QFile::remove(target);
    if (!rebuilt)
        throw PublishError("the " + text(PatchEncoding::nameOf(encoding.kind)) + " encoding made for " +
                           quoted(file.path) + " does not rebuild it with the launcher's decoder" + why +
                           "; nothing was published");
}

void makePair(PairWork& work, const PreviousRelease* previous, const DeltaOptions& options, const QString& scratch)
{
    const SourceFile& file = *work.file;
    const QByteArray newContent = readSourceFile(file);
    const int level = zstdLevelFor(file.size);
    const auto keep = [&](PatchEncoding::Kind kind, const QString& from, QByteArray bytes) {
        PatchEncoding encoding{kind, from, toHex(Sha256::of(bytes)), bytes.size()};
        work.made[PatchEncoding::nameOf(kind)] = bytes.size();
        return std::pair(std::move(encoding), std::move(bytes));
    };

    std::optional<std::pair<PatchEncoding, QByteArray>> compressed;
    if (options.encodings) {
        // The fastest level first: bytes it does not shrink by 1% (already compressed, or random), the
        // highest levels do not shrink by the 3% that make a compressed form worth offering (on release
        // files they save at most about one point more than it where both save under 3%), and those
        // levels take longest on exactly such bytes (a second per 3 MB).
        QByteArray fastest = zstdCompress(newContent, 1);
        if (isWorthProbing(fastest.size(), file.size)) {
            auto made = keep(PatchEncoding::Kind::zstd, QString(),
                             level <= 1 ? std::move(fastest) : zstdCompress(newContent, level));
            if (isWorthCompressing(made.first.size, file.size))
                compressed = std::move(made);
        } else {
            work.made[PatchEncoding::nameOf(PatchEncoding::Kind::zstd)] = fastest.size();
        }
    }

    std::optional<std::pair<PatchEncoding, QByteArray>> patch;
    if (work.old) {
        const PatchFile& old = *work.old;
        const QByteArray oldContent = readPreviousBlob(*previous, old);
        if (file.size <= UpdatePlan::largestDeltaTarget && old.size <= UpdatePlan::largestDeltaTarget) {
            DeltaChoice choice = verifiedDelta(oldContent, newContent);
            work.made[QStringLiteral("delta")] = choice.bytes.size();
            if (isWorthADelta(choice.bytes.size(), file.size)) {
                work.delta = PatchDelta{old.sha256, toHex(Sha256::of(choice.bytes)), choice.bytes.size()};
                work.blobs.emplace_back(work.delta->sha256, std::move(choice.bytes));
            }
        }
        if (options.encodings) {
            // A patch is offered only where it beats every way a player could get the file without it.
            qint64 bound = file.size;
            if (work.delta)
                bound = std::min<qint64>(bound, work.delta->size);
            if (compressed)
                bound = std::min<qint64>(bound, compressed->first.size);
            std::vector<std::pair<PatchEncoding, QByteArray>> patches;
            if (std::max<qint64>(file.size, old.size) <= largestPatchTarget)
                patches.push_back(
                    keep(PatchEncoding::Kind::zstdPatch, old.sha256, zstdPatch(oldContent, newContent, level)));
            if (std::max<qint64>(old.size, file.size) <= largestSuffixArrayTarget)
                patches.push_back(keep(PatchEncoding::Kind::saDiff, old.sha256, saDiff(oldContent, newContent, level)));
            if (old.size + file.size <= lzmaPatchLargest)
                patches.push_back(
                    keep(PatchEncoding::Kind::lzmaPatch, old.sha256, publishedLzmaPatch(oldContent, newContent)));
            for (auto& made : patches) {
                if (!made.second.isEmpty() && made.first.size < bound) {
                    bound = made.first.size;
                    patch = std::move(made);
                }
            }
            if (patch)
                verifyEncoding(patch->first, patch->second, blobPath(previous->root, old.sha256), file, scratch);
        }
    }
    if (compressed)
        verifyEncoding(compressed->first, compressed->second, QString(), file, scratch);

    // The launcher tries the smallest first in any case; the manifest lists them smallest first too.
    for (auto* made : {&patch, &compressed}) {
        if (*made) {
            work.encodings.push_back((*made)->first);
            work.blobs.emplace_back((*made)->first.sha256, std::move((*made)->second));
        }
    }
    std::sort(work.encodings.begin(), work.encodings.end(),
              [](const PatchEncoding& a, const PatchEncoding& b) { return a.size < b.size; });
    if (compressed)
        work.fresh = QStringLiteral("zstd");
    qint64 offered = file.size;
    if (work.delta && work.delta->size < offered) {
        offered = work.delta->size;
        work.offered = QStringLiteral("delta");
    }
    for (const PatchEncoding& encoding : work.encodings) {
        if (encoding.size < offered) {
            offered = encoding.size;
            work.offered = PatchEncoding::nameOf(encoding.kind);
        }
    }
}

// Runs `works` on `threads` threads, largest first, holding at most `budget` bytes of guessed memory
// at once (a work larger than that runs alone). Each work's failure is kept; the first is rethrown
// once every thread has ended.
void runAll(std::vector<PairWork*> works, int threads, qint64 budget, const std::function<void(PairWork&)>& run)
{
    std::sort(works.begin(), works.end(), [](const PairWork* a, const PairWork* b) { return a->memory > b->memory; });
    std::mutex lock;
    std::condition_variable freed;
    std::size_t next = 0;
    qint64 held = 0;
    std::exception_ptr failure;
    const auto worker = [&] {
        for (;;) {
            PairWork* work = nullptr;
            {
                std::unique_lock guard(lock);
                freed.wait(guard, [&] {
                    return failure || next >= works.size() || held == 0 || held + works[next]->memory <= budget;
                });
                if (failure || next >= works.size())
                    return;
                work = works[next++];
                held += work->memory;
            }
            try {
                run(*work);
            } catch (...) {
                std::lock_guard guard(lock);
                if (!failure)
                    failure = std::current_exception();
            }
            {
                std::lock_guard guard(lock);
                held -= work->memory;
            }
            freed.notify_all();
        }
    };
    std::vector<std::thread> running;
    const int count = std::max(1, std::min<int>(threads, int(works.size())));
    for (int i = 0; i < count; ++i)
        running.emplace_back(worker);
    for (std::thread& thread : running)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

// The compressed form the previous release offers for `file`, unchanged since, when its blob in the
// previous root is intact: the same content compresses the same, so it is offered again as it is.
std::optional<PatchEncoding> reusableCompression(const PreviousRelease& previous, const PatchFile& file)
{
    for (const PatchEncoding& encoding : file.encodings) {
        if (encoding.kind == PatchEncoding::Kind::zstd && isWorthCompressing(encoding.size, file.size) &&
            blobState(blobPath(previous.root, encoding.sha256), encoding.size, encoding.sha256) == BlobState::intact)
            return encoding;
    }
    return std::nullopt;
}

qint64 physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : qint64(4) << 30;
}

} // namespace

MadeDeltas makeDeltas(std::vector<SourceFile>& files, const PreviousRelease* previous, const QString& scratch,
                      const ProgressFn& progress, const DeltaOptions& options)
{
    // Files of the same content with the same old content share one piece of work and its results.
    std::map<std::pair<QString, QString>, PairWork> pairs;
    std::vector<std::pair<SourceFile*, PairWork*>> uses;
    MadeDeltas made;
    std::vector<FileChoice> reusedChoices;
    qint64 total = 0;
    for (SourceFile& file : files) {
        const PatchFile* old = nullptr;
        if (previous) {
            const auto found = previous->files.find(file.path);
            if (found != previous->files.end() && found->second.sha256 != file.sha256)
                old = &found->second;
            if (found != previous->files.end() && found->second.sha256 == file.sha256 && options.encodings) {
                if (const auto compressed = reusableCompression(*previous, found->second)) {
                    file.encodings = {*compressed};
                    made.emplace(compressed->sha256, blobPath(previous->root, compressed->sha256));
                    if (options.report)
                        reusedChoices.push_back(
                            FileChoice{file.path,
                                       file.size,
                                       {{PatchEncoding::nameOf(compressed->kind), compressed->size}},
                                       QStringLiteral("whole"),
                                       QStringLiteral("zstd")});
                    continue;
                }
            }
        }
        const bool deltaPossible =
            old && file.size <= UpdatePlan::largestDeltaTarget && old->size <= UpdatePlan::largestDeltaTarget;
        if (!options.encodings && !deltaPossible)
            continue;
        if (options.encodings && !old && file.size == 0)
            continue; // nothing to save on an empty file
        const auto key = std::pair(old ? old->sha256 : QString(), file.sha256);
        auto [at, added] = pairs.try_emplace(key);
        PairWork& work = at->second;
        if (added) {
            work.old = old;
            work.file = &file;
            const qint64 oldSize = old ? old->size : 0;
            // Both contents, the encoders' tables (about three times what they look through), the
            // suffix array (five bytes for every old byte) and the lzma patch's match finder (about
            // eleven bytes for every byte of its dictionary, which holds both files).
            work.memory = 5 * (oldSize + file.size) + (old && options.encodings ? 5 * oldSize : 0);
            if (old && options.encodings && oldSize + file.size <= lzmaPatchLargest)
                work.memory += 12 * (oldSize + file.size);
            total += file.size;
        }
        uses.emplace_back(&file, &work);
    }

    StepProgress step(progress, options.encodings ? QStringLiteral("deltas and encodings") : QStringLiteral("deltas"),
                      total);
    const auto counted = step.counter();
    std::mutex reporting;
    std::vector<PairWork*> works;
    for (auto& [key, work] : pairs)
        works.push_back(&work);
    const int threads = options.threads > 0 ? options.threads : int(std::max(1u, std::thread::hardware_concurrency()));
    runAll(std::move(works), threads, physicalMemory() / 2, [&](PairWork& work) {
        makePair(work, previous, options, scratch);
        std::lock_guard guard(reporting);
        if (counted)
            counted(work.file->size);
    });

    for (auto& [key, work] : pairs) {
        for (auto& [sha256, bytes] : work.blobs) {
            const QString path = scratch + u'/' + sha256;
            if (made.emplace(sha256, path).second)
                writeFileAtomically(path, bytes);
        }
        work.blobs.clear();
    }
    for (auto& [file, work] : uses) {
        file->delta = work->delta;
        file->encodings = work->encodings;
        if (options.report && (!work->made.empty()))
            options.report->push_back(FileChoice{file->path, file->size, work->made, work->offered, work->fresh});
    }
    if (options.report) {
        options.report->insert(options.report->end(), reusedChoices.begin(), reusedChoices.end());
        std::sort(options.report->begin(), options.report->end(),
                  [](const FileChoice& a, const FileChoice& b) { return a.path < b.path; });
    }
    return made;
}

} // namespace quenholt::publish
