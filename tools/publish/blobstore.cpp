/*
 * Stores release files under the hash of their content and checks what is already stored. Reading
 * goes through readBlocks, which feeds hashing, copying and the progress counter from one pass
 * over the file. Writing goes through QSaveFile, so an exception before commit() leaves the target
 * as it was. Callers hash a source with digestOfFile first and hand that digest to writeBlob,
 * which hashes again while copying.
 */
#include "publish/blobstore.h"
#include "publish/publishtext.h"

#include "common/failure.h"
#include "common/sha256.h"
#include "publish/publisherror.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace quenholt::publish {

namespace {

constexpr qint64 blockSize = 1 << 20;

[[noreturn]] void failToRead(const QFile& file)
{
    throw FileSystemError("cannot read " + text(file.fileName()) + ": " + text(file.errorString()));
}

// Reads `file` to its end in large blocks, handing each block to `take`.
template <typename Take> void readBlocks(QFile& file, const ByteCounter& counted, Take take)
{
    QByteArray block(blockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), blockSize);
        if (n < 0)
            failToRead(file);
        if (n == 0)
            return;
        // The view points into the one buffer that the next read overwrites, so `take` must use
        // the bytes before it returns.
        take(QByteArrayView(block.constData(), n));
        // The counter is empty by default, and calling an empty std::function would throw.
        if (counted)
            counted(n);
    }
}

// What is at `path` without following a link: nothing when there is nothing.
std::optional<struct stat> statusOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        // Only ENOENT counts as absence; a folder that may not be searched, for example, throws
        // instead of passing for a missing blob.
        if (errno == ENOENT)
            return std::nullopt;
        throw FileSystemError("cannot read the status of " + text(path) + ": " + std::strerror(errno));
    }
    return status;
}

} // namespace

FileDigest digestOfFile(const QString& path, const ByteCounter& counted)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        failToRead(file);
    Sha256 hash;
    FileDigest digest;
    readBlocks(file, counted, [&](QByteArrayView block) {
        hash.update(block);
        digest.size += block.size();
    });
    digest.sha256 = toHex(hash.finish());
    return digest;
}

QString blobPath(const QString& root, const QString& sha256)
{
    return root + QStringLiteral("/blobs/") + sha256;
}

BlobState blobState(const QString& path, qint64 size, const QString& sha256, const ByteCounter& counted)
{
    // The checks run from cheap to costly, so the content is hashed only when type and length
    // already fit.
    const auto status = statusOf(path);
    if (!status)
        return BlobState::missing;
    // lstat describes a link itself, so even a link to an intact blob ends here.
    if (!S_ISREG(status->st_mode))
        return BlobState::notAFile;
    if (qint64(status->st_size) != size)
        return BlobState::wrongSize;
    const FileDigest digest = digestOfFile(path, counted);
    // The file may have changed length since lstat; digest.size counts the bytes that were really
    // hashed.
    if (digest.size != size)
        return BlobState::wrongSize;
    return digest.sha256 == sha256 ? BlobState::intact : BlobState::wrongHash;
}

void writeBlob(const QString& source, const QString& target, const FileDigest& expected, const ByteCounter& counted)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        failToRead(in);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw FileSystemError("cannot write " + text(target) + ": " + text(out.errorString()));
    Sha256 hash;
    qint64 copied = 0;
    readBlocks(in, counted, [&](QByteArrayView block) {
        hash.update(block);
        copied += block.size();
        // Throwing here leaves `out` uncommitted, and its destructor discards the temporary file.
        if (out.write(block.constData(), block.size()) != block.size())
            throw FileSystemError("cannot write " + text(target) + ": " + text(out.errorString()));
    });
    // What was hashed before is what the manifest will say; a copy of anything else must not be stored
    // under that name.
    if (copied != expected.size || toHex(hash.finish()) != expected.sha256) {
        out.cancelWriting();
        throw PublishError(text(source) + " changed while it was being published; nothing of it was stored");
    }
    // Only this puts the copy at `target`, which is why the length and hash are compared before
    // it.
    if (!out.commit())
        throw FileSystemError("cannot write " + text(target) + ": " + text(out.errorString()));
}

void writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    // Nothing at `path` is fine, as the file is then created; a folder or a link is refused before
    // anything is written.
    const auto status = statusOf(path);
    if (status && !S_ISREG(status->st_mode))
        throw FileSystemError(text(path) + " exists and is not a regular file");
    QSaveFile out(path);
    // The order matters: a failed open or a short write skips commit(), so the earlier content of
    // `path` stays.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw FileSystemError("cannot write " + text(path) + ": " + text(out.errorString()));
}

} // namespace quenholt::publish
