#include "publish/encoders.h"

#include "installer/encodings.h"
#include "installer/sadiff.h"

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_c_srcSizeHint
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <limits>
#include <stdexcept>
#include <string>

namespace quenholt::publish {

namespace {

// A sadiff chunk's control part is closed once it passes this, so that a chunk's three parts stay
// within the applier's limit however many entries the chunk's output takes.
constexpr qsizetype controlPartLimit = 4 << 20;

void check(std::size_t result)
{
    if (ZSTD_isError(result))
        throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
}

class CompressionContext {
public:
    CompressionContext()
        : m_context(ZSTD_createCCtx())
    {
        if (!m_context)
            throw std::bad_alloc();
    }
    ~CompressionContext() { ZSTD_freeCCtx(m_context); }
    CompressionContext(const CompressionContext&) = delete;
    CompressionContext& operator=(const CompressionContext&) = delete;
    ZSTD_CCtx* get() const { return m_context; }

    void set(ZSTD_cParameter parameter, int value) { check(ZSTD_CCtx_setParameter(m_context, parameter, value)); }

    // Feeds `data` and flushes (or ends the frame); what comes out is appended to `into`.
    void compress(QByteArrayView data, ZSTD_EndDirective mode, QByteArray& into)
    {
        ZSTD_inBuffer in{data.data(), std::size_t(data.size()), 0};
        std::size_t left = 0;
        do {
            const qsizetype start = into.size();
            const std::size_t room = ZSTD_CStreamOutSize() + (in.size - in.pos);
            into.resize(start + qsizetype(room));
            ZSTD_outBuffer out{into.data() + start, room, 0};
            left = ZSTD_compressStream2(m_context, &out, &in, mode);
            check(left);
            into.resize(start + qsizetype(out.pos));
        } while (left != 0 || in.pos != in.size);
    }

private:
    ZSTD_CCtx* m_context;
};

// The smallest window log whose window holds `size` bytes, within [minimum, maximum].
int windowLogFor(std::int64_t size, int maximum)
{
    const int log = int(std::bit_width(std::uint64_t(std::max<std::int64_t>(size, 1)) - 1));
    return std::clamp(log, ZSTD_WINDOWLOG_MIN, maximum);
}

int levelWithin(int level)
{
    return std::clamp(level, 1, ZSTD_maxCLevel());
}

QByteArray compressWhole(CompressionContext& context, QByteArrayView data)
{
    QByteArray out(qsizetype(ZSTD_compressBound(std::size_t(data.size()))), Qt::Uninitialized);
    const std::size_t size =
        ZSTD_compress2(context.get(), out.data(), std::size_t(out.size()), data.data(), std::size_t(data.size()));
    check(size);
    out.truncate(qsizetype(size));
    return out;
}

// One stream of a sadiff: a zstd frame begun with the stream's first bytes, flushed at the end of
// every chunk.
class SaDiffStream {
public:
    SaDiffStream(int level, std::int64_t total)
    {
        m_context.set(ZSTD_c_compressionLevel, levelWithin(level));
        m_context.set(ZSTD_c_windowLog,
                      windowLogFor(total, int(std::bit_width(std::uint64_t(sadiff::maxStreamWindow))) - 1));
        m_context.set(ZSTD_c_contentSizeFlag, 0);
        m_context.set(ZSTD_c_checksumFlag, 0);
        m_context.set(ZSTD_c_srcSizeHint, int(std::clamp<std::int64_t>(total, 1, INT_MAX)));
    }

