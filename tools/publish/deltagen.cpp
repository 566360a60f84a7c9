#include "publish/deltagen.h"

#include "common/failure.h"
#include "installer/delta.h"
#include "publish/publisherror.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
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
        for (std::uint64_t block = 0; block < m_blocks; ++block) {
            const std::uint64_t sum = checksumOf(blockAt(block), blockSize);
            m_checksums[block] = sum;
            insert(sum, block);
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
    CommandWriter(std::uint32_t blockSize, std::uint64_t fileSize)
    {
        // Room for the file as literals, so that the bytes are never moved: what is not written is
        // never touched, so it costs no memory.
        m_bytes.reserve(
            qsizetype(Delta::headerSize + fileSize + Delta::commandHeadSize * (fileSize / longestLiteral + 1)));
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
            head(Delta::literalCommand, piece);
            m_bytes.append(reinterpret_cast<const char*>(from), qsizetype(piece));
            from += piece;
            length -= piece;
        }
    }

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

QByteArray compressed(QByteArrayView raw, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    QByteArray out;
    const std::uint64_t bound = deflateBound(&z, uLong(std::min<std::uint64_t>(raw.size(), 1u << 30)));
    out.resize(qsizetype(std::min<std::uint64_t>(bound, std::uint64_t(raw.size()) + 1024)));
    const auto* next = reinterpret_cast<const Bytef*>(raw.data());
    std::uint64_t remaining = raw.size();
    qsizetype written = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0 && remaining != 0) {
            const std::uint64_t piece = std::min<std::uint64_t>(remaining, 1u << 30);
            z.next_in = const_cast<Bytef*>(next);
            z.avail_in = uInt(piece);
            next += piece;
            remaining -= piece;
        }
        if (written == out.size())
            out.resize(out.size() + out.size() / 2 + 4096);
        const auto room = std::min<qsizetype>(out.size() - written, 1 << 30);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        z.avail_out = uInt(room);
        status = deflate(&z, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
        written += room - qsizetype(z.avail_out);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            deflateEnd(&z);
            throw std::logic_error("zlib refused to compress a delta");
        }
    }
    deflateEnd(&z);
    out.truncate(written);
    return out;
}

struct Commands {
    QByteArray bytes;
    std::uint64_t copied = 0; // bytes of the new file made by copy commands
};

Commands commandsFor(QByteArrayView oldFile, QByteArrayView newFile, std::uint32_t blockSize)
{
    if (blockSize < smallestDeltaBlock)
        throw std::invalid_argument("a delta's block size is too small");
    const auto* old = reinterpret_cast<const Byte*>(oldFile.data());
    const auto* fresh = reinterpret_cast<const Byte*>(newFile.data());
    const auto oldLength = std::uint64_t(oldFile.size());
    const auto length = std::uint64_t(newFile.size());
    const std::uint64_t size = blockSize;

    CommandWriter out(blockSize, length);
    const BlockIndex index(old, oldLength, blockSize);
    std::uint64_t literalStart = 0;
    std::uint64_t copied = 0;

    if (index.blocks() != 0 && length >= size) {
        // What the byte leaving the window takes off the checksum once it is multiplied through, for
        // each byte value (so that the step below has one multiplication and one addition in series).
        std::uint64_t leaving[256];
        const std::uint64_t top = power(multiplier, size);
        for (int value = 0; value < 256; ++value)
            leaving[value] = std::uint64_t(value) * top;

        std::uint64_t at = 0;
        std::uint64_t nextBlock = 0; // the block after the last one copied
        auto copyAt = [&](std::uint64_t block) {
            out.literal(fresh + literalStart, at - literalStart);
            out.copy(block);
            copied += size;
            nextBlock = block + 1;
            at += size;
            literalStart = at;
        };
        for (;;) {
            // Unchanged stretches are runs of consecutive blocks: compared directly, without a checksum.
            while (length - at >= size && index.isBlock(fresh + at, nextBlock))
                copyAt(nextBlock);
            if (length - at < size)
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
                if (length - at == size)
                    break;
                sum = sum * multiplier + (std::uint64_t(fresh[at + size]) - leaving[fresh[at]]);
                ++at;
            }
            if (!found)
                break;
        }
    }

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
    return Commands{out.take(), copied};
}

} // namespace

