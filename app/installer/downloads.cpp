// Moving bytes from the release root into the game folder. Every file and delta is fetched by the
// SHA-256 of its content from "blobs/"; a whole file streams into "<path>.part", is checked for its
// length and hash, and only then renamed over the final path, so a file in the game folder is always
// either its old content or the complete, checked new one.

#include "installer/patcher.h"

#include "common/log.h"
#include "installer/blobfetcher.h"
#include "installer/log.h"

#include "common/url.h"
#include "installer/fileplaces.h"
#include "installer/pathrule.h"
#include "platform/systemtool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

namespace quenholt {

namespace {

QString blobPath(const QString& sha256)
{
    return QStringLiteral("blobs/") + sha256;
}

// A whole file gets this many attempts.
constexpr int downloadAttempts = 3;

// A failed attempt at a whole file, for the log: the file and its blob, what the service answered,
// and what arrived against what the manifest declares (a received hash only for a body that came
// whole).
QString describeAttempt(const PatchFile& file, const BlobFetcher::Result& result)
{
    QString answer = QStringLiteral("no whole answer (") +
                     (result.failure.isEmpty() ? QStringLiteral("the request did not get through") : result.failure) +
                     u')';
    if (result.status)
        answer = QStringLiteral("HTTP ") + QString::number(*result.status);
    const QString received = result.sha256.isEmpty() ? QStringLiteral("none (no whole body)") : result.sha256;
    return file.path + QStringLiteral(", blob ") + blobPath(file.sha256) + QStringLiteral(": ") + answer +
           QStringLiteral("; size expected ") + QString::number(file.size) + QStringLiteral(", received ") +
           QString::number(result.received) + (result.tooLong ? QStringLiteral(" (and more)") : QString()) +
           QStringLiteral("; SHA-256 expected ") + file.sha256 + QStringLiteral(", received ") + received;
}

} // namespace

QCoro::Task<std::optional<int>> Patcher::getStreamed(QString path, StreamHandlers handlers)
{
    HttpHeaders sent = co_await headers();
    if (!m_client)
        co_return std::nullopt; // closed
    const QUrl address = resolveAddress(baseUri, path);
    const HttpLimits limits{timeout, std::chrono::milliseconds(0)};
    std::optional<int> status;
    try {
        auto request = httpGetStreamed(m_client, address, std::move(sent), limits, std::move(handlers));
        const StreamResult result = co_await std::move(request);
        status = result.status;
    } catch (const NetworkError& caught) {
        logCaught(installerLog, "a streamed download", caught);
        // No connection, no answer in time, a stalled or broken body, the client closed meanwhile.
    }
    co_return status;
}

QCoro::Task<void> Patcher::downloadOnce(PatchFile file, CountFn count, CheckingFn onChecking, int attempt, int attempts)
{
    const QString target = localPath(file.path);
    makeParentFolder(target);
    const QString partialPath = target + QStringLiteral(".part");

    HttpHeaders sent = co_await headers();
    if (!m_client)
        throw PatchException(PatchFailure::unavailable); // closed

    // The partial file goes when this attempt ends without keeping it, however it ends.
    struct Partial {
        QString path;
        bool kept = false;
        ~Partial()
        {
            if (!kept)
                QFile::remove(path);
        }
    } partial{partialPath};

    // The body is written and hashed on a connection thread while it streams, with the time limits
    // of downloads; one piece more than the file's size stops it at once.
    BlobFetcher::Request request;
    request.address = resolveAddress(baseUri, blobPath(file.sha256));
    request.headers = std::move(sent);
    request.timeout = timeout;
    request.size = file.size;
    request.partialPath = partialPath;
    auto fetching = m_fetcher->fetch(std::move(request), count);
    const BlobFetcher::Result result = co_await std::move(fetching);
    if (result.noSpace)
        throw NoSpaceError(result.fileFailure.toStdString());
    if (!result.fileFailure.isEmpty())
        throw FileSystemError(result.fileFailure.toStdString());
    const auto failed = [&](PatchFailure failure) {
        qCWarning(installerLog).noquote()
            << QStringLiteral("download failed (attempt %1 of %2):").arg(attempt).arg(attempts)
            << describeAttempt(file, result);
        return PatchException(failure);
    };
    if (!result.status)
        throw failed(PatchFailure::unavailable);
    if (*result.status == 401)
        throw failed(PatchFailure::unauthorised);
    if (*result.status != 200)
        throw failed(PatchFailure::unavailable);

    if (!result.tooLong && result.received == file.size && !result.sha256.isEmpty()) {
        onChecking();
        if (result.sha256 == file.sha256) {
            auto marking = markExecutable(file, partialPath);
            co_await std::move(marking);
            renameOver(partialPath, target); // when this fails, the partial file goes too
            partial.kept = true;
            co_return;
        }
    }
    throw failed(PatchFailure::corrupt);
}

QCoro::Task<void> Patcher::download(PatchFile file, CountFn count, CheckingFn onChecking)
{
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1)
            count(0);
        try {
            auto once = downloadOnce(file, count, onChecking, attempt, downloadAttempts);
            co_await std::move(once);
            co_return;
        } catch (const PatchException& e) {
            if (e.failure == PatchFailure::unauthorised || attempt == downloadAttempts) {
                const std::string doing = "downloading " + file.path.toStdString() + " (given up after attempt " +
                                          std::to_string(attempt) + ")";
                logCaught(installerLog, doing.c_str(), e);
                throw;
            }
            // Any other failure of the transfer or the check: try again at once, from byte 0.
        }
        // Other failures (the file system, the permission change) pass through untouched.
    }
}