    // The chunk's part: `data` compressed and flushed, or with the frame ended for the last chunk.
    QByteArray part(QByteArrayView data, bool last)
    {
        QByteArray out;
        m_started = m_started || !data.isEmpty();
        if (m_started && (!data.isEmpty() || last))
            m_context.compress(data, last ? ZSTD_e_end : ZSTD_e_flush, out);
        return out;
    }

private:
    CompressionContext m_context;
    bool m_started = false;
};

// A run of the difference stream: `zeros` differences of zero and `different` others, from `start` in
// the differences.
struct DifferenceRun {
    qsizetype start = 0;
    qsizetype zeros = 0;
    qsizetype different = 0;
    qsizetype end() const { return start + zeros + different; }
};

// The differences as runs, where only stretches of at least `shortest` zeros are runs of zeros.
std::vector<DifferenceRun> differenceRuns(QByteArrayView differences, std::int64_t shortest)
{
    const qsizetype size = differences.size();
    auto zerosFrom = [&](qsizetype at) {
        qsizetype end = at;
        while (end < size && differences[end] == 0)
            ++end;
        return end - at;
    };
    std::vector<DifferenceRun> runs;
    for (qsizetype at = 0; at < size;) {
        DifferenceRun run{at, zerosFrom(at), 0};
        if (run.zeros < shortest)
            run.zeros = 0;
        qsizetype end = at + run.zeros;
        while (end < size) {
            const qsizetype zeros = differences[end] == 0 ? zerosFrom(end) : 0;
            if (zeros >= shortest)
                break;
            end += std::max<qsizetype>(zeros, 1);
        }
        run.different = end - at - run.zeros;
        runs.push_back(run);
        at = end;
    }
    return runs;
}

// The part of the difference stream for the differences from `from` to `to`: the heads of the runs
// that begin there and the different bytes there. `next` is the first run not yet written whole.
QByteArray differencePart(const std::vector<DifferenceRun>& runs, std::size_t& next, QByteArrayView differences,
                          qsizetype from, qsizetype to)
{
    QByteArray part;
    for (; next < runs.size() && runs[next].start < to; ++next) {
        const DifferenceRun& run = runs[next];
        if (run.start >= from) {
            sadiff::appendVarint(part, std::uint64_t(run.zeros));
            sadiff::appendVarint(part, std::uint64_t(run.different));
        }
        const qsizetype bytesFrom = std::max(from, run.start + run.zeros);
        const qsizetype bytesTo = std::min(to, run.end());
        if (bytesTo > bytesFrom)
            part += differences.sliced(bytesFrom, bytesTo - bytesFrom);
        if (run.end() > to)
            break;
    }
    return part;
}

// The shortest stretch of zeros worth a run of its own, of a few tried: every one (text, whose edits
// are far apart), long ones only (machine code, whose differences are dense), none.
std::int64_t zeroRunFor(QByteArrayView differences, int level)
{
    const int estimate = differences.size() <= (32 << 20) ? level : std::min(level, 3);
    std::int64_t best = 0;
    qsizetype smallest = std::numeric_limits<qsizetype>::max();
    for (const std::int64_t shortest : {std::int64_t(1), std::int64_t(256), std::numeric_limits<std::int64_t>::max()}) {
        const std::vector<DifferenceRun> runs = differenceRuns(differences, shortest);
        std::size_t next = 0;
        const QByteArray stream = differencePart(runs, next, differences, 0, differences.size());
        SaDiffStream compressed(estimate, stream.size());
        const qsizetype size = compressed.part(stream, true).size();
        if (size < smallest) {
            smallest = size;
            best = shortest;
        }
    }
    return best;
}

} // namespace

QByteArray zstdCompress(QByteArrayView data, int level)
{
    CompressionContext context;
    context.set(ZSTD_c_compressionLevel, levelWithin(level));
    context.set(ZSTD_c_windowLog,
                windowLogFor(data.size(), int(std::bit_width(std::uint64_t(maxWholeFileWindow))) - 1));
    context.set(ZSTD_c_checksumFlag, 0);
    return compressWhole(context, data);
}

QByteArray zstdPatch(QByteArrayView old, QByteArrayView data, int level)
{
    const std::int64_t larger = std::max(old.size(), data.size());
    if (larger > maxPatchWindow)
        return {};
    CompressionContext context;
    context.set(ZSTD_c_compressionLevel, levelWithin(level));
    context.set(ZSTD_c_windowLog, windowLogFor(larger, ZSTD_WINDOWLOG_MAX));
    context.set(ZSTD_c_enableLongDistanceMatching, 1);
    context.set(ZSTD_c_checksumFlag, 0);
    if (!old.isEmpty())
        check(ZSTD_CCtx_refPrefix(context.get(), old.data(), std::size_t(old.size())));
    return compressWhole(context, data);
}

int zstdLevelFor(std::int64_t size)
{
    if (size <= (32 << 20))
        return 22;
    if (size <= (256 << 20))
        return 19;
    return 16;
}

QByteArray packSaDiff(std::int64_t size, const SaDiffStreams& streams, int zstdLevel, std::int64_t chunkOutput,
                      std::int64_t zeroRun)
{
    if (size < 0 || chunkOutput < 1)
        throw std::invalid_argument("A sadiff of a negative size or with empty chunks.");
    QByteArray patch(sadiff::magic, sizeof sadiff::magic);
    sadiff::appendVarint(patch, std::uint64_t(size));

    std::int64_t controlSize = 0;
    for (const SaDiffEntry& entry : streams.control) {
        for (const std::uint64_t value : {sadiff::zigzag(entry.seek), entry.add, entry.extra})
            controlSize += (std::bit_width(value | 1) + 6) / 7;
    }
    SaDiffStream control(zstdLevel, controlSize);
    const std::vector<DifferenceRun> runs =
        differenceRuns(streams.difference, zeroRun > 0 ? zeroRun : zeroRunFor(streams.difference, zstdLevel));
    std::size_t nextRun = 0;
    SaDiffStream difference(zstdLevel, streams.difference.size() + qsizetype(runs.size()) * 4);
    SaDiffStream extra(zstdLevel, streams.extra.size());
    std::size_t next = 0; // the next entry
    std::uint64_t addLeft = 0;
    std::uint64_t extraLeft = 0;
    qsizetype differenceAt = 0;
    qsizetype extraAt = 0;
    // Bytes of a stream from `at`, as many as `count` but within the stream.
    auto within = [](const QByteArray& stream, qsizetype at, std::uint64_t count) {
        return qsizetype(std::min<std::uint64_t>(count, std::uint64_t(stream.size() - std::min(at, stream.size()))));
    };

    for (std::int64_t start = 0; start < size;) {
        std::int64_t end = std::min(size, start + chunkOutput);
        std::int64_t at = start;
        QByteArray controlPart;
        const qsizetype differenceFrom = differenceAt;
        const qsizetype extraFrom = extraAt;
        while (at < end) {
            if (addLeft == 0 && extraLeft == 0) {
                if (next == streams.control.size())
                    break;
                if (controlPart.size() >= controlPartLimit && at > start) {
                    end = at;
                    break;
                }
                const SaDiffEntry& entry = streams.control[next++];
                sadiff::appendVarint(controlPart, sadiff::zigzag(entry.seek));
                sadiff::appendVarint(controlPart, entry.add);
                sadiff::appendVarint(controlPart, entry.extra);
                addLeft = entry.add;
                extraLeft = entry.extra;
            }
            const std::uint64_t adds = std::min(addLeft, std::uint64_t(end - at));
            addLeft -= adds;
            at += std::int64_t(adds);
            differenceAt += within(streams.difference, differenceAt, adds);
            if (addLeft > 0)
                break;
            const std::uint64_t extras = std::min(extraLeft, std::uint64_t(end - at));
            extraLeft -= extras;
            at += std::int64_t(extras);
            extraAt += within(streams.extra, extraAt, extras);
        }
        const bool last = end == size;
        const QByteArray parts[3] = {
            control.part(controlPart, last),
            difference.part(differencePart(runs, nextRun, streams.difference, differenceFrom, differenceAt), last),
            extra.part(QByteArrayView(streams.extra).sliced(extraFrom, extraAt - extraFrom), last)};
        if (parts[0].size() + parts[1].size() + parts[2].size() > sadiff::maxChunkBytes)
            throw std::logic_error("A sadiff chunk grew past the applier's limit.");
        sadiff::appendVarint(patch, std::uint64_t(end - start));
        for (const QByteArray& part : parts)
            sadiff::appendVarint(patch, std::uint64_t(part.size()));
        for (const QByteArray& part : parts)
            patch += part;
        start = end;
    }
    return patch;
}

QByteArray saDiff(QByteArrayView old, QByteArrayView data, int zstdLevel)
{
    if (old.size() > saDiffLargest || data.size() > saDiffLargest)
        return {};
    return packSaDiff(data.size(), saDiffStreams(old, data), zstdLevel);
}

} // namespace quenholt::publish
