#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace quenholt {

// What the installer reads of a file's status.
struct FileStatus {
    bool isFile = false; // a regular file (links followed) is there
    std::int64_t size = 0;
    std::int64_t modifiedMs = 0; // modification time in whole milliseconds since the epoch, rounded down
    bool ownerExecutable = false;
};

// The status of the file at `path`, following links. Nothing there, or something that is not a
// regular file, gives isFile false; any other failure to read the status fails with FileSystemError.
FileStatus fileStatus(const QString& path);

// The statuses of `paths`, in their order (each as fileStatus gives it).
std::vector<FileStatus> statusesOf(const QStringList& paths);

} // namespace quenholt
