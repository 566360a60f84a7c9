#include "publish/deltagen.h"

#include "common/failure.h"
#include "installer/delta.h"
#include "publish/publisherror.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenholt::publish {

namespace {

using Byte = unsigned char;

// The rolling checksum of a window x_0 .. x_{B-1} is the polynomial sum of x_i × M^(B-1-i) modulo
// 2^64. Its high bits depend on every byte of the window, so they are what the index looks at.
constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;

constexpr std::uint64_t longestLiteral = std::numeric_limits<std::uint32_t>::max();
// Copy operands are 32-bit: old blocks at or past this index cannot be named.
constexpr std::uint64_t blockCountLimit = std::uint64_t(std::numeric_limits<std::uint32_t>::max()) + 1;

std::uint64_t power(std::uint64_t base, std::uint64_t exponent)
{
    std::uint64_t result = 1;
    for (; exponent != 0; exponent >>= 1, base *= base)
        if (exponent & 1)
            result *= base;
    return result;
}

// M^1 .. M^8, so that eight bytes at a time make independent products (the serial multiply chain is
// otherwise what limits the speed).
struct Powers {
    std::uint64_t p[9];
    constexpr Powers()
        : p{}
    {
        p[0] = 1;
        for (int i = 1; i <= 8; ++i)
            p[i] = p[i - 1] * multiplier;
    }
};
constexpr Powers powers;

std::uint64_t checksumOf(const Byte* at, std::uint32_t length)
{
    const std::uint64_t* const p = powers.p;
    std::uint64_t sum = 0;
    std::uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const Byte* x = at + i;
        sum = sum * p[8] + (x[0] * p[7] + x[1] * p[6] + x[2] * p[5] + x[3] * p[4]) +
              (x[4] * p[3] + x[5] * p[2] + x[6] * p[1] + x[7]);
    }
    for (; i < length; ++i)
        sum = sum * multiplier + at[i];
    return sum;
}

int bitsFor(std::uint64_t count)
{
    return std::bit_width(std::bit_ceil(std::max<std::uint64_t>(count, 2)) - 1);
}

// Where each distinct full block of the old file lies, found by its checksum: a bit filter that
// answers most misses from one bit, then an open-addressing table of (checksum, block).
class BlockIndex {
public:
    BlockIndex(const Byte* old, std::uint64_t oldLength, std::uint32_t blockSize)
        : m_old(old)
        , m_blockSize(blockSize)
        , m_blocks(std::min(oldLength / blockSize, blockCountLimit - 1))
    {
        if (m_blocks == 0)
            return;
        m_checksums.resize(m_blocks);
        const int filterBits = bitsFor(m_blocks * 16);
        m_filterShift = 64 - filterBits;
        m_filter.assign((std::uint64_t(1) << filterBits) / 64 + 1, 0);
        const int tableBits = bitsFor(m_blocks * 2);
        m_tableShift = 64 - tableBits;
        m_tableMask = (std::uint64_t(1) << tableBits) - 1;
        m_slots.assign(std::uint64_t(1) << tableBits, Slot{});
        for (std::uint64_t block = 0; block < m_blocks; ++block)
            m_checksums[block] = checksumOf(blockAt(block), blockSize);
        // The table is far larger than the processor's caches: the places of the blocks a little ahead
        // are fetched while the ones before them are stored.
        constexpr std::uint64_t ahead = 16;
        for (std::uint64_t block = 0; block < m_blocks; ++block) {
            if (block + ahead < m_blocks) {
                const std::uint64_t later = m_checksums[block + ahead];
                __builtin_prefetch(&m_slots[later >> m_tableShift], 1);
                __builtin_prefetch(&m_filter[(later >> m_filterShift) >> 6], 1);
            }
            insert(m_checksums[block], block);
        }
    }

    std::uint64_t blocks() const { return m_blocks; }

