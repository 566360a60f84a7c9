// The matching of a sadiff: where the new file's bytes are found in the old file.
//
// The old file's suffixes are sorted (libdivsufsort). The new file is scanned front to back; at each
// position the longest exact match in the old file is found by a binary search over the sorted
// suffixes. A match is taken only when it gets more bytes right than just going on with the alignment
// of the match before does over the same bytes, by more than the seek to it costs (about one and a
// half bytes for every bit of the jump): so a stretch of the new file that is the old one with small
// changes (a few bytes different in every few dozen, as in machine code whose addresses moved) stays
// one approximate match instead of breaking into many exact ones, and a short match far away does not
// interrupt one close by. When a match is taken, the stretch since the last one is split three ways: the end of
// the last match is carried forward while it keeps matching more bytes than not, the new match is
// carried backward the same way, and what lies between the two becomes extra bytes. The carried-over
// parts are added bytes: their differences to the old file, mostly zeros, compress well.

#include "publish/encoders.h"

#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace quenholt::publish {

namespace {

// How many more bytes a new match must get right than the last match's alignment to be taken: three
// for every two bits of the distance between the two alignments. (A fixed margin of eight bytes, as
// bsdiff has, made patches 11% larger on 13 release pairs, mostly from short matches far away that
// each cost two long seeks.)
std::int64_t marginFor(std::int64_t alignmentShift)
{
    const auto distance = std::uint64_t(alignmentShift < 0 ? -alignmentShift : alignmentShift);
    return std::int64_t(std::bit_width(distance)) * 3 / 2;
}

using Byte = unsigned char;

class SuffixIndex {
public:
    explicit SuffixIndex(QByteArrayView old)
        : m_old(reinterpret_cast<const Byte*>(old.data()))
        , m_size(old.size())
        , m_sorted(std::size_t(old.size()))
    {
        if (m_size > 0 && divsufsort(m_old, m_sorted.data(), saidx_t(m_size)) != 0)
            throw std::runtime_error("Cannot sort the old file's suffixes.");
    }

    struct Match {
        std::int64_t position = 0;
        std::int64_t length = 0;
    };

    // The longest prefix of `pattern` found in the old file. Every suffix probed is compared from the
    // shorter of the common prefixes with the bounds of the search, which the suffixes between them
    // share with the pattern too.
    Match longest(const Byte* pattern, std::int64_t length) const
    {
        Match best;
        std::int64_t low = -1;
        std::int64_t high = m_size;
        std::int64_t lowCommon = 0;
        std::int64_t highCommon = 0;
        while (high - low > 1) {
            const std::int64_t middle = low + (high - low) / 2;
            const std::int64_t at = m_sorted[std::size_t(middle)];
            const std::int64_t limit = std::min(length, m_size - at);
            std::int64_t common = std::min(lowCommon, highCommon);
            while (common < limit && m_old[at + common] == pattern[common])
                ++common;
            if (common > best.length)
                best = Match{at, common};
            if (common == length)
                break;
            if (common == m_size - at || m_old[at + common] < pattern[common]) {
                low = middle;
                lowCommon = common;
            } else {
                high = middle;
                highCommon = common;
            }
        }
        return best;
    }

private:
    const Byte* m_old;
    std::int64_t m_size;
    std::vector<saidx_t> m_sorted;
};

class Matcher {
public:
    Matcher(QByteArrayView old, QByteArrayView data)
        : m_index(old)
        , m_old(reinterpret_cast<const Byte*>(old.data()))
        , m_oldSize(old.size())
        , m_new(reinterpret_cast<const Byte*>(data.data()))
        , m_newSize(data.size())
    {
    }

    SaDiffStreams run()
    {
        std::int64_t scan = 0;
        std::int64_t length = 0;
        std::int64_t position = 0;
        while (scan < m_newSize) {
            // How many of the bytes from scan up to `counted` the last match's alignment gets right.
            std::int64_t lastScore = 0;
            scan += length;
            std::int64_t counted = scan;
            for (; scan < m_newSize; ++scan) {
                const SuffixIndex::Match match = m_index.longest(m_new + scan, m_newSize - scan);
                length = match.length;
                position = match.position;
                for (; counted < scan + length; ++counted)
                    lastScore += alignedMatch(counted);
                // The same alignment found again, or a better one.
                if ((length == lastScore && length != 0) ||
                    length > lastScore + marginFor(position - scan - m_lastOffset))
                    break;
                lastScore -= alignedMatch(scan);
            }
            if (length != lastScore || scan == m_newSize)
                take(scan, position);
        }
        return std::move(m_streams);
    }

private:
    // Whether the new file's byte at `at` is the old file's byte there in the last match's alignment.
    int alignedMatch(std::int64_t at) const
    {
        const std::int64_t old = at + m_lastOffset;
        return old >= 0 && old < m_oldSize && m_old[old] == m_new[at];
    }

