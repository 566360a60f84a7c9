/*
 * Turns stat results into FileStatus values; statusesOf goes path by path through fileStatus, so
 * one that throws ends the call without a list.
 */
#include "installer/filestatus.h"

#include "common/failure.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace quenholt {

FileStatus fileStatus(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        // Saved at once, because building the message below may overwrite errno.
        const int error = errno;
        // ENOTDIR means that a parent in the path is not a folder, as with "a/b" where "a" is a
        // plain file, so nothing can be there either.
        if (error == ENOENT || error == ENOTDIR)
            return {};
        throw FileSystemError("cannot read the status of " + path.toStdString() + ": " + std::strerror(error));
    }
    if (!S_ISREG(status.st_mode))
        return {};
#if defined(__APPLE__)
    const struct timespec& modified = status.st_mtimespec;
#else
    const struct timespec& modified = status.st_mtim;
#endif
    FileStatus result;
    result.isFile = true;
    result.size = std::int64_t(status.st_size);
    // tv_nsec is never negative, so the division rounds down even before 1970.
    result.modifiedMs = std::int64_t(modified.tv_sec) * 1000 + std::int64_t(modified.tv_nsec) / 1'000'000;
    // Tests the owner's bit alone, whichever user runs the process.
    result.ownerExecutable = (status.st_mode & S_IXUSR) != 0;
    return result;
}

std::vector<FileStatus> statusesOf(const QStringList& paths)
{
    std::vector<FileStatus> statuses;
    statuses.reserve(std::size_t(paths.size()));
    for (const QString& path : paths)
        statuses.push_back(fileStatus(path));
    return statuses;
}

} // namespace quenholt