    // Whether `block` is a full block of the old file with the content of the window at `at`.
    bool isBlock(const Byte* at, std::uint64_t block) const { return block < m_blocks && equalsBlock(at, block); }

    bool mayHold(std::uint64_t sum) const
    {
        const std::uint64_t bit = sum >> m_filterShift;
        return (m_filter[bit >> 6] >> (bit & 63)) & 1;
    }

    // A block whose content is the window at `at` (of checksum `sum`): `preferred` when it is one
    // (so that runs of unchanged blocks give runs of consecutive indices, which compress better),
    // else the first such block of the old file; none when there is none.
    std::optional<std::uint64_t> find(std::uint64_t sum, const Byte* at, std::uint64_t preferred) const
    {
        if (preferred < m_blocks && m_checksums[preferred] == sum && equalsBlock(at, preferred))
            return preferred;
        for (std::uint64_t slot = sum >> m_tableShift;; slot = (slot + 1) & m_tableMask) {
            const Slot& s = m_slots[slot];
            if (s.blockPlusOne == 0)
                return std::nullopt;
            if (s.tag == std::uint32_t(sum) && equalsBlock(at, s.blockPlusOne - 1))
                return s.blockPlusOne - 1;
        }
    }

private:
    // Eight bytes, so that the table of a file of small blocks stays as small as it can: the slot
    // itself stands for the checksum's high bits, the tag holds its low ones.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t blockPlusOne = 0; // 0: empty
    };

    const Byte* blockAt(std::uint64_t block) const { return m_old + block * m_blockSize; }
    bool equalsBlock(const Byte* at, std::uint64_t block) const
    {
        return std::memcmp(at, blockAt(block), m_blockSize) == 0;
    }

    void insert(std::uint64_t sum, std::uint64_t block)
    {
        const std::uint64_t bit = sum >> m_filterShift;
        m_filter[bit >> 6] |= std::uint64_t(1) << (bit & 63);
        for (std::uint64_t slot = sum >> m_tableShift;; slot = (slot + 1) & m_tableMask) {
            Slot& s = m_slots[slot];
            if (s.blockPlusOne == 0) {
                s = Slot{std::uint32_t(sum), std::uint32_t(block + 1)};
                return;
            }
            // A repeat of an earlier block: that one serves for both.
            if (s.tag == std::uint32_t(sum) && equalsBlock(blockAt(block), s.blockPlusOne - 1))
                return;
        }
    }

    const Byte* m_old;
    std::uint32_t m_blockSize;
    std::uint64_t m_blocks; // full blocks that can be found (all but in files of over 2^32 blocks)
    std::vector<std::uint64_t> m_checksums;
    std::vector<std::uint64_t> m_filter;
    std::vector<Slot> m_slots;
    int m_filterShift = 64;
    int m_tableShift = 64;
    std::uint64_t m_tableMask = 0;
};

// The inflated form of a delta, written front to back.
class CommandWriter {
public:
    // `covered`: how many bytes of the new file the commands will make (the whole file, or a sample of it).
    CommandWriter(std::uint32_t blockSize, std::uint64_t fileSize, std::uint64_t covered)
    {
        // Room for those bytes as literals, so that the bytes are never moved: what is not written is
        // never touched, so it costs no memory.
        m_bytes.reserve(
            qsizetype(Delta::headerSize + covered + Delta::commandHeadSize * (covered / longestLiteral + 1)));
        char header[Delta::headerSize];
        std::memcpy(header, Delta::magic, sizeof Delta::magic);
        putLittleEndian(header + 4, blockSize, 4);
        putLittleEndian(header + 8, fileSize, 8);
        m_bytes.append(header, sizeof header);
    }

    void copy(std::uint64_t block) { head(Delta::copyCommand, block); }

    void literal(const Byte* from, std::uint64_t length)
    {
        while (length != 0) {
            const std::uint64_t piece = std::min(length, longestLiteral);
            literalHead(piece);
            m_bytes.append(reinterpret_cast<const char*>(from), qsizetype(piece));
            from += piece;
            length -= piece;
        }
    }

