#pragma once

// Writing and renaming files so that a crash or a power loss leaves either the old state or the new
// one on the disk. A rename is only durable once the folder that holds the name is flushed, and the
// renamed file's bytes only once the file itself was flushed before the rename. Every step fails
// with NoSpaceError when the file system is full (or the quota used up), else with FileSystemError.
// Blocking: run them on a background worker.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string>

namespace quenholt {

// Whether `error` (an errno value) means there is no room left to write.
bool isNoSpace(int error);

// Throws NoSpaceError for isNoSpace(error), else FileSystemError, saying "<what> <path>: <reason>".
[[noreturn]] void throwFileError(const std::string& what, const QString& path, int error);

// Writes all of `bytes` to an open file at its current offset.
void writeAll(int descriptor, QByteArrayView bytes, const QString& path);

// Flushes an open file's bytes and status to the disk.
void flushFile(int descriptor, const QString& path);

// Flushes the folder itself: the names created, renamed or deleted in it.
void flushFolder(const QString& folder);

// Flushes everything written to the file system that holds `path`, in one call.
void flushFileSystem(const QString& path);

// Replaces the file at `path` in one step: the bytes go to "<path>.tmp", which is flushed, renamed
// over `path`, and the folder flushed. When anything fails, `path` keeps its old content and the
// temporary file is removed. The folder must exist.
void replaceFileDurably(const QString& path, const QByteArray& bytes);

} // namespace quenholt
