#include "publish/encoders.h"

#include "installer/encodings.h"
#include "installer/lzmapatch.h"
#include "publish/zstdcontext.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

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

QByteArray lzmaPatch(QByteArrayView old, QByteArrayView data, int lc, int lp, int pb, int niceLength)
{
    if (old.size() + data.size() > lzmaPatchLargest)
        return {};
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME))
        throw std::logic_error("liblzma has no preset 9e");
    // The dictionary holds the old file and all of the new one: a match reaches back to the old
    // file's first byte from anywhere.
    options.dict_size = std::uint32_t(std::max<qsizetype>(old.size() + data.size(), LZMA_DICT_SIZE_MIN));
    options.preset_dict = reinterpret_cast<const std::uint8_t*>(old.data());
    options.preset_dict_size = std::uint32_t(old.size());
    options.lc = std::uint32_t(lc);
    options.lp = std::uint32_t(lp);
    options.pb = std::uint32_t(pb);
    options.nice_len = std::uint32_t(niceLength);
    options.depth = 0;     // the match finder's own depth for that length
    options.ext_flags = 0; // no end marker: the manifest gives the size
    const std::array<lzma_filter, 2> filters{{{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}}};

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters.data()) != LZMA_OK)
        throw std::invalid_argument("liblzma refuses the lzma patch's options");
    const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> ending(&stream, lzma_end);

    QByteArray patch(lzmapatch::magic, sizeof lzmapatch::magic);
    patch += char(lzmapatch::propertiesByte(lc, lp, pb));
    stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    stream.avail_in = std::size_t(data.size());
    for (;;) {
        const qsizetype at = patch.size();
        patch.resize(at + std::max<qsizetype>(64 * 1024, data.size() / 4));
        stream.next_out = reinterpret_cast<std::uint8_t*>(patch.data() + at);
        stream.avail_out = std::size_t(patch.size() - at);
        const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
        patch.resize(patch.size() - qsizetype(stream.avail_out));
        if (result == LZMA_STREAM_END)
            return patch;
        if (result == LZMA_MEM_ERROR)
            throw std::bad_alloc();
        if (result != LZMA_OK)
            throw std::runtime_error("liblzma failed to make an lzma patch");
    }
}

QByteArray publishedLzmaPatch(QByteArrayView old, QByteArrayView data)
{
    QByteArray text = lzmaPatch(old, data, 3, 0, 0);
    // Text (no zero byte in its first 64 KiB) is not tried with position bits: on release pairs they
    // paid off on machine code only.
    if (text.isEmpty() || old.size() + data.size() > lzmaBothSettingsLargest ||
        !data.first(std::min<qsizetype>(data.size(), 64 * 1024)).contains('\0'))
        return text;
    // On 41 release pairs: up to 2.5% smaller on native programs, up to 2% larger on text.
    QByteArray aligned = lzmaPatch(old, data, 0, 2, 2);
    return aligned.size() < text.size() ? aligned : text;
}

} // namespace quenholt::publish
