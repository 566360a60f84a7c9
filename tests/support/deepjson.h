#pragma once

// JSON texts nested far deeper than any real document: a crafted file or answer of a few hundred KB
// that must be refused as malformed, not followed down until the stack runs out.

#include <QByteArray>

namespace quenholt::test {

// `depth` arrays, each holding the next: [[[...]]].
inline QByteArray nestedArrays(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// An object whose member `key` holds arrays nested so that the whole text is `depth` deep.
inline QByteArray nestedUnder(const QByteArray& key, int depth)
{
    return "{\"" + key + "\":" + nestedArrays(depth - 1) + "}";
}

// As deep as a hostile document would be.
inline constexpr int hostileDepth = 100'000;

} // namespace quenholt::test
