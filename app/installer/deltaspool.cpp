/*
 * Spools a byte stream into a nameless file, hashing it on the way in, and plays it back through
 * Reader. The first append opens the descriptor; clear empties the file but keeps the descriptor
 * for the next attempt. Reads and writes pass explicit offsets, so the descriptor's own position
 * plays no part.
 */
#include "installer/deltaspool.h"

#include "common/durablefile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace quenholt {

DeltaSpool::DeltaSpool(const QString& folder)
    : m_folder(folder)
    , m_sha256(std::make_unique<Sha256>())
{
}

void DeltaSpool::open()
{
    // A file that never has a name where the file system allows it; else one named at random and
    // unnamed again at once.
    m_fd = ::open(QFile::encodeName(m_folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        QByteArray name = QFile::encodeName(QDir(m_folder).filePath(QStringLiteral(".delta-XXXXXX")));
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd < 0)
            throwFileError("cannot write", m_folder, errno);
        ::unlink(name.constData());
    }
}

DeltaSpool::~DeltaSpool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void DeltaSpool::clear()
{
    if (m_fd >= 0 && ::ftruncate(m_fd, 0) != 0)
        throwFileError("cannot write", m_folder, errno);
    m_size = 0;
    // The old hasher may already be finished by sha256(), so a new attempt needs a fresh one.
    m_sha256 = std::make_unique<Sha256>();
}

void DeltaSpool::append(QByteArrayView bytes)
{
    if (m_fd < 0)
        open();
    m_sha256->update(bytes);
    while (!bytes.isEmpty()) {
        const ssize_t written = ::pwrite(m_fd, bytes.data(), std::size_t(bytes.size()), off_t(m_size));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno; it counts as a full disk instead of looping for ever.
        if (written <= 0)
            throwFileError("cannot write", m_folder, written < 0 ? errno : ENOSPC);
        m_size += written;
        bytes = bytes.sliced(written);
    }
}

QString DeltaSpool::sha256()
{
    return toHex(m_sha256->finish());
}

DeltaSpool::Reader::Reader(const DeltaSpool& spool)
    : m_spool(spool)
{
}

QByteArrayView DeltaSpool::Reader::next(qsizetype most)
{
    if (most > m_capacity) {
        m_buffer = std::make_unique<char[]>(std::size_t(most));
        m_capacity = most;
    }
    qsizetype filled = 0;
    // Nothing appended means size 0: the loop is skipped and pread never sees descriptor -1.
    const qsizetype wanted = qsizetype(std::min<std::int64_t>(most, m_spool.m_size - m_offset));
    while (filled < wanted) {
        const ssize_t got =
            ::pread(m_spool.m_fd, m_buffer.get() + filled, std::size_t(wanted - filled), off_t(m_offset + filled));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file before m_size bytes is an error, not a short piece.
        if (got <= 0)
            throwFileError("cannot read", m_spool.m_folder, got < 0 ? errno : EIO);
        filled += got;
    }
    m_offset += filled;
    return QByteArrayView(m_buffer.get(), filled);
}

} // namespace quenholt
