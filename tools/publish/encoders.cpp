#include "publish/encoders.h"

#include "installer/encodings.h"
#include "publish/zstdcontext.h"

#include <algorithm>

namespace quenholt::publish {

QByteArray zstdCompress(QByteArrayView data, int level)
{
    CompressionContext context;
    context.set(ZSTD_c_compressionLevel, levelWithin(level));
    context.set(ZSTD_c_windowLog, windowLogFor(data.size(), windowLogOf(maxWholeFileWindow)));
    context.set(ZSTD_c_checksumFlag, 0);
    return context.compressWhole(data);
}

QByteArray zstdPatch(QByteArrayView old, QByteArrayView data, int level)
{
    if (std::max(old.size(), data.size()) > maxPatchWindow)
        return {};
    CompressionContext context;
    context.set(ZSTD_c_compressionLevel, levelWithin(level));
    // A match reaches back over the rest of the old file and what came before it in the new one: with
    // a window of just the larger size, the old file's bytes at the same place (the commonest match of
    // all) are out of reach wherever the new file has not shrunk before them (a pack of 256 MiB with a
    // few edits patched to 134 MB instead of 0.2 MB).
    const int windowLog = windowLogFor(old.size() + data.size() + 1, ZSTD_WINDOWLOG_MAX);
    context.set(ZSTD_c_windowLog, windowLog);
    context.set(ZSTD_c_enableLongDistanceMatching, 1);
    // The binary-tree searches of the higher levels reach back as far as their chain: one over the
    // whole window (at most 2^26 entries, 256 MiB) finds more of the old file (2% smaller at level 19
    // on 41 release pairs, and on none of them larger than the zstd tool's patch at that level).
    const ZSTD_compressionParameters levelParameters =
        ZSTD_getCParams(levelWithin(level), std::uint64_t(data.size()), std::size_t(old.size()));
    const int chainLog = std::min(windowLog + 1, 26);
    if (levelParameters.strategy >= ZSTD_btlazy2 && int(levelParameters.chainLog) < chainLog)
        context.set(ZSTD_c_chainLog, chainLog);
    context.set(ZSTD_c_checksumFlag, 0);
    if (!old.isEmpty())
        checkZstd(ZSTD_CCtx_refPrefix(context.get(), old.data(), std::size_t(old.size())));
    return context.compressWhole(data);
}

int zstdLevelFor(std::int64_t size)
{
    if (size <= (32 << 20))
        return 22;
    if (size <= (256 << 20))
        return 19;
    return 16;
}

QByteArray saDiff(QByteArrayView old, QByteArrayView data, int zstdLevel)
{
    if (old.size() > saDiffLargest || data.size() > saDiffLargest)
        return {};
    return packSaDiff(data.size(), saDiffStreams(old, data), zstdLevel);
}

} // namespace quenholt::publish
