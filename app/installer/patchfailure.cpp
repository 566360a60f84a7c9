/*
 * Turns failure codes into text, which the exceptions carry as their message beside the code
 * itself.
 */
#include "installer/patchfailure.h"

#include <stdexcept>

namespace quenholt {

std::string toText(PatchFailure failure)
{
    switch (failure) {
    case PatchFailure::unavailable:
        return "PatchFailure.unavailable";
    case PatchFailure::unauthorised:
        return "PatchFailure.unauthorised";
    case PatchFailure::unsigned_:
        return "PatchFailure.unsigned";
    case PatchFailure::corrupt:
        return "PatchFailure.corrupt";
    case PatchFailure::unsafePath:
        return "PatchFailure.unsafePath";
    case PatchFailure::diskFull:
        return "PatchFailure.diskFull";
    }
    throw std::logic_error("unknown PatchFailure");
}

// Bases are initialised before members, so the text is made from `f`: `failure` is not set yet.
PatchException::PatchException(PatchFailure f)
    : Failure("PatchException(" + toText(f) + ")")
    , failure(f)
{
}

// The byte count stays out of the message, which reads "PatchException(PatchFailure.diskFull)"
// whatever `missing` is.
DiskFullException::DiskFullException(std::int64_t missing)
    : PatchException(PatchFailure::diskFull)
    , missingBytes(missing)
{
}

} // namespace quenholt
