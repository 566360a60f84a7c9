#pragma once

// How Qt Test prints an account failure.

#include "account/authfailure.h"
#include "support/printing.h"

namespace quenholt {

inline char* toString(AuthFailure failure)
{
    return qstrdup(toText(failure).c_str());
}

} // namespace quenholt
