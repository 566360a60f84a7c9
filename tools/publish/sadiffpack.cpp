// A sadiff's streams packed into its chunks (the format is in installer/sadiff.h). Chunks are cut by
// what their parts hold before compression, not by how much of the new file they give: a patch of a
// few edits to a large file is one chunk, whose streams are flushed once (flushing every 8 MiB of
// output made such a patch of a 256 MiB file a third larger).

#include "publish/encoders.h"

#include "installer/sadiff.h"
#include "publish/zstdcontext.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <stdexcept>

namespace quenholt::publish {

namespace {

// The new file is packed in steps of at most this much output, so that a chunk ends close to its limit.
constexpr std::uint64_t stepOutput = 64 * 1024;

int varintSize(std::uint64_t value)
{
    return (int(std::bit_width(value | 1)) + 6) / 7;
}

// One stream of a sadiff: a zstd frame begun with the stream's first bytes, flushed at the end of
// every chunk.
class SaDiffStream {
public:
    SaDiffStream(int level, std::int64_t total)
    {
        m_context.set(ZSTD_c_compressionLevel, levelWithin(level));
        m_context.set(ZSTD_c_windowLog, windowLogFor(total, windowLogOf(sadiff::maxStreamWindow)));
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

// The difference stream for the differences from `from` to `to`: the heads of the runs that begin
// there and the different bytes there, appended to `into` (or only counted, without it).
qsizetype differenceBytes(const std::vector<DifferenceRun>& runs, QByteArrayView differences, qsizetype from,
                          qsizetype to, QByteArray* into = nullptr)
{
    to = std::min(to, differences.size());
    qsizetype bytes = 0;
    auto run =
        std::partition_point(runs.begin(), runs.end(), [from](const DifferenceRun& r) { return r.end() <= from; });
    for (; run != runs.end() && run->start < to; ++run) {
        if (run->start >= from) {
            bytes += varintSize(std::uint64_t(run->zeros)) + varintSize(std::uint64_t(run->different));
            if (into) {
                sadiff::appendVarint(*into, std::uint64_t(run->zeros));
                sadiff::appendVarint(*into, std::uint64_t(run->different));
            }
        }
        const qsizetype bytesFrom = std::max(from, run->start + run->zeros);
        const qsizetype bytesTo = std::min(to, run->end());
        if (bytesTo > bytesFrom) {
            bytes += bytesTo - bytesFrom;
            if (into)
                *into += differences.sliced(bytesFrom, bytesTo - bytesFrom);
        }
    }
    return bytes;
}

// The shortest stretch of zeros worth a run of its own, of a few tried: every one (text, whose edits
// are far apart), long ones only (machine code, whose differences are dense), none.
std::int64_t zeroRunFor(QByteArrayView differences, int level)
{
    const int estimate = differences.size() <= (32 << 20) ? level : std::min(level, 3);
    std::int64_t best = 0;
    qsizetype smallest = std::numeric_limits<qsizetype>::max();
    for (const std::int64_t shortest : {std::int64_t(1), std::int64_t(256), std::numeric_limits<std::int64_t>::max()}) {
        QByteArray stream;
        differenceBytes(differenceRuns(differences, shortest), differences, 0, differences.size(), &stream);
        SaDiffStream compressed(estimate, stream.size());
        const qsizetype size = compressed.part(stream, true).size();
        if (size < smallest) {
            smallest = size;
            best = shortest;
        }
    }
    return best;
}

// How many differences the chunks take of `streams` for a new file of `size` bytes: the entries' adds
// until the file is whole, as far as the differences reach.
qsizetype differencesUsed(std::int64_t size, const SaDiffStreams& streams)
{
    std::uint64_t used = 0;
    std::int64_t at = 0;
    for (const SaDiffEntry& entry : streams.control) {
        if (at == size)
            break;
        const std::uint64_t adds = std::min(entry.add, std::uint64_t(size - at));
        used += adds;
        at += std::int64_t(adds);
        at += std::int64_t(std::min(entry.extra, std::uint64_t(size - at)));
    }
    return qsizetype(std::min<std::uint64_t>(used, std::uint64_t(streams.difference.size())));
}

} // namespace

QByteArray packSaDiff(std::int64_t size, const SaDiffStreams& streams, int zstdLevel, const SaDiffPacking& packing)
{
    if (size < 0 || packing.chunkOutput < 1 || packing.chunkBytes < 1 || packing.chunkBytes > sadiff::maxChunkBytes / 2)
        throw std::invalid_argument("A sadiff of a negative size, or chunks empty or too large.");
    const std::int64_t zeroRun = packing.zeroRun;
    QByteArray patch(sadiff::magic, sizeof sadiff::magic);
    sadiff::appendVarint(patch, std::uint64_t(size));

    const QByteArrayView differences = QByteArrayView(streams.difference).first(differencesUsed(size, streams));
    const std::vector<DifferenceRun> runs =
        differenceRuns(differences, zeroRun > 0 ? zeroRun : zeroRunFor(differences, zstdLevel));
    std::int64_t controlSize = 0;
    for (const SaDiffEntry& entry : streams.control)
        controlSize += varintSize(sadiff::zigzag(entry.seek)) + varintSize(entry.add) + varintSize(entry.extra);
    SaDiffStream control(zstdLevel, controlSize);
    SaDiffStream difference(zstdLevel, differences.size() + qsizetype(runs.size()) * 4);
    SaDiffStream extra(zstdLevel, streams.extra.size());

    std::size_t next = 0; // the next entry
    std::uint64_t addLeft = 0;
    std::uint64_t extraLeft = 0;
    qsizetype differenceAt = 0;
    qsizetype extraAt = 0;
    for (std::int64_t start = 0; start < size;) {
        const std::int64_t limit = size - start > packing.chunkOutput ? start + packing.chunkOutput : size;
        std::int64_t at = start;
        qsizetype bytes = 0; // what the chunk's parts hold so far, before compression
        QByteArray controlPart;
        const qsizetype differenceFrom = differenceAt;
        const qsizetype extraFrom = extraAt;
        // A step that would take the parts past their limit begins the next chunk instead.
        auto fits = [&](qsizetype more) { return at == start || bytes + more <= packing.chunkBytes; };
        // An entry goes to the chunk of its first byte of output: one whose first step does not fit
        // goes back to the next chunk.
        qsizetype entryBytes = 0;
        std::int64_t entryAt = -1;
        auto putBack = [&] {
            if (entryAt == at) {
                controlPart.chop(entryBytes);
                bytes -= entryBytes;
                addLeft = extraLeft = 0;
                --next;
            }
        };
        while (at < limit) {
            if (addLeft == 0 && extraLeft == 0) {
                if (next == streams.control.size()) {
                    at = limit; // no entries for the rest: the chunk says it gives it all the same
                    break;
                }
                const SaDiffEntry& entry = streams.control[next];
                const qsizetype more =
                    varintSize(sadiff::zigzag(entry.seek)) + varintSize(entry.add) + varintSize(entry.extra);
                if (!fits(more))
                    break;
                sadiff::appendVarint(controlPart, sadiff::zigzag(entry.seek));
                sadiff::appendVarint(controlPart, entry.add);
                sadiff::appendVarint(controlPart, entry.extra);
                bytes += more;
                addLeft = entry.add;
                extraLeft = entry.extra;
                ++next;
                entryBytes = more;
                entryAt = at;
            }
            const std::uint64_t room = std::min(std::uint64_t(limit - at), stepOutput);
            if (addLeft > 0) {
                const std::uint64_t adds = std::min(addLeft, room);
                const qsizetype upTo = qsizetype(
                    std::min<std::uint64_t>(std::uint64_t(differenceAt) + adds, std::uint64_t(differences.size())));
                const qsizetype more = differenceBytes(runs, differences, differenceAt, upTo);
                if (!fits(more)) {
                    putBack();
                    break;
                }
                bytes += more;
                addLeft -= adds;
                at += std::int64_t(adds);
                differenceAt = upTo;
            } else {
                const std::uint64_t extras = std::min(extraLeft, room);
                const qsizetype more = qsizetype(std::min<std::uint64_t>(
                    extras, std::uint64_t(streams.extra.size() - std::min(extraAt, streams.extra.size()))));
                if (!fits(more)) {
                    putBack();
                    break;
                }
                bytes += more;
                extraLeft -= extras;
                at += std::int64_t(extras);
                extraAt += more;
            }
        }
        const bool last = at == size;
        QByteArray differencePart;
        differenceBytes(runs, differences, differenceFrom, differenceAt, &differencePart);
        const QByteArray parts[3] = {
            control.part(controlPart, last), difference.part(differencePart, last),
            extra.part(QByteArrayView(streams.extra).sliced(extraFrom, extraAt - extraFrom), last)};
        if (parts[0].size() + parts[1].size() + parts[2].size() > sadiff::maxChunkBytes)
            throw std::logic_error("A sadiff chunk grew past the applier's limit.");
        sadiff::appendVarint(patch, std::uint64_t(at - start));
        for (const QByteArray& part : parts)
            sadiff::appendVarint(patch, std::uint64_t(part.size()));
        for (const QByteArray& part : parts)
            patch += part;
        start = at;
    }
    return patch;
}

} // namespace quenholt::publish
