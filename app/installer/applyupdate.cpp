// Carrying out an update plan: every file that needs work is fetched (from its delta where the plan
// found the delta's old version, whole otherwise), the files the release no longer has are deleted,
// and the installed index is written last.

#include "installer/patcher.h"

#include "common/background.h"
#include "common/durablefile.h"
#include "common/log.h"
#include "common/sha256.h"
#include "installer/delta.h"
#include "installer/deltafile.h"
#include "installer/deltaspool.h"
#include "installer/durableinstall.h"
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

#include <unistd.h>

namespace quenholt {

namespace {

// The work of a delta on a background worker: check the delta, rebuild the file, check it, write it.
bool rebuildFromDelta(const QString& source, const std::shared_ptr<DeltaSpool>& delta, const QString& deltaSha256,
                      const QString& target, std::int64_t size, const QString& sha256)
{
    try {
        if (delta->sha256() != deltaSha256)
            return false;
        // The old file is read by offset and the result written and hashed as it is made; one that
        // fails its check is removed again, one that passes is flushed before it is renamed.
        DeltaSpool::Reader input(*delta);
        return rebuildFile(source, input, size, sha256, target);
    } catch (const NoSpaceError&) {
        // A full disk ends the update: a whole download would not fit either.
        QFile::remove(target);
        throw;
    } catch (const std::exception& caught) {
        logCaught(installerLog, "building a file from its delta", caught);
        // The source is gone, the delta is damaged or for another file, the target can't be written.
    }
    QFile::remove(target);
    return false;
}

} // namespace

QCoro::Task<bool> Patcher::applyInBackground(QString source, std::shared_ptr<DeltaSpool> delta, QString deltaSha256,
                                             QString target, std::int64_t size, QString sha256)
{
    auto job = inBackground(&rebuildFromDelta, std::move(source), std::move(delta), std::move(deltaSha256),
                            std::move(target), size, std::move(sha256));
    const bool rebuilt = co_await std::move(job);
    co_return rebuilt;
}

QCoro::Task<bool> Patcher::patch(PatchFile file, QString source, CountFn count, CheckingFn onChecking)
{
    const QString target = localPath(file.path);
    const QString partialPath = target + QStringLiteral(".part");
    const PatchDelta delta = *file.delta;
    bool answer = false;
    bool failed = false;
    try {
        // The delta goes to a file without a name as it arrives, hashed on the way: it may be nearly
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
        bool fetched = false;
        for (int attempt = 1; attempt <= 2 && !fetched; ++attempt) {
            spool->clear();
            auto fetching = getLimited(QStringLiteral("blobs/") + delta.sha256, delta.size, count, spooling);
            fetched = co_await std::move(fetching);
            if (*spoolFailure)
                std::rethrow_exception(*spoolFailure);
        }
        if (!fetched)
            co_return false;
        onChecking();
        makeParentFolder(target);

        // One application at a time per Patcher: each reads and writes a whole file.
        const QString sourcePath = localPath(source);
        std::function<QCoro::Task<bool>()> task = [sourcePath, spool, delta, partialPath, file] {
            return applyInBackground(sourcePath, spool, delta.sha256, partialPath, file.size, file.sha256);
        };
        auto applying = oneAtATime(std::move(task));
        const bool rebuilt = co_await std::move(applying);
        if (rebuilt) {
            auto marking = markExecutable(file, partialPath);
            co_await std::move(marking);
            renameOver(partialPath, target);
            answer = true;
        }
    } catch (const PatchException& e) {
        if (e.failure == PatchFailure::unauthorised)
            throw;
        // Another answer than 200 for the delta, or an escaping path: the whole file is fetched.
        logCaught(installerLog, "fetching a delta", e);
    } catch (const NoSpaceError&) {
        QFile::remove(partialPath);
        throw;
    } catch (const Failure& caught) {
        logCaught(installerLog, "fetching a delta", caught);
        failed = true;
    } catch (const std::bad_alloc& caught) {
        logCaught(installerLog, "fetching a delta", caught);
        // A delta too big to hold: the whole file streams to disk instead.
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

    const auto source = run->plan.deltaSources.constFind(file.path);
    if (source != run->plan.deltaSources.constEnd() && file.delta) {
        auto patching = patch(file, *source, count, run->onChecking);
        const bool patched = co_await std::move(patching);
        if (patched) {
            count(file.delta->size);
            ++run->finished;
            co_return;
        }
        // The delta could not be used: the whole file comes on top of what the delta cost.
        run->total += file.size - file.delta->size + *counted;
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
    requireFreeSpace(gameFolder, run->plan);
    run->total = run->plan.downloadBytes();
    run->onProgress(0, run->total);
    run->fileCount = int(run->plan.files.size());

    // Files that another file's delta reads are replaced only after every other file is done.
    QSet<QString> sources;
    for (auto it = run->plan.deltaSources.constBegin(); it != run->plan.deltaSources.constEnd(); ++it) {
        if (it.value() != it.key())
            sources.insert(it.value());
    }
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
