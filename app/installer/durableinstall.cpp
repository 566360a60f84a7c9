#include "installer/durableinstall.h"

#include "common/durablefile.h"
#include "common/failure.h"
#include "installer/patchfailure.h"
#include "installer/pathrule.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace quenholt {

namespace {

// What the index holds per file beside its path: {"sha256":"<64 digits>","modified":<13 digits>},
// with room to spare.
constexpr std::int64_t indexBytesPerFile = 128;
constexpr std::int64_t indexBytesFixed = 256;

using Identity = std::pair<dev_t, ino_t>;

std::optional<Identity> identityOf(const QString& path, bool* isFile = nullptr)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    if (isFile)
        *isFile = S_ISREG(status.st_mode);
    return Identity(status.st_dev, status.st_ino);
}

} // namespace

std::int64_t spaceNeeded(const UpdatePlan& plan, std::int64_t blockSize, int atOnce)
{
    const std::int64_t block = std::max<std::int64_t>(blockSize, 1);
    const auto blocks = [block](std::int64_t bytes) { return (bytes + block - 1) / block * block; };
    std::int64_t needed = 0;
    QSet<QString> folders;
    for (const PatchFile& file : plan.files) {
        needed += blocks(file.size);
        folders.insert(QFileInfo(file.path).path());
    }
    needed += std::int64_t(folders.size()) * block;
    // A delta or encoding is held on the disk until its file is built; the first way tried is the one
    // counted, and a file whose first way fails gives its blob up before the next one comes.
    std::vector<std::int64_t> held;
    for (const PatchFile& file : plan.files) {
        const FileWay first = plan.waysFor(file).front();
        // A delta that claims more bytes than its file (only a launcher without encodings tries one)
        // can't arrive whole in any real release: it is not counted against the update.
        if (first.kind != FileWay::Kind::whole && first.size < file.size)
            held.push_back(blocks(first.size));
    }
    const std::size_t most = std::min(held.size(), std::size_t(std::max(atOnce, 1)));
    std::partial_sort(held.begin(), held.begin() + std::ptrdiff_t(most), held.end(), std::greater<>());
    for (std::size_t i = 0; i < most; ++i)
        needed += held[i];
    // Paths as the index writes them: a quote or a backslash doubles in JSON.
    std::int64_t index = indexBytesFixed + 2 * std::int64_t(plan.manifest.version.toUtf8().size());
    for (const PatchFile& file : plan.manifest.files)
        index += 2 * std::int64_t(file.path.toUtf8().size()) + indexBytesPerFile;
    return needed + blocks(index);
}

void requireFreeSpace(const QString& folder, const UpdatePlan& plan, int atOnce)
{
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(folder).constData(), &space) != 0)
        throwFileError("cannot read the free space of", folder, errno);
    const std::int64_t blockSize = std::int64_t(space.f_frsize ? space.f_frsize : space.f_bsize);
    // f_bavail: what a user without the file system's reserve may write.
    const std::int64_t available = std::int64_t(space.f_bavail) * blockSize;
    const std::int64_t needed = spaceNeeded(plan, blockSize, atOnce);
    if (needed > available)
        throw DiskFullException(needed - available);
}

QStringList deleteStale(const QStringList& stale, const QStringList& kept)
{
    std::set<Identity> release;
    for (const QString& path : kept)
        if (const std::optional<Identity> identity = identityOf(path))
            release.insert(*identity);
    QStringList deleted;
    for (const QString& path : stale) {
        bool isFile = false;
        const std::optional<Identity> identity = identityOf(path, &isFile);
        // Nothing there, not a plain file, or a name of a file the new release has: left alone.
        if (!identity || !isFile || release.count(*identity))
            continue;
        if (!QFile::remove(path))
            throw FileSystemError("cannot delete " + path.toStdString());
        deleted.append(path);
    }
    return deleted;
}

QStringList foldersOf(const QStringList& files, const QString& gameFolder)
{
    const QString top = normalisedPath(gameFolder);
    QSet<QString> seen;
    QStringList folders;
    const auto add = [&](const QString& folder) {
        if (seen.contains(folder))
            return false;
        seen.insert(folder);
        folders.append(folder);
        return true;
    };
    for (const QString& file : files) {
        // Files are strictly inside the game folder: the walk ends there, or at a folder whose own
        // folders were added with it.
        for (QString folder = QFileInfo(file).path(); folder.size() > top.size() && add(folder);
             folder = QFileInfo(folder).path()) {
        }
    }
    add(top);
    add(QFileInfo(top).path()); // the game folder itself may be new
    return folders;
}

void flushFolders(const QStringList& folders)
{
    for (const QString& folder : folders)
        if (QFileInfo(folder).isDir())
            flushFolder(folder);
}

} // namespace quenholt
