// The delta applier. The input: a flag byte (bit 0: the rest is the inflated command list, which is
// compressed here first, so that mutations reach the commands rather than only break the zlib
// stream), the new file's size in three bytes, the old file's length in two, the old file, and the
// delta.

#include "fuzzing.h"

#include "common/failure.h"
#include "installer/delta.h"

#include <zlib.h>

#include <vector>

using namespace quenholt;

namespace {

QByteArray compressed(QByteArrayView bytes)
{
    uLongf length = compressBound(uLong(bytes.size()));
    std::vector<Bytef> out(length);
    if (compress2(out.data(), &length, reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 6) != Z_OK)
        __builtin_trap();
    return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(length));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    const bool compressHere = data[0] & 1;
    // Up to 16 MiB; a delta is used for files of up to 256 MiB, but bigger outputs only cost time here.
    const std::int64_t newSize = std::int64_t(data[1]) | std::int64_t(data[2]) << 8 | std::int64_t(data[3]) << 16;
    const std::size_t oldLength = std::min<std::size_t>(std::size_t(data[4]) | std::size_t(data[5]) << 8, size - 6);
    const QByteArrayView old(reinterpret_cast<const char*>(data + 6), qsizetype(oldLength));
    const QByteArrayView rest(reinterpret_cast<const char*>(data + 6 + oldLength), qsizetype(size - 6 - oldLength));
    const QByteArray delta = compressHere ? compressed(rest) : rest.toByteArray();
    try {
        const QByteArray result = Delta::apply(old, delta, newSize);
        if (result.size() != newSize)
            __builtin_trap(); // a delta yields exactly the file's size or fails
    } catch (const FormatError&) {
        // Not a delta, damaged, for another file: the whole file is downloaded instead.
    }
    return 0;
}
