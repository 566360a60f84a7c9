// Carrying out an update plan: every file that needs work is fetched the way that moves the fewest
// bytes (its delta or a patch where the plan found the older version, its compressed form, or whole),
// falling back to the next way when one fails; the files the release no longer has are deleted, and
// the installed index is written last.

#include "installer/patcher.h"

#include "common/background.h"
#include "common/durablefile.h"
#include "common/log.h"
#include "common/sha256.h"
#include "installer/delta.h"
#include "installer/deltafile.h"
#include "installer/deltaspool.h"
#include "installer/durableinstall.h"
#include "installer/encodings.h"
#include "installer/fileplaces.h"
#include "installer/filestatus.h"
#include "installer/log.h"
#include "installer/pathrule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <unistd.h>

namespace quenholt {

namespace {

// The work of a delta or an encoding on a background worker: check the blob, build the file from it
// (reading the older file where it is a patch), check the file, write it.
// A way that does not build its file says why in the log, naming itself as `what`.
bool buildInBackground(const FileWay& way, const QString& source, const std::shared_ptr<DeltaSpool>& blob,
                       const QString& target, std::int64_t size, const QString& sha256, const QString& what)
{
    const std::string doing = "building the file from the " + what.toStdString();
    try {
        const QString blobSha256 = way.encoding ? way.encoding->sha256 : QString();
        // The spool's hash can be finished once only.
        const QString received = way.kind == FileWay::Kind::encoding ? blob->sha256() : QString();
        if (received != blobSha256) {
            qCWarning(installerLog).noquote()
                << "The" << what << "is damaged: its blob's SHA-256 is" << received << "instead of" << blobSha256;
            return false;
        }
        // The older file is read by offset or through a mapping and the result written and hashed as
        // it is made; one that fails its check is removed again. One that passes is renamed: a delta's
        // after its own flush, an encoding's to be flushed with everything else before the index.
        DeltaSpool::Reader input(*blob);
        const bool built = way.kind == FileWay::Kind::delta
                               ? rebuildFile(source, input, size, sha256, target)
                               : applyEncoding(way.encoding->kind, source, input, size, sha256, target);
        if (built)
            return true;
        qCWarning(installerLog).noquote() << "The" << what << "built a file whose SHA-256 is not" << sha256;
    } catch (const NoSpaceError&) {
        // A full disk ends the update: a whole download would not fit either.
        QFile::remove(target);
        throw;
    } catch (const std::exception& caught) {
        logCaught(installerLog, doing.c_str(), caught);
        // The source is gone, the blob is damaged or for another file, the target can't be written.
    }
    QFile::remove(target);
    return false;
}

bool deltaInBackground(const QString& source, const std::shared_ptr<DeltaSpool>& delta, const QString& deltaSha256,
                       const QString& target, std::int64_t size, const QString& sha256)
{
    const QString received = delta->sha256(); // a spool's hash can be finished once only
    if (received != deltaSha256) {
        qCWarning(installerLog).noquote()
            << "The delta is damaged: its SHA-256 is" << received << "instead of" << deltaSha256;
        return false;
    }
    return buildInBackground(FileWay{FileWay::Kind::delta, std::nullopt, source, delta->size()}, source, delta, target,
                             size, sha256, QStringLiteral("delta"));
}

QString describe(const PatchFile& file, const FileWay& way)
{
    const QString kind =
        way.kind == FileWay::Kind::delta ? QStringLiteral("delta") : PatchEncoding::nameOf(way.encoding->kind);
    return kind + QStringLiteral(" of ") + file.path;
}

} // namespace

QCoro::Task<bool> Patcher::applyInBackground(QString source, std::shared_ptr<DeltaSpool> delta, QString deltaSha256,
                                             QString target, std::int64_t size, QString sha256)
{
    auto job = inBackground(&deltaInBackground, std::move(source), std::move(delta), std::move(deltaSha256),
                            std::move(target), size, std::move(sha256));
    const bool rebuilt = co_await std::move(job);
    co_return rebuilt;
}

QCoro::Task<bool> Patcher::patch(PatchFile file, QString source, CountFn count, CheckingFn onChecking)
{
    const FileWay way{FileWay::Kind::delta, std::nullopt, std::move(source), file.delta ? file.delta->size : 0};
    auto fetching = fetchWay(std::move(file), way, std::move(count), std::move(onChecking));
    co_return co_await std::move(fetching);
}

QCoro::Task<bool> Patcher::fetchWay(PatchFile file, FileWay way, CountFn count, CheckingFn onChecking)
{
    const QString target = localPath(file.path);
    const QString partialPath = target + QStringLiteral(".part");
    const bool isDelta = way.kind == FileWay::Kind::delta;
    const QString blobSha256 = isDelta ? file.delta->sha256 : way.encoding->sha256;
    const std::string doing = "fetching the " + describe(file, way).toStdString();
    bool answer = false;
    bool failed = false;
    try {
        // The blob goes to a file without a name as it arrives, hashed on the way: it may be nearly
        // as big as its file, and several download at once.
        auto spool = std::make_shared<DeltaSpool>(gameFolder);
        auto spoolFailure = std::make_shared<std::exception_ptr>();
        const PieceFn spooling = [spool, spoolFailure](QByteArrayView piece) {
            try {
                spool->append(piece);
                return true;
            } catch (const Failure&) {
                *spoolFailure = std::current_exception();
                return false;
            }
        };
        // A compressed whole file is a whole file: it gets the attempts of one.
        const int attempts = !isDelta && !way.encoding->isPatch() ? 3 : 2;
        bool fetched = false;
        for (int attempt = 1; attempt <= attempts && !fetched; ++attempt) {
            if (attempt > 1)
                count(0);
            spool->clear();
            auto fetching =
                getLimited(QStringLiteral("blobs/") + blobSha256, way.size, count, spooling, describe(file, way));
            fetched = co_await std::move(fetching);
            if (*spoolFailure)
                std::rethrow_exception(*spoolFailure);
        }
        if (!fetched) {
            qCWarning(installerLog).noquote() << "The" << describe(file, way) << "did not arrive whole after"
                                              << attempts << "attempts; the next way is tried";
            co_return false;
        }
        onChecking();
        makeParentFolder(target);

        const QString sourcePath = way.source.isEmpty() ? QString() : localPath(way.source);
        std::function<QCoro::Task<bool>()> task = [sourcePath, spool, way, partialPath, file] {
            auto job = inBackground(&buildInBackground, way, sourcePath, spool, partialPath, file.size, file.sha256,
                                    describe(file, way));
            return job;
        };
        bool built = false;
        if (way.kind == FileWay::Kind::encoding && !way.encoding->isPatch()) {
            // A compressed whole file reads nothing but its own blob: several decode at once.
            auto decoding = task();
            built = co_await std::move(decoding);
        } else {
            // One patch at a time per Patcher: each reads an older file and writes a whole new one.
            auto applying = oneAtATime(std::move(task));
            built = co_await std::move(applying);
        }
        if (built) {
            auto marking = markExecutable(file, partialPath);
            co_await std::move(marking);
            renameOver(partialPath, target);
            answer = true;
        } else {
            qCWarning(installerLog).noquote()
                << "The" << describe(file, way) << "did not build the file; the next way is tried";
        }
    } catch (const PatchException& e) {
        if (e.failure == PatchFailure::unauthorised)
            throw;
        // Another answer than 200 for the blob, or an escaping path: the next way is tried.
        logCaught(installerLog, doing.c_str(), e);
    } catch (const NoSpaceError&) {
        QFile::remove(partialPath);
        throw;
    } catch (const Failure& caught) {
        logCaught(installerLog, doing.c_str(), caught);
        failed = true;
    } catch (const std::bad_alloc& caught) {
        logCaught(installerLog, doing.c_str(), caught);
        // A blob too big to hold: the next way streams to disk instead.
        failed = true;
    }
    if (failed && QFileInfo::exists(partialPath))
        QFile::remove(partialPath);
    co_return answer;
}

// What one apply() shares between its fetches; changed only between asynchronous steps.
struct Patcher::ApplyRun {
    UpdatePlan plan;
    CheckingFn onChecking;
    FileFn onFile;
    ProgressFn onProgress;
    std::int64_t done = 0;
    std::int64_t total = 0;
    int fileCount = 0;
    int finished = 0;
};

QCoro::Task<void> Patcher::fetchOne(std::shared_ptr<ApplyRun> run, PatchFile file)
{
    run->onFile(std::min(run->finished + 1, run->fileCount), run->fileCount);
    // The bytes of this file already counted in done, for the current attempt.
    auto counted = std::make_shared<std::int64_t>(0);
    const CountFn count = [run, counted](std::int64_t n) {
        if (n == *counted && n != 0)
            return;
        run->done += n - *counted; // goes back when an attempt starts again from 0
        *counted = n;
        run->onProgress(run->done, run->total);
    };

    // The ways that fetch fewer bytes than the whole file, smallest first; each that fails hands on to
    // the next, and the whole file comes last.
    const std::vector<FileWay> ways = run->plan.waysFor(file);
    for (std::size_t i = 0; i + 1 < ways.size(); ++i) {
        const FileWay& way = ways[i];
        auto fetching = fetchWay(file, way, count, run->onChecking);
        const bool built = co_await std::move(fetching);
        if (built) {
            count(way.size);
            ++run->finished;
            co_return;
        }
        // That way could not be used: the next one's bytes come on top of what it cost.
        run->total += ways[i + 1].size - way.size + *counted;
        *counted = 0;
        run->onProgress(run->done, run->total);
    }
    auto downloading = download(file, count, run->onChecking);
    co_await std::move(downloading);
    count(file.size);
    ++run->finished;
}

QCoro::Task<void> Patcher::apply(UpdatePlan plan, CheckingFn onChecking, FileFn onFile, ProgressFn onProgress)
{
    if (!QDir().mkpath(gameFolder))
        throw FileSystemError("cannot create the folder " + gameFolder.toStdString());

    auto run = std::make_shared<ApplyRun>();
    run->plan = std::move(plan);
    // A caller that does not listen passes empty callbacks.
    run->onChecking = onChecking ? std::move(onChecking) : CheckingFn([] {});
    run->onFile = onFile ? std::move(onFile) : FileFn([](int, int) {});
    run->onProgress = onProgress ? std::move(onProgress) : ProgressFn([](std::int64_t, std::int64_t) {});
    // An update that can't fit fails before anything is fetched, saying how much room is missing.
    requireFreeSpace(gameFolder, run->plan, downloadsAtOnce);
    run->total = run->plan.downloadBytes();
    run->onProgress(0, run->total);
    run->fileCount = int(run->plan.files.size());

    // Files that another file's delta reads are replaced only after every other file is done.
    const QSet<QString> sources = run->plan.sourcesOfOthers();
    std::vector<PatchFile> first;
    std::vector<PatchFile> second;
    for (const PatchFile& file : run->plan.files)
        (sources.contains(file.path) ? second : first).push_back(file);

    // A disk that fills up while files are written ends the update as a full disk, whatever wrote.
    bool noSpace = false;
    try {
        const FetchFn fetch = [this, run](PatchFile file) { return fetchOne(run, std::move(file)); };
        auto firstPass = fetchAll(std::move(first), fetch, downloadsAtOnce);
        co_await std::move(firstPass);
        auto secondPass = fetchAll(std::move(second), fetch, 1);
        co_await std::move(secondPass);
        auto finishing = finishApply(run->plan);
        co_await std::move(finishing);
    } catch (const NoSpaceError&) {
        noSpace = true;
    }
    if (noSpace)
        throw DiskFullException();
}

QCoro::Task<void> Patcher::finishApply(UpdatePlan plan)
{
    QStringList written;
    for (const PatchFile& file : plan.files)
        written.append(localPath(file.path));

    // Stale paths in order, up to one that leads out of the game folder: that one ends the update
    // once the ones before it are gone.
    QStringList stale;
    std::exception_ptr escaping;
    for (const QString& path : plan.stale) {
        try {
            stale.append(localPath(path));
        } catch (const PatchException&) {
            escaping = std::current_exception();
            break;
        }
    }
    QStringList deleted;
    if (!stale.isEmpty()) {
        QStringList kept;
        for (const PatchFile& file : plan.manifest.files)
            kept.append(localPath(file.path));
        auto deleting = inBackground(&deleteStale, std::move(stale), std::move(kept));
        deleted = co_await std::move(deleting);
    }
    if (escaping)
        std::rethrow_exception(escaping);

    // The renames and deletions reach the disk before the index that vouches for them.
    written.append(deleted);
    // One flush of the game folder's file system puts every file written here on the disk at once
    // (a flush per file took four times as long as the whole install without any), then the folders
    // make the renames and deletions durable.
    auto syncing = inBackground(&flushFileSystem, gameFolder);
    co_await std::move(syncing);
    auto flushing = inBackground(&flushFolders, foldersOf(written, gameFolder));
    co_await std::move(flushing);
    auto writing = writeIndex(std::move(plan.manifest));
    co_await std::move(writing);
}

} // namespace quenholt
