#pragma once

// The content-addressed store of a release root: every file and delta lies in "blobs/" under the
// SHA-256 of its content.

#include <QString>

#include <functional>

namespace quenholt::publish {

// Told how many more bytes were read, for progress displays.
using ByteCounter = std::function<void(qint64)>;

struct FileDigest {
    qint64 size = 0;
    QString sha256; // 64 lower-case hexadecimal digits
};

// Length and SHA-256 of a file's content, read as a stream in large blocks. Fails with FileSystemError.
FileDigest digestOfFile(const QString& path, const ByteCounter& counted = {});

// "<root>/blobs/<sha256>"
QString blobPath(const QString& root, const QString& sha256);

enum class BlobState {
    missing,
    intact,    // a regular file of the right length whose content hashes to its name
    wrongSize, // a regular file of another length (its content is not read)
    wrongHash, // the right length, but content that hashes to something else
    notAFile,  // a folder, a link or anything else that is not a regular file
};

// What lies at `path` compared with the blob it should be. Fails with FileSystemError when it can't be read.
BlobState blobState(const QString& path, qint64 size, const QString& sha256, const ByteCounter& counted = {});

// Copies `source` to `target` through a temporary name beside it, then renames it into place, so that
// `target` is never seen half-written. The copy must have the length and hash of `expected`: a source
// that changed since it was hashed fails with PublishError, and nothing is left at `target`.
void writeBlob(const QString& source, const QString& target, const FileDigest& expected,
               const ByteCounter& counted = {});

// Replaces `path` with `bytes` through a temporary name beside it. Fails with FileSystemError.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace quenholt::publish
