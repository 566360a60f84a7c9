#include "common/durablefile.h"

#include "common/failure.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace quenholt {

namespace {

// An open descriptor, closed when this goes.
class Descriptor {
public:
    Descriptor(const QString& path, int flags, const char* what)
        : m_fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666))
    {
        if (m_fd < 0)
            throwFileError(what, path, errno);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }
    // Closes it; a failure here (a delayed write error) is the write's failure.
    void close(const QString& path)
    {
        if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR)
            throwFileError("cannot write", path, errno);
    }

private:
    int m_fd;
};

int flushDescriptor(int descriptor)
{
#if defined(__APPLE__)
    // fsync leaves the bytes in the drive's cache there; the full flush reaches the medium.
    if (::fcntl(descriptor, F_FULLFSYNC) == 0)
        return 0;
#endif
    return ::fsync(descriptor) == 0 ? 0 : errno;
}

// Creates the file or replaces its whole content in place, and flushes it.
void writeFileFlushed(const QString& path, const QByteArray& bytes)
{
    Descriptor file(path, O_WRONLY | O_CREAT | O_TRUNC, "cannot write");
    writeAll(file.fd(), bytes, path);
    flushFile(file.fd(), path);
    file.close(path);
}

} // namespace

bool isNoSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

void throwFileError(const std::string& what, const QString& path, int error)
{
    const std::string text = what + " " + path.toStdString() + ": " + std::strerror(error);
    if (isNoSpace(error))
        throw NoSpaceError(text);
    throw FileSystemError(text);
}

void writeAll(int descriptor, QByteArrayView bytes, const QString& path)
{
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), std::size_t(bytes.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throwFileError("cannot write", path, written < 0 ? errno : ENOSPC);
        bytes = bytes.sliced(written);
    }
}

void flushFile(int descriptor, const QString& path)
{
    if (const int error = flushDescriptor(descriptor))
        throwFileError("cannot flush", path, error);
}

void flushFolder(const QString& folder)
{
    Descriptor handle(folder, O_RDONLY | O_DIRECTORY, "cannot open the folder");
    flushFile(handle.fd(), folder);
}

void flushFileSystem(const QString& path)
{
    Descriptor handle(path, O_RDONLY, "cannot open");
#if defined(__APPLE__)
    ::sync();
#else
    if (::syncfs(handle.fd()) != 0)
        throwFileError("cannot flush the file system of", path, errno);
#endif
}

void replaceFileDurably(const QString& path, const QByteArray& bytes)
{
    const QString temporary = path + QStringLiteral(".tmp");
    try {
        writeFileFlushed(temporary, bytes);
        // rename() replaces the target in one step; QFile::rename refuses an existing one.
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
            throwFileError("cannot move " + temporary.toStdString() + " to", path, errno);
        flushFolder(QFileInfo(path).path());
    } catch (const FileSystemError&) {
        QFile::remove(temporary); // nothing there once the rename happened
        throw;
    }
}

} // namespace quenholt