    // A match of the new file from `scan` at `position` in the old file is taken (at the end of the
    // new file: there is none): the stretch since the last match becomes an entry.
    void take(std::int64_t scan, std::int64_t position)
    {
        // The last match carried forward: the length with the most matching bytes over mismatching.
        std::int64_t forward = 0;
        {
            std::int64_t score = 0;
            std::int64_t best = 0;
            for (std::int64_t i = 0; m_lastScan + i < scan && m_lastPosition + i < m_oldSize;) {
                score += m_old[m_lastPosition + i] == m_new[m_lastScan + i] ? 1 : -1;
                ++i;
                if (score > best) {
                    best = score;
                    forward = i;
                }
            }
        }
        // The new match carried backward, the same way.
        std::int64_t backward = 0;
        if (scan < m_newSize) {
            std::int64_t score = 0;
            std::int64_t best = 0;
            for (std::int64_t i = 1; scan - i >= m_lastScan && position - i >= 0; ++i) {
                score += m_old[position - i] == m_new[scan - i] ? 1 : -1;
                if (score > best) {
                    best = score;
                    backward = i;
                }
            }
        }
        // Where the two overlap, the split that leaves each side the bytes it gets right.
        if (m_lastScan + forward > scan - backward) {
            const std::int64_t overlap = m_lastScan + forward - (scan - backward);
            std::int64_t score = 0;
            std::int64_t best = 0;
            std::int64_t split = 0;
            for (std::int64_t i = 0; i < overlap; ++i) {
                const std::int64_t fromForward = m_lastScan + forward - overlap + i;
                const std::int64_t fromBackward = scan - backward + i;
                score += m_new[fromForward] == m_old[m_lastPosition + forward - overlap + i];
                score -= m_new[fromBackward] == m_old[position - backward + i];
                if (score > best) {
                    best = score;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }
        entry(m_lastPosition, forward, scan - backward - m_lastScan - forward);
        m_lastScan = scan - backward;
        m_lastPosition = position - backward;
        m_lastOffset = position - scan;
    }

    // The new file from m_lastScan on: `add` bytes against the old file from `from`, then `extra`.
    void entry(std::int64_t from, std::int64_t add, std::int64_t extra)
    {
        if (add + extra == 0)
            return;
        SaDiffEntry next;
        // Without added bytes the old position does not matter: it stays.
        next.seek = add > 0 ? from - m_oldAt : 0;
        next.add = std::uint64_t(add);
        next.extra = std::uint64_t(extra);
        m_streams.control.push_back(next);
        const qsizetype start = m_streams.difference.size();
        m_streams.difference.resize(start + qsizetype(add));
        char* difference = m_streams.difference.data() + start;
        for (std::int64_t i = 0; i < add; ++i)
            difference[i] = char(m_new[m_lastScan + i] - m_old[from + i]);
        m_streams.extra.append(reinterpret_cast<const char*>(m_new + m_lastScan + add), qsizetype(extra));
        if (add > 0)
            m_oldAt = from + add;
    }

    SuffixIndex m_index;
    const Byte* m_old;
    std::int64_t m_oldSize;
    const Byte* m_new;
    std::int64_t m_newSize;
    // The stretch after the last match taken begins at m_lastScan, aligned with m_lastPosition.
    std::int64_t m_lastScan = 0;
    std::int64_t m_lastPosition = 0;
    std::int64_t m_lastOffset = 0;
    std::int64_t m_oldAt = 0; // the applier's old position after the entries so far
    SaDiffStreams m_streams;
};

} // namespace

SaDiffStreams saDiffStreams(QByteArrayView old, QByteArrayView data)
{
    if (old.size() > saDiffLargest || data.size() > saDiffLargest)
        throw std::invalid_argument("A file too large for a sadiff.");
    return Matcher(old, data).run();
}

} // namespace quenholt::publish
