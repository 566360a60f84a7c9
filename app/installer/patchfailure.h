#pragma once

#include "common/failure.h"

#include <cstdint>
#include <string>

namespace quenholt {

// Why the game installer failed.
enum class PatchFailure {
    unavailable,
    unauthorised,
    unsigned_, // "unsigned" is a C++ keyword; the text form is "PatchFailure.unsigned"
    corrupt,
    unsafePath,
    diskFull, // the game folder's file system has no room for the update
};

// "PatchFailure.<name>"
std::string toText(PatchFailure failure);

class PatchException : public Failure {
public:
    explicit PatchException(PatchFailure failure);
    PatchFailure failure;
};

// PatchException(diskFull): the update does not fit. `missingBytes` is how much more free space the
// update needs when that was known before fetching; 0 when the disk filled up while writing.
class DiskFullException : public PatchException {
public:
    explicit DiskFullException(std::int64_t missingBytes = 0);
    std::int64_t missingBytes;
};

} // namespace quenholt