    // The head of a literal of `length` bytes (at most longestLiteral), without its bytes.
    void literalHead(std::uint64_t length) { head(Delta::literalCommand, length); }

    QByteArray take() { return std::move(m_bytes); }

private:
    static void putLittleEndian(char* at, std::uint64_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            at[i] = char((value >> (8 * i)) & 0xFF);
    }

    void head(std::uint8_t command, std::uint64_t operand)
    {
        char bytes[Delta::commandHeadSize];
        bytes[0] = char(command);
        putLittleEndian(bytes + 1, operand, 4);
        m_bytes.append(bytes, sizeof bytes);
    }

    QByteArray m_bytes;
};

// Whether `bytes` look like random bytes (compressed or encrypted data): their bytes are spread so
// evenly over the 256 values (at least 7.97 bits of order-0 entropy per byte) that deflate can't make
// them noticeably smaller, only spend time trying.
bool looksRandom(QByteArrayView bytes)
{
    if (bytes.size() < 65536)
        return false;
    std::uint32_t counts[256] = {};
    for (const char c : bytes)
        ++counts[Byte(c)];
    double bits = 0;
    const double total = double(bytes.size());
    for (const std::uint32_t count : counts)
        if (count != 0)
            bits -= double(count) * std::log2(double(count) / total);
    return bits >= 7.97 * total;
}

// `pieces`, one after the other, as one zlib stream at `level`. With `storeRandom`, stretches that look
// random (looksRandom) are stored as they are instead: as small as deflate would make them, at the
// speed of a copy.
QByteArray compressed(const std::vector<QByteArrayView>& pieces, int level, bool storeRandom = false)
{
    constexpr qsizetype stretch = 256 * 1024;
    qsizetype total = 0;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    QByteArray out;
    // Stored blocks add 5 bytes to 64 KiB; room for that and for zlib's head and tail, grown when short.
    out.resize(total + total / 8192 + 1024);
    qsizetype written = 0;
    // Calls `step` (deflate or deflateParams) with at least 64 KiB of room for its output; answers its
    // status, after checking that it is one of `expected`.
    auto call = [&](auto step, std::initializer_list<int> expected) {
        if (out.size() - written < 65536)
            out.resize(out.size() + out.size() / 2 + 65536);
        const auto room = std::min<qsizetype>(out.size() - written, 1 << 30);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        z.avail_out = uInt(room);
        const int status = step();
        written += room - qsizetype(z.avail_out);
        // Z_BUF_ERROR only says that more room is needed; with room to spare it would never end.
        const bool stuck = status == Z_BUF_ERROR && z.avail_out == uInt(room);
        if (stuck || std::find(expected.begin(), expected.end(), status) == expected.end()) {
            deflateEnd(&z);
            throw std::logic_error("zlib refused to compress a delta");
        }
        return status;
    };
    int current = level;
    auto feed = [&](QByteArrayView part, int wanted) {
        if (wanted != current) {
            // Ends the block so far at the level it was made with; asks for more room until it could.
            while (call([&] { return deflateParams(&z, wanted, Z_DEFAULT_STRATEGY); }, {Z_OK, Z_BUF_ERROR}) != Z_OK) {
            }
            current = wanted;
        }
        z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(part.data()));
        z.avail_in = uInt(part.size());
        while (z.avail_in != 0)
            call([&] { return deflate(&z, Z_NO_FLUSH); }, {Z_OK});
    };
    // Small pieces (the heads, short literals) are gathered first: one call of deflate for each would
    // cost more than the copy.
    QByteArray gathered;
    gathered.reserve(stretch);
    auto flushGathered = [&] {
        if (!gathered.isEmpty())
            feed(gathered, level);
        gathered.resize(0);
    };
    for (const QByteArrayView piece : pieces) {
        if (piece.size() < 65536) {
            if (gathered.size() + piece.size() > stretch)
                flushGathered();
            gathered.append(piece);
            continue;
        }
        flushGathered();
        for (qsizetype at = 0; at < piece.size(); at += stretch) {
            const QByteArrayView part = piece.sliced(at, std::min(stretch, piece.size() - at));
            feed(part, storeRandom && looksRandom(part) ? Z_NO_COMPRESSION : level);
        }
    }
    flushGathered();
    while (call([&] { return deflate(&z, Z_FINISH); }, {Z_OK, Z_BUF_ERROR, Z_STREAM_END}) != Z_STREAM_END) {
    }
    deflateEnd(&z);
    out.truncate(written);
    return out;
}

