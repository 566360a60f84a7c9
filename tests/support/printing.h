#pragma once

// How Qt Test prints the launcher's own values when a comparison fails. The failure kinds are printed by
// support/authprinting.h and support/patchprinting.h, each beside the library that owns them.

#include <QTest>

#include <optional>

namespace quenholt {

template <typename T> char* toString(const std::optional<T>& value)
{
    return value ? toString(*value) : qstrdup("nothing");
}

} // namespace quenholt