QByteArray compressDelta(QByteArrayView commands)
{
    return compressed(commands, Z_BEST_COMPRESSION);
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
    constexpr int kept = 3;
    constexpr qsizetype exhaustiveUpTo = 1 << 20;
    // Commands longer than this are made again for the last round rather than kept meanwhile.
    constexpr qsizetype keptUpTo = 64 << 20;
    struct Candidate {
        int rung;
        qsizetype estimate;  // the commands' size after a fast compression
        QByteArray commands; // null when not kept
    };
    std::optional<qsizetype> estimates[rungs];
    std::vector<Candidate> best; // the `kept` smallest estimates so far, smallest first
    bool copiedAny = false;
    std::optional<qsizetype> literalsOnly; // the estimate of a delta that copies nothing

    auto estimate = [&](int rung) {
        if (estimates[rung])
            return *estimates[rung];
        Commands made = commandsFor(oldFile, newFile, deltaBlockLadder[rung]);
        QByteArray commands = std::move(made.bytes);
        copiedAny = copiedAny || made.copied != 0;
        // Deltas that copy nothing differ only in the block size in their header.
        if (made.copied == 0 && !literalsOnly)
            literalsOnly = compressed(commands, Z_BEST_SPEED).size();
        const qsizetype size = made.copied == 0 ? *literalsOnly : compressed(commands, Z_BEST_SPEED).size();
        estimates[rung] = size;
        const auto at = std::find_if(best.begin(), best.end(), [&](const Candidate& c) { return size < c.estimate; });
        if (at - best.begin() < kept) {
            if (commands.size() > keptUpTo)
                commands = QByteArray();
            best.insert(at, Candidate{rung, size, std::move(commands)});
            if (int(best.size()) > kept)
                best.pop_back();
        }
        return size;
    };

    if (newFile.size() <= exhaustiveUpTo) {
        // Small files: every rung (up to the first block larger than both files). Here the remainders
        // of the file sizes over the block size weigh enough to make the sizes go up and down.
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
    // ...then rung by rung from the best towards whichever side is smaller.
    for (;;) {
        const int at = best.front().rung;
        int next = at;
        for (const int side : {at - 1, at + 1})
            if (side >= 0 && side < rungs && estimate(side) < estimate(next))
                next = side;
        if (next == at)
            break;
    }

    // The finalists (estimates within 3% of the smallest; with nothing copied, the literals are the
    // same for every block size) at a middle level, which ranks as the highest level does at a
    // fraction of its cost on repetitive commands; the winner at the highest.
    auto commandsOf = [&](const Candidate& c) {
        return c.commands.isNull() ? deltaCommands(oldFile, newFile, deltaBlockLadder[c.rung]) : c.commands;
    };
    const Candidate* winner = &best.front();
    const qsizetype reach = best.front().estimate + best.front().estimate / 33;
    const auto finalists =
        std::count_if(best.begin(), best.end(), [&](const Candidate& c) { return c.estimate <= reach; });
    if (copiedAny && finalists > 1) {
        qsizetype winnerSize = -1;
        for (auto candidate = best.begin(); candidate != best.begin() + finalists; ++candidate) {
            const qsizetype size = compressed(commandsOf(*candidate), Z_DEFAULT_COMPRESSION).size();
            if (winnerSize < 0 || size < winnerSize) {
                winner = &*candidate;
                winnerSize = size;
            }
        }
    }
    return DeltaChoice{compressDelta(commandsOf(*winner)), deltaBlockLadder[winner->rung]};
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
