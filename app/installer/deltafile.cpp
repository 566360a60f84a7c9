#include "installer/deltafile.h"

#include "common/durablefile.h"
#include "common/failure.h"
#include "common/sha256.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenholt {

namespace {

// Reads from the old file go through a window: copies of small blocks mostly follow one another.
// A read that does not continue the previous one takes only a page or so, so that a delta that
// copies blocks from all over the old file does not read a whole window for each.
constexpr std::uint64_t windowSize = 1 << 20;
constexpr std::uint64_t jumpRead = 4096;
// Bytes of the new file written at a time.
constexpr qsizetype outputBuffer = 1 << 20;
// The disk starts writing the new file every this many bytes while the rest is being made, so that
// the flush at the end waits for little more than the last piece.
constexpr std::uint64_t writeBehind = 8 << 20;

class Descriptor {
public:
    Descriptor(const QString& path, int flags)
        : m_fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666))
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }
    // Closes it now; the errno value of a failure, else 0.
    int close()
    {
        const int result = ::close(std::exchange(m_fd, -1));
        return result == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

class OldFile : public Delta::Old {
public:
    explicit OldFile(const QString& path)
        : m_path(path)
        , m_file(path, O_RDONLY)
        , m_window(std::make_unique<char[]>(windowSize))
    {
        struct stat status {};
        if (m_file.fd() < 0 || ::fstat(m_file.fd(), &status) != 0)
            throwFileError("cannot read", path, errno);
        m_length = std::uint64_t(status.st_size);
        ::posix_fadvise(m_file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    std::uint64_t length() const override { return m_length; }

    QByteArrayView at(std::uint64_t offset, std::uint64_t most) override
    {
        if (offset < m_start || offset >= m_start + m_filled) {
            const std::uint64_t wanted = offset == m_start + m_filled ? windowSize : std::max(most, jumpRead);
            const auto count = std::size_t(std::min({wanted, windowSize, m_length - offset}));
            ssize_t got = 0;
            do
                got = ::pread(m_file.fd(), m_window.get(), count, off_t(offset));
            while (got < 0 && errno == EINTR);
            if (got < 0)
                throwFileError("cannot read", m_path, errno);
            m_start = offset;
            m_filled = std::uint64_t(got);
        }
        const std::uint64_t from = offset - m_start;
        return QByteArrayView(m_window.get() + from, qsizetype(std::min(most, m_filled - from)));
    }

private:
    QString m_path;
    Descriptor m_file;
    std::uint64_t m_length = 0;
    std::unique_ptr<char[]> m_window;
    std::uint64_t m_start = 0;
    std::uint64_t m_filled = 0;
};

// The new file, hashed as it is written.
class NewFile : public Delta::Output {
public:
    explicit NewFile(const QString& path)
        : m_path(path)
        , m_file(path, O_WRONLY | O_CREAT | O_TRUNC)
        , m_buffer(std::make_unique<char[]>(outputBuffer))
    {
        if (m_file.fd() < 0)
            throwFileError("cannot write", path, errno);
    }

    void append(QByteArrayView bytes) override
    {
        if (m_used == 0 && bytes.size() >= outputBuffer) {
            write(bytes);
            return;
        }
        while (!bytes.isEmpty()) {
            const qsizetype n = std::min(bytes.size(), outputBuffer - m_used);
            std::memcpy(m_buffer.get() + m_used, bytes.data(), std::size_t(n));
            m_used += n;
            bytes = bytes.sliced(n);
            if (m_used == outputBuffer)
                flushBuffer();
        }
    }

    // The SHA-256 of everything appended.
    QByteArray finish()
    {
        flushBuffer();
        return m_sha256.finish();
    }

    // Flushes the file to the disk and closes it.
    void keep()
    {
        flushFile(m_file.fd(), m_path);
        if (const int error = m_file.close())
            throwFileError("cannot write", m_path, error);
    }

private:
    void flushBuffer()
    {
        write(QByteArrayView(m_buffer.get(), m_used));
        m_used = 0;
    }

    void write(QByteArrayView bytes)
    {
        m_sha256.update(bytes);
        writeAll(m_file.fd(), bytes, m_path);
        m_written += std::uint64_t(bytes.size());
        if (m_written - m_started >= writeBehind) {
            // Only a request to start: whether the bytes reached the disk is the final flush's answer.
            ::sync_file_range(m_file.fd(), off_t(m_started), off_t(m_written - m_started), SYNC_FILE_RANGE_WRITE);
            m_started = m_written;
        }
    }

    QString m_path;
    Descriptor m_file;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_started = 0; // where the bytes begin whose writing the disk was not yet asked to start
    Sha256 m_sha256;
};

} // namespace

bool rebuildFile(const QString& source, Delta::Input& delta, std::int64_t size, const QString& sha256,
                 const QString& target)
{
    bool kept = false;
    try {
        OldFile old(source);
        NewFile result(target);
        Delta::apply(old, delta, size, result);
        if (toHex(result.finish()) == sha256) {
            result.keep();
            kept = true;
        }
    } catch (...) {
        QFile::remove(target);
        throw;
    }
    if (!kept)
        QFile::remove(target);
    return kept;
}

} // namespace quenholt
