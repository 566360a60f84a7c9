/*
 * Deletes, renames, swaps and creates file-system entries with the platform's own calls. Deletion
 * may have to walk a whole tree, so it goes to a background job, while the others make one system
 * call within the coroutine. Failures are thrown as FileSystemError with the path and the system's
 * reason, except in the swap, which reports them as false.
 */
#include "self_update/bundlefiles.h"

#include "common/failure.h"
#include "installer/backgroundjob.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>

namespace quenholt {

namespace {

std::string failureText(const char* what, const QString& path, const std::string& reason)
{
    return std::string(what) + " " + path.toStdString() + ": " + reason;
}

void deleteNow(const QString& path)
{
    namespace fs = std::filesystem;
    const fs::path target(QFile::encodeName(path).toStdString());
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    // Tested before `error`, because a missing path can come with an error code set as well.
    if (status.type() == fs::file_type::not_found)
        return;
    if (error)
        throw FileSystemError(failureText("Couldn't look at", path, error.message()));
    if (status.type() == fs::file_type::directory)
        fs::remove_all(target, error); // removes links inside, never what they point to
    else
        fs::remove(target, error);
    if (error)
        throw FileSystemError(failureText("Couldn't delete", path, error.message()));
}

} // namespace

QCoro::Task<void> BundleFiles::deleteAnything(QString path)
{
    auto deleting = inBackground(&deleteNow, std::move(path));
    co_await std::move(deleting);
}

QCoro::Task<void> BundleFiles::rename(QString from, QString to)
{
    // POSIX rename replaces an existing file, or an empty folder when a folder is moved, but fails
    // if the target folder has contents.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw FileSystemError(failureText("Couldn't move", from, std::strerror(errno)));
    co_return;
}

QCoro::Task<bool> BundleFiles::exchange(QString a, QString b)
{
    const QByteArray first = QFile::encodeName(a);
    const QByteArray second = QFile::encodeName(b);
#if defined(__linux__)
    // Both names must exist for an exchange. Relative paths start from the current directory.
    co_return ::renameat2(AT_FDCWD, first.constData(), AT_FDCWD, second.constData(), RENAME_EXCHANGE) == 0;
#elif defined(__APPLE__)
    co_return ::renamex_np(first.constData(), second.constData(), RENAME_SWAP) == 0;
#else
    co_return false;
#endif
}

QCoro::Task<QString> BundleFiles::makeTemporaryFolder(QString folder, QString prefix)
{
    // mkdtemp needs the six X at the very end and overwrites them in this buffer, so `name` holds
    // the real path afterwards. The new folder is open to its owner only.
    QByteArray name = QFile::encodeName(folder + QLatin1Char('/') + prefix) + "XXXXXX";
    if (!::mkdtemp(name.data()))
        throw FileSystemError(failureText("Couldn't create a folder in", folder, std::strerror(errno)));
    co_return QFile::decodeName(name);
}

} // namespace quenholt