// The rolling checksum's step for one block size: what the byte leaving the window takes off the
// checksum once it is multiplied through, for each byte value (so that the step has one
// multiplication and one addition in series).
struct Roll {
    std::uint64_t leaving[256];
    explicit Roll(std::uint32_t blockSize)
    {
        const std::uint64_t top = power(multiplier, blockSize);
        for (int value = 0; value < 256; ++value)
            leaving[value] = std::uint64_t(value) * top;
    }
};

// Finds whole blocks of the old file in new[from, to) and hands them out front to back:
// sink.copy(block, at) for a block found at `at`, sink.literal(at, length) for the bytes between two.
// Answers where the bytes after the last block found begin; they are the caller's.
template <typename Sink>
std::uint64_t scanRange(const BlockIndex& index, const Roll& roll, const Byte* fresh, std::uint64_t from,
                        std::uint64_t to, std::uint32_t blockSize, Sink& sink)
{
    const std::uint64_t size = blockSize;
    std::uint64_t literalStart = from;
    if (index.blocks() == 0 || to - from < size)
        return literalStart;
    std::uint64_t at = from;
    std::uint64_t nextBlock = 0; // the block after the last one copied
    auto copyAt = [&](std::uint64_t block) {
        if (at != literalStart)
            sink.literal(literalStart, at - literalStart);
        sink.copy(block, at);
        nextBlock = block + 1;
        at += size;
        literalStart = at;
    };
    for (;;) {
        // Unchanged stretches are runs of consecutive blocks: compared directly, without a checksum.
        while (to - at >= size && index.isBlock(fresh + at, nextBlock))
            copyAt(nextBlock);
        if (to - at < size)
            break;
        // Elsewhere, roll the checksum byte by byte until the window is some block of the old file.
        std::uint64_t sum = checksumOf(fresh + at, blockSize);
        bool found = false;
        for (;;) {
            if (index.mayHold(sum)) {
                if (const auto block = index.find(sum, fresh + at, nextBlock)) {
                    copyAt(*block);
                    found = true;
                    break;
                }
            }
            if (to - at == size)
                break;
            sum = sum * multiplier + (std::uint64_t(fresh[at + size]) - roll.leaving[fresh[at]]);
            ++at;
        }
        if (!found)
            break;
    }
    return literalStart;
}

struct Commands {
    QByteArray bytes;
    std::uint64_t copied = 0;  // bytes of the new file made by copy commands
    std::uint64_t covered = 0; // bytes of the new file the commands make
};

// Writes what scanRange finds as commands, keeping only those for the bytes in [from, to): a copy
// when it begins there, a literal's bytes that lie there.
class ClippedSink {
public:
    ClippedSink(CommandWriter& out, const Byte* fresh, std::uint32_t blockSize, std::uint64_t from, std::uint64_t to)
        : m_out(out)
        , m_fresh(fresh)
        , m_blockSize(blockSize)
        , m_from(from)
        , m_to(to)
    {
    }
    void copy(std::uint64_t block, std::uint64_t at)
    {
        if (at >= m_from && at < m_to) {
            m_out.copy(block);
            copied += m_blockSize;
        }
    }
    void literal(std::uint64_t at, std::uint64_t length)
    {
        const std::uint64_t begin = std::max(at, m_from);
        const std::uint64_t end = std::min(at + length, m_to);
        if (begin < end)
            m_out.literal(m_fresh + begin, end - begin);
    }
    std::uint64_t copied = 0;

private:
    CommandWriter& m_out;
    const Byte* m_fresh;
    std::uint64_t m_blockSize;
    std::uint64_t m_from;
    std::uint64_t m_to;
};

