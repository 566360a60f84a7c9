// Carrying out an update plan: every file that needs work is fetched (from its delta where the plan
// found the delta's old version, whole otherwise), the files the release no longer has are deleted,
// and the installed index is written last.

#include "installer/patcher.h"

#include "common/background.h"
#include "common/sha256.h"
#include "installer/delta.h"
#include "installer/fileplaces.h"
#include "installer/filestatus.h"
#include "installer/pathrule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <unistd.h>

namespace quenholt {

namespace {

// Creates or replaces the file with `bytes`, flushed to the disk.
void writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush() ||
        ::fsync(file.handle()) != 0)
        throw FileSystemError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

// The work of a delta on a background worker: check the delta, rebuild the file, check it, write it.
bool rebuildFromDelta(QString source, QByteArray delta, QString deltaSha256, QString target, std::int64_t size,
                      QString sha256)
{
    try {
        if (toHex(Sha256::of(delta)) != deltaSha256)
            return false;
        QByteArray result;
        {
            // The old file is held only while the delta is applied.
            const QByteArray old = readWholeFile(source);
            result = Delta::apply(old, delta, size);
        }
        delta = QByteArray(); // no longer needed while the result is hashed and written
        if (toHex(Sha256::of(result)) != sha256)
            return false; // nothing written
        writeWholeFile(target, result);
        return true;
    } catch (const std::exception&) {
        // The source is gone, the delta is damaged or for another file, the target can't be written.
    }
    QFile::remove(target);
    return false;
}

} // namespace

QCoro::Task<bool> Patcher::applyInBackground(QString source, QByteArray delta, QString deltaSha256, QString target,
                                             std::int64_t size, QString sha256)
{
    // The delta's bytes are moved, not copied, into the job.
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
        std::optional<QByteArray> bytes;
        for (int attempt = 1; attempt <= 2 && !bytes; ++attempt) {
            auto fetching = getLimited(QStringLiteral("blobs/") + delta.sha256, delta.size, count);
            bytes = co_await std::move(fetching);
        }
        if (!bytes)
            co_return false;
        onChecking();
        makeParentFolder(target);

        // Applications hold old file, delta and result in memory: one at a time per Patcher.
        const QString sourcePath = localPath(source);
        auto shared = std::make_shared<QByteArray>(std::move(*bytes));
        bytes.reset();
        std::function<QCoro::Task<bool>()> task = [sourcePath, shared, delta, partialPath, file] {
            return applyInBackground(sourcePath, std::move(*shared), delta.sha256, partialPath, file.size, file.sha256);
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
    } catch (const Failure&) {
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

    const FetchFn fetch = [this, run](PatchFile file) { return fetchOne(run, std::move(file)); };
    auto firstPass = fetchAll(std::move(first), fetch, downloadsAtOnce);
    co_await std::move(firstPass);
    auto secondPass = fetchAll(std::move(second), fetch, 1);
    co_await std::move(secondPass);

    for (const QString& path : run->plan.stale) {
        const QString local = localPath(path);
        if (fileStatus(local).isFile && !QFile::remove(local))
            throw FileSystemError("cannot delete " + local.toStdString());
    }
    auto writing = writeIndex(run->plan.manifest);
    co_await std::move(writing);
}

} // namespace quenholt
