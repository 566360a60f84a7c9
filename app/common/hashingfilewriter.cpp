/*
 * Passes pieces of a body from the caller's thread to one writing thread through a bounded queue.
 * append puts pieces in and blocks while there is no room; run takes them out in order, writes
 * each and then hashes it. finish marks the end and awaits the outcome that run delivers through a
 * promise, while the destructor stops the thread early and joins it.
 */
#include "common/hashingfilewriter.h"

#include "common/failure.h"
#include "common/sha256.h"

#include <QFile>
#include <QFuture>
#include <QPromise>

#include <QCoroFuture>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace quenholt {

namespace {

struct Outcome {
    QString hash;  // set when everything was written and the file closed
    QString error; // otherwise what went wrong
};

} // namespace

// The mutex guards the queue, its byte count and the three flags. The descriptor belongs to the
// writing thread alone once that has started.
struct HashingFileWriter::Shared {
    QString path;
    qsizetype queueLimit = 0;
    int fd = -1;

    std::mutex mutex;
    // Serves both directions, new pieces for the thread and room for append, hence notify_all
    // everywhere.
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    // Bytes waiting in the queue. The piece being written no longer counts, so memory use can
    // reach the limit plus that piece.
    qsizetype queued = 0;
    bool ending = false;   // every piece is handed over
    bool stopping = false; // drop what is left and end
    bool failed = false;   // a write failed; the thread ends

    QPromise<Outcome> done;
    std::thread thread;

    QString failureText(const char* what, int error) const
    {
        return QStringLiteral("cannot %1 %2: %3")
            .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(error)));
    }

    // write() may take only a part: of 10 bytes it may accept 4, and the loop goes on with the
    // other 6. On false, errno still holds the reason.
    bool writeAll(const QByteArray& piece)
    {
        const char* at = piece.constData();
        qsizetype left = piece.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, at, std::size_t(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            at += n;
            left -= n;
        }
        return true;
    }

    void run()
    {
        Sha256 hash;
        Outcome outcome;
        for (;;) {
            QByteArray piece;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return stopping || ending || !queue.empty(); });
                // Checked before the queue, so that stopping wins over pieces still waiting.
                if (stopping) {
                    outcome.error = QStringLiteral("cannot write %1: stopped before the end").arg(path);
                    break;
                }
                if (queue.empty()) { // ending, and everything is written
                    // The close comes before the hash is given out, because a delayed write error
                    // may show up only there. Setting fd to -1 keeps the code after the loop from
                    // closing it again.
                    lock.unlock();
                    const int closed = ::close(std::exchange(fd, -1));
                    if (closed != 0 && errno != EINTR)
                        outcome.error = failureText("write", errno);
                    else
                        outcome.hash = toHex(hash.finish());
                    break;
                }
                // Taken out under the lock but written without it, so that append can go on
                // queueing during a slow write.
                piece = std::move(queue.front());
                queue.pop_front();
                queued -= piece.size();
            }
            changed.notify_all(); // room in the queue
            if (!writeAll(piece)) {
                outcome.error = failureText("write", errno);
                // Set under the lock, so that an append about to wait cannot miss it; one already
                // waiting wakes up and throws.
                std::lock_guard lock(mutex);
                failed = true;
                changed.notify_all();
                break;
            }
            hash.update(piece);
        }
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
        // Every break in the loop leads here, so a waiting finish() gets its outcome after a stop
        // or a failed write too.
        done.addResult(outcome);
        done.finish();
    }
};

HashingFileWriter::HashingFileWriter(QString path, qsizetype queueLimit)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->path = std::move(path);
    // A limit of zero or less becomes 1, which lets in one piece at a time.
    m_shared->queueLimit = std::max<qsizetype>(queueLimit, 1);
    const QByteArray name = QFile::encodeName(m_shared->path);
    m_shared->fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_shared->fd < 0)
        throw FileSystemError(m_shared->failureText("write", errno).toStdString());
    m_shared->done.start();
    // The plain pointer stays valid because the destructor joins the thread before it lets go of
    // m_shared.
    m_shared->thread = std::thread([shared = m_shared.get()] { shared->run(); });
}

HashingFileWriter::~HashingFileWriter()
{
    {
        // Has no effect on a thread that already ended after finish(). Otherwise the join still
        // waits for the write in progress.
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->changed.notify_all();
    if (m_shared->thread.joinable())
        m_shared->thread.join();
}

void HashingFileWriter::append(QByteArray piece)
{
    if (piece.isEmpty())
        return;
    std::unique_lock lock(m_shared->mutex);
    // A piece larger than the whole queue still goes in once the queue is empty.
    m_shared->changed.wait(lock, [this, &piece] {
        // With a limit of 4 MiB and 3 MiB queued, a piece of 1 MiB goes in and one of 2 MiB waits.
        return m_shared->failed || m_shared->queued == 0 || m_shared->queued + piece.size() <= m_shared->queueLimit;
    });
    if (m_shared->failed)
        throw FileSystemError(("cannot write " + m_shared->path).toStdString());
    m_shared->queued += piece.size();
    m_shared->queue.push_back(std::move(piece));
    lock.unlock();
    m_shared->changed.notify_all();
}

QCoro::Task<QString> HashingFileWriter::finish()
{
    // The shared state outlives this object only as long as this coroutine holds it.
    const std::shared_ptr<Shared> shared = m_shared;
    {
        std::lock_guard lock(shared->mutex);
        // The thread looks at this flag only with an empty queue, so pieces handed over earlier
        // are still written.
        shared->ending = true;
    }
    shared->changed.notify_all();
    const QFuture<Outcome> future = shared->done.future();
    const Outcome outcome = co_await future;
    if (!outcome.error.isEmpty())
        throw FileSystemError(outcome.error.toStdString());
    QString hash = outcome.hash;
    co_return hash;
}

} // namespace quenholt
