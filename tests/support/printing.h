#pragma once

// How Qt Test prints the launcher's own values when a comparison fails.

#include "common/failure.h"

#include <QTest>

#include <optional>

namespace quenholt {

inline char* toString(AuthFailure failure)
{
    return qstrdup(toText(failure).c_str());
}
inline char* toString(PatchFailure failure)
{
    return qstrdup(toText(failure).c_str());
}

template <typename T> char* toString(const std::optional<T>& value)
{
    return value ? toString(*value) : qstrdup("nothing");
}

} // namespace quenholt