void checkBlockSize(std::uint32_t blockSize)
{
    if (blockSize < smallestDeltaBlock)
        throw std::invalid_argument("a delta's block size is too small");
}

// The commands of the delta with blocks of `blockSize`: the whole new file.
Commands commandsFor(QByteArrayView oldFile, QByteArrayView newFile, std::uint32_t blockSize)
{
    checkBlockSize(blockSize);
    const auto* old = reinterpret_cast<const Byte*>(oldFile.data());
    const auto* fresh = reinterpret_cast<const Byte*>(newFile.data());
    const auto oldLength = std::uint64_t(oldFile.size());
    const auto length = std::uint64_t(newFile.size());
    const std::uint64_t size = blockSize;

    CommandWriter out(blockSize, length, length);
    const BlockIndex index(old, oldLength, blockSize);
    ClippedSink sink(out, fresh, blockSize, 0, length);
    const std::uint64_t literalStart = scanRange(index, Roll(blockSize), fresh, 0, length, blockSize, sink);
    std::uint64_t copied = sink.copied;

    // The old file's last, shorter block can only end the new file.
    const std::uint64_t lastBlock = oldLength / size;
    const std::uint64_t tail = oldLength % size;
    if (tail != 0 && lastBlock < blockCountLimit && length - literalStart >= tail &&
        std::memcmp(fresh + length - tail, old + oldLength - tail, tail) == 0) {
        out.literal(fresh + literalStart, length - tail - literalStart);
        out.copy(lastBlock);
        copied += tail;
    } else {
        out.literal(fresh + literalStart, length - literalStart);
    }
    return Commands{out.take(), copied, length};
}

// A stretch of the new file.
struct Range {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// Commands for the stretches `sample` of the new file only, each found with a block's length of the
// file before and after it, so that its edges cut no copy short: what a delta spends on those bytes.
// (Not a delta: the stretches are simply put one after the other.)
Commands sampledCommands(QByteArrayView oldFile, QByteArrayView newFile, std::uint32_t blockSize,
                         const std::vector<Range>& sample)
{
    const auto* fresh = reinterpret_cast<const Byte*>(newFile.data());
    const auto length = std::uint64_t(newFile.size());
    std::uint64_t covered = 0;
    for (const Range& range : sample)
        covered += range.to - range.from;
    CommandWriter out(blockSize, length, covered);
    const BlockIndex index(reinterpret_cast<const Byte*>(oldFile.data()), std::uint64_t(oldFile.size()), blockSize);
    const Roll roll(blockSize);
    std::uint64_t copied = 0;
    for (const Range& range : sample) {
        const std::uint64_t from = range.from > blockSize ? range.from - blockSize : 0;
        const std::uint64_t to = std::min(length, range.to + blockSize);
        ClippedSink sink(out, fresh, blockSize, range.from, range.to);
        const std::uint64_t literalStart = scanRange(index, roll, fresh, from, to, blockSize, sink);
        sink.literal(literalStart, to - literalStart);
        copied += sink.copied;
    }
    return Commands{out.take(), copied, covered};
}

} // namespace

QByteArray compressDelta(QByteArrayView commands)
{
    return compressed({commands}, Z_BEST_COMPRESSION);
}

QByteArray deltaCommands(QByteArrayView oldFile, QByteArrayView newFile, std::uint32_t blockSize)
{
    return commandsFor(oldFile, newFile, blockSize).bytes;
}

