#pragma once

// How Qt Test prints an installer failure.

#include "installer/patchfailure.h"
#include "support/printing.h"

namespace quenholt {

inline char* toString(PatchFailure failure)
{
    return qstrdup(toText(failure).c_str());
}

} // namespace quenholt
