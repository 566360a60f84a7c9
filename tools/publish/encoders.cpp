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

namespace {

// Files up to this much together are patched by one thread only: its match finder has all of the old
// file at hand, where the worker's is cut into jobs (up to 10% larger on release pairs). Past the
// second, by one worker only: zstd's long-distance matching covers the old file only there (a text of
// 32 MiB with edits all over patched to 435 KB in one thread, 20 KB by the worker); between the two,
// both, and the smaller is kept.
constexpr std::int64_t singleThreadOnly = 8 << 20;
constexpr std::int64_t workerOnly = 64 << 20;
// The level of the first try on files past workerOnly.
constexpr int sparseLevel = 3;

QByteArray patchFrame(QByteArrayView old, QByteArrayView data, int level, bool worker)
{
    CompressionContext context;
    context.set(ZSTD_c_compressionLevel, levelWithin(level));
    if (worker)
        context.set(ZSTD_c_nbWorkers, 1);
    // A match reaches back over the rest of the old file and what came before it in the new one: a
    // window of both sizes together (one of just the larger size made a 32 MiB pack's patch 10% larger).
    const int windowLog = windowLogFor(old.size() + data.size() + 1, ZSTD_WINDOWLOG_MAX);
    context.set(ZSTD_c_windowLog, windowLog);
    context.set(ZSTD_c_enableLongDistanceMatching, 1);
    // The binary-tree searches of the higher levels reach back as far as their chain: one over the
    // whole window (at most 2^26 entries, 256 MiB) finds more of the old file (2% smaller at level 19
    // on 41 release pairs).
    const ZSTD_compressionParameters levelParameters =
        ZSTD_getCParams(levelWithin(level), std::uint64_t(data.size()), std::size_t(old.size()));
    const int chainLog = std::min(windowLog + 1, 26);
    if (levelParameters.strategy >= ZSTD_btlazy2 && int(levelParameters.chainLog) < chainLog)
        context.set(ZSTD_c_chainLog, chainLog);
    context.set(ZSTD_c_checksumFlag, 0);
    // The same patch whether or not the two files happen to lie next to each other in memory.
    context.set(ZSTD_c_deterministicRefPrefix, 1);
    if (!old.isEmpty())
        checkZstd(ZSTD_CCtx_refPrefix(context.get(), old.data(), std::size_t(old.size())));
    return context.compressWhole(data);
}

} // namespace

QByteArray zstdPatch(QByteArrayView old, QByteArrayView data, int level)
{
    if (std::max(old.size(), data.size()) > maxPatchWindow)
        return {};
    const std::int64_t both = old.size() + data.size();
    if (both <= singleThreadOnly)
        return patchFrame(old, data, level, false);
    if (both > workerOnly) {
        // A fast level first: where it leaves less than 1% of the file (a pack with a few changed
        // assets), the changes are sparse and what a high level would save of so little is not worth
        // its time (a 250 MiB pack: 90 KB at level 3 in 0.6 s, 84 KB at level 16 in 40 s).
        QByteArray fast = patchFrame(old, data, sparseLevel, true);
        if (level <= sparseLevel || fast.size() <= data.size() / 100)
            return fast;
        QByteArray slow = patchFrame(old, data, level, true);
        return slow.size() < fast.size() ? slow : fast;
    }
    QByteArray threaded = patchFrame(old, data, level, false);
    QByteArray worker = patchFrame(old, data, level, true);
    return worker.size() < threaded.size() ? worker : threaded;
}

int zstdLevelFor(std::int64_t size)
{
    // Up to 64 MiB the highest: a 48 MiB native program's far pair patched 0.4% larger at level 19
    // than zstd's own tool makes it at 22.
    if (size <= (64 << 20))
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
