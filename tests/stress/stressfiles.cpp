/*
 * Writes the two game releases from a seeded generator and reads a folder back as a tree of
 * entries that can be compared with them. Releases are built pairwise, path by path, with the old
 * and new content of a file side by side. The copy and remove helpers report failure by their
 * result, whereas writing a release throws, since a harness with half a release has nothing to
 * compare against.
 */
#include "stressfiles.h"

#include "common/sha256.h"
#include "support/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace quenholt::stress {

namespace {

// A short write is a failure like a failed open. The mode is set explicitly because a newly
// created file is not executable, and scanTree records the owner's execute bit as part of the
// entry.
void put(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    file.close();
    if (executable && ::chmod(QFile::encodeName(path).constData(), 0755) != 0)
        throw std::runtime_error("cannot make " + path.toStdString() + " runnable");
}

// `bytes` with a few short runs overwritten and one run inserted: a delta rebuilds it from little.
QByteArray edited(QByteArray bytes, QRandomGenerator& random)
{
    for (int i = 0; i < 4; ++i) {
        // The input must be longer than 600 bytes. A run has 300 to 599 bytes, so it ends inside
        // the content and overwrites without growing it: of 150000 bytes, the last start is 149399
        // and the furthest end 149998.
        const qsizetype at = random.bounded(int(bytes.size() - 600));
        const QByteArray run = test::randomBytes(300 + random.bounded(300), random.generate());
        bytes.replace(at, run.size(), run);
    }
    // The insertion moves everything behind it by 1000 bytes, so unchanged content also turns up
    // at new offsets.
    bytes.insert(random.bounded(int(bytes.size())), test::randomBytes(1000, random.generate()));
    return bytes;
}

} // namespace

Tree scanTree(const QString& root)
{
    Tree tree;
    // Hidden entries are asked for because the installer's index and lock have names that begin
    // with a dot.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        Entry entry;
        // Tested first, so that a link is recorded by its target and not by the content it points
        // to. Its hash, size and time keep their defaults.
        if (info.isSymLink()) {
            entry.link = QFile::decodeName(QByteArray::fromStdString(
                std::filesystem::read_symlink(QFile::encodeName(path).toStdString()).native()));
        } else {
            struct stat status {};
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
                continue; // gone meanwhile
            entry.size = status.st_size;
            entry.executable = (status.st_mode & S_IXUSR) != 0;
            // Whole milliseconds, cut and not rounded: 5 s and 7900000 ns give 5007. The index
            // check compares this number for equality, so its unit and rounding matter.
            entry.modifiedMs = std::int64_t(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
            entry.sha256 = Sha256::hexOfFile(path);
        }
        tree[QDir(root).relativeFilePath(path)] = entry;
    }
    return tree;
}

qint64 writeGameReleases(const QString& a, const QString& b, quint32 seed)
{
    removeFolder(a);
    removeFolder(b);
    QRandomGenerator random(seed);
    // Every draw moves the one generator on, so adding or reordering files changes the content of
    // those after them. The upper bound is exclusive.
    const auto bytes = [&random](int low, int high) {
        return test::randomBytes(low + random.bounded(high - low), random.generate());
    };
    qint64 total = 0;
    // A null array means that the release lacks the file, while an empty one is a file of no
    // bytes. QByteArray() therefore skips a side, and QByteArray("") writes data/empty.txt on
    // both. Only old content is added to the total.
    const auto both = [&](const QString& path, const QByteArray& old, const QByteArray& next, bool run = false) {
        if (!old.isNull()) {
            put(a + u'/' + path, old, run);
            total += old.size();
        }
        if (!next.isNull())
            put(b + u'/' + path, next, run);
    };

    const QByteArray game = bytes(200'000, 300'000);
    both(QStringLiteral("bin/game"), game, edited(game, random), true);
    for (int i = 1; i <= 6; ++i) {
        const QByteArray same = bytes(40'000, 200'000);
        both(QStringLiteral("data/unchanged-%1.bin").arg(i), same, same);
    }
    for (int i = 1; i <= 6; ++i) {
        const QByteArray old = bytes(150'000, 400'000);
        both(QStringLiteral("data/edit-%1.bin").arg(i), old, edited(old, random));
    }
    // Same old content at two paths: the one rebuilds from the other, which is replaced only after.
    const QByteArray shared = bytes(200'000, 250'000);
    // The two calls draw different edits, so the copies are equal in A and differ in B.
    both(QStringLiteral("data/shared.bin"), shared, edited(shared, random));
    both(QStringLiteral("data/shared-copy.bin"), shared, edited(shared, random));
    for (int i = 1; i <= 3; ++i)
        both(QStringLiteral("data/replaced-%1.bin").arg(i), bytes(100'000, 300'000), bytes(100'000, 300'000));
    for (int i = 1; i <= 4; ++i)
        both(QStringLiteral("new/added-%1.bin").arg(i), QByteArray(), bytes(100'000, 300'000));
    for (int i = 1; i <= 5; ++i)
        both(QStringLiteral("old/stale-%1.bin").arg(i), bytes(20'000, 100'000), QByteArray());
    both(QStringLiteral("old/deep/stale-6.bin"), bytes(20'000, 100'000), QByteArray());
    both(QStringLiteral("data/empty.txt"), QByteArray(""), QByteArray(""));
    both(QStringLiteral("data/notes.txt"), QByteArray("release A\n"), QByteArray("release B\n"));
    return total;
}

bool copyFolder(const QString& from, const QString& to)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::copy(fs::path(QFile::encodeName(from).toStdString()), fs::path(QFile::encodeName(to).toStdString()),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    return !error;
}

// A folder that does not exist is no error and gives true, so callers can clear a place before its
// first use.
bool removeFolder(const QString& folder)
{
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    return !error;
}

} // namespace quenholt::stress