QCoro::Task<bool> Patcher::getLimited(QString path, std::int64_t size, CountFn count, PieceFn onPiece, QString what)
{
    struct Collected {
        std::int64_t received = 0;
        bool tooLong = false;
        bool stopped = false;
    };
    auto collected = std::make_shared<Collected>();
    // Nothing is set aside ahead of the bytes: `size` is only what the manifest declares.
    StreamHandlers handlers;
    handlers.onStatus = [](int status) { return status == 200; };
    handlers.onData = [collected, size, count, onPiece](QByteArrayView piece) {
        if (collected->received + piece.size() > size) {
            collected->tooLong = true;
            return false;
        }
        if (!onPiece(piece)) {
            collected->stopped = true;
            return false;
        }
        collected->received += piece.size();
        count(collected->received);
        return true;
    };

    auto request = getStreamed(path, std::move(handlers));
    const std::optional<int> status = co_await std::move(request);
    const bool whole = status == 200 && !collected->tooLong && !collected->stopped && collected->received == size;
    if (!whole && !collected->stopped) {
        // A body its receiver stopped is the receiver's to report.
        const QString answer = status ? QStringLiteral("HTTP ") + QString::number(*status)
                                      : QStringLiteral("no whole answer (its failure is the line before)");
        const QString line = (what.isEmpty() ? path : what + QStringLiteral(", blob ") + path) + QStringLiteral(": ") +
                             answer + QStringLiteral("; size expected ") + QString::number(size) +
                             QStringLiteral(", received ") + QString::number(collected->received) +
                             (collected->tooLong ? QStringLiteral(" (and more)") : QString());
        qCWarning(installerLog).noquote() << "download failed:" << line;
    }
    if (!status)
        co_return false;
    if (*status == 401)
        throw PatchException(PatchFailure::unauthorised);
    if (*status != 200)
        throw PatchException(PatchFailure::unavailable);
    co_return whole;
}

QCoro::Task<void> Patcher::markExecutable(PatchFile file, QString target)
{
    if (!file.executable)
        co_return;
    bool failed = false;
    std::exception_ptr failure;
    try {
        auto running = runTool(QStringLiteral("/bin/chmod"), {QStringLiteral("u+rx"), toolPathArgument(target)});
        const std::optional<ToolOutput> output = co_await std::move(running);
        if (!output)
            throw ToolStartError("cannot start /bin/chmod");
        if (output->exitCode != 0)
            throw FileSystemError("Couldn't make it runnable: " + target.toStdString());
    } catch (const Failure&) {
        failed = true;
        failure = std::current_exception();
    }
    if (failed) {
        // The target is the partial file: the final path never gets a file that can't be run.
        QFile::remove(target);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> Patcher::fetchAll(std::vector<PatchFile> items, FetchFn fetch, int workers)
{
    struct Pool {
        std::vector<PatchFile> items;
        FetchFn fetch;
        std::size_t next = 0;
        std::exception_ptr failure; // the first one only
    };
    auto pool = std::make_shared<Pool>();
    pool->items = std::move(items);
    pool->fetch = std::move(fetch);

    struct Worker {
        static QCoro::Task<void> run(std::shared_ptr<Pool> pool)
        {
            while (!pool->failure) {
                const std::size_t index = pool->next++;
                if (index >= pool->items.size())
                    break;
                try {
                    auto fetching = pool->fetch(pool->items[index]);
                    co_await std::move(fetching);
                } catch (...) {
                    if (!pool->failure)
                        pool->failure = std::current_exception();
                }
            }
        }
    };

    const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(std::max(workers, 0), pool->items.size()));
    std::vector<QCoro::Task<void>> running;
    running.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        running.push_back(Worker::run(pool));
    for (QCoro::Task<void>& worker : running)
        co_await std::move(worker);
    if (pool->failure)
        std::rethrow_exception(pool->failure);
}

QCoro::Task<bool> Patcher::oneAtATime(std::function<QCoro::Task<bool>()> task)
{
    const std::shared_ptr<TurnQueue> turns = m_turns;
    co_await turns->take();
    const TurnQueue::Turn turn(turns); // the next task's turn comes when this one ends, however it ends
    auto running = task();
    const bool result = co_await std::move(running);
    co_return result;
}

} // namespace quenholt
