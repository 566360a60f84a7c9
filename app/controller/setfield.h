#pragma once

#include <utility>

namespace quenholt {

// Sets `field` to `value`; true when that changed it (a setter then announces the change).
template <typename T, typename V> bool setField(T& field, V&& value)
{
    if (field == value)
        return false;
    field = std::forward<V>(value);
    return true;
}

} // namespace quenholt