QByteArray makeDelta(QByteArrayView oldFile, QByteArrayView newFile, std::uint32_t blockSize)
{
    return compressDelta(deltaCommands(oldFile, newFile, blockSize));
}

DeltaChoice bestDelta(QByteArrayView oldFile, QByteArrayView newFile, std::span<const std::uint32_t> blockSizes)
{
    if (blockSizes.empty())
        throw std::invalid_argument("bestDelta needs at least one block size");
    DeltaChoice best;
    for (const std::uint32_t blockSize : blockSizes) {
        QByteArray delta = makeDelta(oldFile, newFile, blockSize);
        if (best.blockSize == 0 || delta.size() < best.bytes.size())
            best = DeltaChoice{std::move(delta), blockSize};
    }
    return best;
}

DeltaChoice searchDelta(QByteArrayView oldFile, QByteArrayView newFile)
{
    constexpr int rungs = int(deltaBlockLadder.size());
    // Files up to this size try every block size: there the remainders of the file sizes over the
    // block size weigh enough to make the sizes go up and down.
    constexpr qsizetype everyRungUpTo = 64 * 1024;
    // Larger files are judged on a sample of this many stretches of this length, spread evenly; files
    // up to twice the sample are judged whole.
    constexpr int sampleStretches = 8;
    constexpr std::uint64_t stretchLength = 64 * 1024;
    // Commands up to this size are compressed at zlib's highest level, which costs little there. Larger
    // ones at a middle level: on the literals of machine code and text the highest level costs ten
    // times as much for 1 to 2% less, and on the many repetitive copy commands of a large file even
    // more (measured with bench/deltabench.cpp).
    constexpr qsizetype highestLevelUpTo = 256 * 1024;
    constexpr int largeCommandsLevel = 5;

    const auto length = std::uint64_t(newFile.size());
    std::vector<Range> sample;
    if (length > 2 * sampleStretches * stretchLength) {
        for (int i = 0; i < sampleStretches; ++i) {
            const std::uint64_t from = (length - stretchLength) / (sampleStretches - 1) * i;
            sample.push_back({from, from + stretchLength});
        }
    }
    // Whether the estimates are made on the sample. A file that the largest blocks already make mostly
    // of copies is judged whole: there finding the blocks is fast, the commands are small, and the few
    // literals, which a sample may well miss, decide between the block sizes.
    bool sampled = !sample.empty();

    std::optional<qsizetype> estimates[rungs]; // the commands' size after a fast compression
    QByteArray keptCommands;                   // of the best estimate so far, when the whole file is judged
    int keptRung = -1;
    bool copiedAny = false;
    std::optional<qsizetype> literalsOnly; // the estimate of commands that copy nothing
    auto estimate = [&](int rung) -> qsizetype {
        if (estimates[rung])
            return *estimates[rung];
        const bool first = std::none_of(std::begin(estimates), std::end(estimates),
                                        [](const std::optional<qsizetype>& e) { return e.has_value(); });
        const std::uint32_t blockSize = deltaBlockLadder[rung];
        Commands made =
            sampled ? sampledCommands(oldFile, newFile, blockSize, sample) : commandsFor(oldFile, newFile, blockSize);
        if (first && sampled && made.copied * 16 >= made.covered * 15) {
            sampled = false;
            made = commandsFor(oldFile, newFile, blockSize);
        }
        copiedAny = copiedAny || made.copied != 0;
        // Commands that copy nothing differ only in the block size in their header.
        if (made.copied == 0 && !literalsOnly)
            literalsOnly = compressed({made.bytes}, Z_BEST_SPEED, true).size();
        const qsizetype size = made.copied == 0 ? *literalsOnly : compressed({made.bytes}, Z_BEST_SPEED, true).size();
        if (!sampled && (keptRung < 0 || size < *estimates[keptRung])) {
            keptCommands = std::move(made.bytes);
            keptRung = rung;
        }
        estimates[rung] = size;
        return size;
    };

    if (length <= everyRungUpTo) {
        const auto longer = std::uint64_t(std::max(oldFile.size(), newFile.size()));
        for (int rung = 0; rung < rungs && (rung == 0 || deltaBlockLadder[rung - 1] < longer); ++rung)
            estimate(rung);
    } else {
        // Down from the largest blocks in steps of four rungs until the estimate grows clearly past the
        // lowest so far (the size of a delta over its block size has one valley, give or take small
        // bumps), or until blocks of 2 KiB still find nothing of the old file (new content: smaller
        // blocks would only cost time)...
        qsizetype lowest = estimate(rungs - 1);
        for (int rung = rungs - 1 - 4; rung >= 0; rung -= 4) {
            const qsizetype size = estimate(rung);
            if (size > lowest + lowest / 4 || (!copiedAny && deltaBlockLadder[rung] <= 2048))
                break;
            lowest = std::min(lowest, size);
        }
    }
    auto bestRung = [&] {
        int best = -1;
        for (int rung = 0; rung < rungs; ++rung)
            if (estimates[rung] && (best < 0 || *estimates[rung] < *estimates[best]))
                best = rung;
        return best;
    };
    // ...then rung by rung from the best towards whichever side is smaller (when anything of the old
    // file was found at all).
    while (copiedAny) {
        const int at = bestRung();
        int next = at;
        for (const int side : {at - 1, at + 1})
            if (side >= 0 && side < rungs && estimate(side) < estimate(next))
                next = side;
        if (next == at)
            break;
    }

    const int winner = bestRung();
    const std::uint32_t blockSize = deltaBlockLadder[winner];
    QByteArray commands;
    std::vector<QByteArrayView> pieces;
    if (!copiedAny) {
        // Nothing of the old file was found: the whole file as literals, without searching it again,
        // and without copying it: the header and the heads, each followed by its bytes of the file.
        CommandWriter out(blockSize, length, 0);
        for (std::uint64_t at = 0; at < length; at += longestLiteral)
            out.literalHead(std::min(length - at, longestLiteral));
        commands = out.take();
        pieces.push_back(QByteArrayView(commands).first(Delta::headerSize));
        for (std::uint64_t at = 0, head = Delta::headerSize; at < length;
             at += longestLiteral, head += Delta::commandHeadSize) {
            pieces.push_back(QByteArrayView(commands).sliced(qsizetype(head), Delta::commandHeadSize));
            pieces.push_back(newFile.sliced(qsizetype(at), qsizetype(std::min(length - at, longestLiteral))));
        }
    } else {
        commands = keptRung == winner ? std::move(keptCommands) : deltaCommands(oldFile, newFile, blockSize);
        pieces.push_back(commands);
    }
    const qsizetype inflated = std::accumulate(pieces.begin(), pieces.end(), qsizetype(0),
                                               [](qsizetype sum, QByteArrayView piece) { return sum + piece.size(); });
    const int level = inflated <= highestLevelUpTo ? Z_BEST_COMPRESSION : largeCommandsLevel;
    return DeltaChoice{compressed(pieces, level, true), blockSize};
}

void verifyDelta(QByteArrayView oldFile, QByteArrayView newFile, QByteArrayView delta)
{
    QByteArray rebuilt;
    try {
        rebuilt = Delta::apply(oldFile, delta, newFile.size());
    } catch (const FormatError& error) {
        throw PublishError(std::string("A delta made by the publisher does not apply (") + error.what() +
                           "): this is a fault of the publisher.");
    }
    if (QByteArrayView(rebuilt) != newFile)
        throw PublishError(
            "A delta made by the publisher does not rebuild its file: this is a fault of the publisher.");
}

DeltaChoice verifiedDelta(QByteArrayView oldFile, QByteArrayView newFile)
{
    DeltaChoice choice = searchDelta(oldFile, newFile);
    verifyDelta(oldFile, newFile, choice.bytes);
    return choice;
}

} // namespace quenholt::publish
