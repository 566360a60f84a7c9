#pragma once

// Rebuilding a file on the disk from a delta: the old file is read by offset and the new one written
// and hashed as it is produced, so that memory stays a few pieces whatever the files' sizes.

#include "installer/delta.h"

#include <QString>

#include <cstdint>

namespace quenholt {

// Writes the new file of `size` bytes rebuilt from the old file at `source` and `delta` to `target`
// (created or replaced). True when the result's SHA-256 is `sha256` (lower-case hexadecimal): the
// target then holds it, flushed to the disk. Otherwise the target is removed, and the answer is
// false or the failure passes through: FormatError for the delta, FileSystemError for the files.
bool rebuildFile(const QString& source, Delta::Input& delta, std::int64_t size, const QString& sha256,
                 const QString& target);

} // namespace quenholt
