#include "installer/mappedfiles.h"

#include "common/durablefile.h"
#include "common/failure.h"
#include "common/sha256.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenholt {

namespace {

// The disk starts writing the new file every this many bytes while the rest is being made, so that
// the flush at the end waits for little more than the last piece.
constexpr std::int64_t writeBehind = 8 << 20;

// Files from this size on let go of their pages as they are made (see MappedTarget); smaller ones are
// held whole, which costs little and saves the calls.
constexpr std::int64_t releaseFrom = 32 << 20;

// Produced bytes are hashed once this many have come (a decoder may say every few bytes how far it is),
// while they are still in the processor's cache.
constexpr std::int64_t hashPiece = 64 << 10;

// Files up to this size are made in memory and written in one go when kept. Writing a mapped file
// costs the kernel a fault and the file system's bookkeeping for every page (over a third of the time
// of decoding a 7 MB zstd frame into one); memory of the process's own takes a fault for every 2 MiB
// where the system gives huge pages, and writing it out costs a copy. The pages held are the same:
// a mapped file's written pages count as the process's too until it is unmapped, and files from
// releaseFrom on are mapped and let go of as they are made.
constexpr std::int64_t inMemoryUpTo = releaseFrom;
// Up to this size a file made in memory comes from the allocator: its own mapping (and its unmapping,
// which interrupts each core the process runs on) would cost more than the file.
constexpr std::int64_t allocatedUpTo = 1 << 20;

std::size_t pageSize()
{
    static const std::size_t size = std::size_t(::sysconf(_SC_PAGESIZE));
    return size;
}

// Stands in for the bytes of an empty file, which has no mapping.
char emptyFile[1];

} // namespace

MappedOld::MappedOld(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throwFileError("cannot read", path, error);
    }
    if (status.st_size > 0) {
        m_map = ::mmap(nullptr, std::size_t(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (m_map == MAP_FAILED) {
            m_map = nullptr;
            const int error = errno;
            ::close(fd);
            throwFileError("cannot read", path, error);
        }
        m_size = qsizetype(status.st_size);
        // A patch mostly reads the old file front to back, but refers back to any of it.
        ::madvise(m_map, std::size_t(m_size), MADV_WILLNEED);
    }
    ::close(fd); // the mapping keeps the file
}

void MappedOld::releasePages() const
{
    if (m_map)
        ::madvise(m_map, std::size_t(m_size), MADV_DONTNEED);
}

MappedOld::~MappedOld()
{
    if (m_map)
        ::munmap(m_map, std::size_t(m_size));
}

MappedOld mapOldFile(const QString& source, const QString& target)
{
    try {
        return MappedOld(source);
    } catch (...) {
        QFile::remove(target);
        throw;
    }
}

MappedTarget::MappedTarget(const QString& path, std::int64_t size)
    : m_path(path)
    , m_size(size)
    , m_data(emptyFile)
    , m_sha256(std::make_unique<Sha256>())
{
    if (size < 0)
        throw FormatError("A file of negative size.");
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        throwFileError("cannot write", path, errno);
    if (size == 0)
        return;
    if (size <= allocatedUpTo) {
        m_buffer = std::make_unique_for_overwrite<char[]>(std::size_t(size));
        m_data = m_buffer.get();
        return;
    }
    if (size <= inMemoryUpTo) {
        m_anonymous = ::mmap(nullptr, std::size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_anonymous == MAP_FAILED) {
            const int error = errno; // no memory: a failure of this file, as when a mapping of it fails
            m_anonymous = nullptr;
            release();
            throwFileError("cannot make", path, error);
        }
#if defined(__linux__)
        ::madvise(m_anonymous, std::size_t(size), MADV_HUGEPAGE); // only a wish
#endif
        m_data = static_cast<char*>(m_anonymous);
        return;
    }
    try {
#if defined(__linux__)
        // The room for every byte, now: writes to a mapping of a file that has none fail only as a
        // fault (SIGBUS) on the page that found the disk full.
        if (const int error = ::posix_fallocate(m_fd, 0, off_t(size)))
            throwFileError("cannot write", path, error);
#else
        if (::ftruncate(m_fd, off_t(size)) != 0)
            throwFileError("cannot write", path, errno);
#endif
        m_map = ::mmap(nullptr, std::size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (m_map == MAP_FAILED) {
            m_map = nullptr;
            throwFileError("cannot write", path, errno);
        }
        m_data = static_cast<char*>(m_map);
    } catch (...) {
        release();
        throw;
    }
}

MappedTarget::~MappedTarget()
{
    release();
}

void MappedTarget::release() noexcept
{
    if (m_map)
        ::munmap(m_map, std::size_t(m_size));
    m_map = nullptr;
    if (m_anonymous)
        ::munmap(m_anonymous, std::size_t(m_size));
    m_anonymous = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_kept)
        QFile::remove(m_path);
}

void MappedTarget::produced(std::int64_t end)
{
    if (end <= m_produced)
        return;
    m_produced = end;
    if (m_produced - m_hashed >= hashPiece)
        hashProduced();
#if defined(__linux__)
    if (m_map && m_produced - m_writing >= writeBehind) {
        // Only a request to start: whether the bytes reached the disk is the final flush's answer.
        ::sync_file_range(m_fd, off_t(m_writing), off_t(m_produced - m_writing), SYNC_FILE_RANGE_WRITE);
        if (m_size >= releaseFrom) {
            // Up to the piece just handed to the disk, in whole pages: a shared mapping's written pages
            // stay dirty in the page cache when the process lets go of them.
            const std::int64_t end = m_writing / std::int64_t(pageSize()) * std::int64_t(pageSize());
            if (end > m_released) {
                ::madvise(m_data + m_released, std::size_t(end - m_released), MADV_DONTNEED);
                m_released = end;
            }
            if (m_old)
                m_old->releasePages();
        }
        m_writing = m_produced;
    }
#endif
}

void MappedTarget::hashProduced()
{
    m_sha256->update(QByteArrayView(m_data + m_hashed, qsizetype(m_produced - m_hashed)));
    m_hashed = m_produced;
}

bool MappedTarget::keep(const QString& sha256)
{
    if (m_produced != m_size)
        return false;
    hashProduced();
    if (toHex(m_sha256->finish()) != sha256)
        return false;
    if (m_buffer || m_anonymous) {
        writeAll(m_fd, QByteArrayView(m_data, qsizetype(m_size)), m_path);
#if defined(__linux__)
        // As the mapped files do while they are made: the disk starts writing now, not in the flush at
        // the end (only a request: the flush reports what failed).
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }
    if (m_map)
        ::munmap(m_map, std::size_t(m_size)); // the written pages stay in the page cache, to be flushed
    m_map = nullptr;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throwFileError("cannot write", m_path, errno);
    m_kept = true;
    return true;
}

} // namespace quenholt
