#include "publish/deltagen.h"

#include "common/failure.h"
#include "installer/delta.h"
#include "publish/publisherror.h"

#include <libdeflate.h>
#include <zlib.h>

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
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

// Large blocks of memory given back by the tables of this thread, kept for its next tables: memory
// taken from the system afresh is cleared by the system first, which costs about as much as filling a
// table, and a publisher makes one delta after the other. At most a few blocks and 512 MiB are kept.
class LargeBlockCache {
public:
    LargeBlockCache() { m_kept.reserve(limitBlocks); } // giving a block back never allocates
    ~LargeBlockCache()
    {
        for (const Block& block : m_kept)
            std::free(block.memory);
    }

    // A kept block of at least `bytes` (and at most twice as many), or a new one; nothing when the
    // system has none.
    void* take(std::size_t bytes, std::size_t alignment)
    {
        auto best = m_kept.end();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
            if (it->bytes >= bytes && it->bytes / 2 <= bytes && (best == m_kept.end() || it->bytes < best->bytes))
                best = it;
        Block block{nullptr, bytes};
        if (best != m_kept.end()) {
            block = *best;
            m_keptBytes -= best->bytes;
            m_kept.erase(best);
        } else {
            block.memory = std::aligned_alloc(alignment, bytes);
            if (!block.memory)
                return nullptr;
        }
        try {
            m_inUse.emplace(block.memory, block.bytes);
        } catch (const std::bad_alloc&) {
            std::free(block.memory);
            return nullptr;
        }
        return block.memory;
    }

    void give(void* memory)
    {
        const auto used = m_inUse.find(memory);
        if (used == m_inUse.end()) { // taken on another thread
            std::free(memory);
            return;
        }
        const Block block{memory, used->second};
        m_inUse.erase(used);
        if (block.bytes > limitBytes) {
            std::free(memory);
            return;
        }
        while (!m_kept.empty() && (m_kept.size() >= limitBlocks || m_keptBytes + block.bytes > limitBytes)) {
            std::free(m_kept.front().memory);
            m_keptBytes -= m_kept.front().bytes;
            m_kept.erase(m_kept.begin());
        }
        m_kept.push_back(block);
        m_keptBytes += block.bytes;
    }

private:
    static constexpr std::size_t limitBlocks = 8;
    static constexpr std::size_t limitBytes = std::size_t(512) << 20;
    struct Block {
        void* memory;
        std::size_t bytes;
    };
    std::vector<Block> m_kept; // the oldest first
    std::size_t m_keptBytes = 0;
    std::unordered_map<void*, std::size_t> m_inUse;
};

thread_local LargeBlockCache largeBlocks;

// An allocator for large tables that asks for huge pages where the system gives them on request: a
// table of many megabytes is otherwise touched for the first time one small page after the other,
// and those page faults can cost more than filling the table. Large blocks are reused (LargeBlockCache).
template <typename T> struct LargeTableAllocator {
    using value_type = T;
    static constexpr std::size_t hugePage = std::size_t(2) << 20;
    // Tables from this size on are given whole huge pages.
    static constexpr std::size_t large = hugePage / 4;

    LargeTableAllocator() = default;
    template <typename U> LargeTableAllocator(const LargeTableAllocator<U>&) noexcept {}

    T* allocate(std::size_t count)
    {
        if (count > (std::numeric_limits<std::size_t>::max() - hugePage) / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < large)
            return std::allocator<T>().allocate(count);
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        void* memory = largeBlocks.take(rounded, hugePage);
        if (!memory)
            throw std::bad_alloc();
        madvise(memory, rounded, MADV_HUGEPAGE); // only advice: without huge pages it works all the same
        return static_cast<T*>(memory);
    }

    void deallocate(T* memory, std::size_t count) noexcept
    {
        if (count * sizeof(T) < large)
            std::allocator<T>().deallocate(memory, count);
        else
            largeBlocks.give(memory);
    }

    template <typename U> bool operator==(const LargeTableAllocator<U>&) const noexcept { return true; }
};

template <typename T> using LargeTable = std::vector<T, LargeTableAllocator<T>>;

int bitsFor(std::uint64_t count)
{
    return int(std::bit_width(std::bit_ceil(std::max<std::uint64_t>(count, 2)) - 1));
}

// The checksums of the old file's consecutive pieces of `length` bytes, from which those of any block
// size that is a multiple of it follow without reading the file again: the checksum of two pieces one
// after the other is the first's times M^(the second's length) plus the second's.
struct UnitChecksums {
    std::uint32_t length;
    LargeTable<std::uint64_t> sums;

    // `length` divides every block size of the ladder from 24 bytes on (8), or all but 24 (16), or
    // the larger ones (512).
    UnitChecksums(const Byte* old, std::uint64_t oldLength, std::uint32_t length)
        : length(length)
        , sums(oldLength / length)
    {
        for (std::uint64_t unit = 0; unit < sums.size(); ++unit)
            sums[unit] = checksumOf(old + unit * length, length);
    }

    // The checksums of pieces of `length` bytes (a multiple of finer.length), made from `finer`.
    UnitChecksums(const UnitChecksums& finer, std::uint32_t length)
        : length(length)
        , sums(finer.sums.size() / (length / finer.length))
    {
        finer.combine(length, sums.size(), sums.data());
    }

    // The checksums of the first `blocks` blocks of `blockSize` bytes (a multiple of `length`) into `out`.
    void combine(std::uint32_t blockSize, std::uint64_t blocks, std::uint64_t* out) const
    {
        const std::uint64_t per = blockSize / length;
        const std::uint64_t step = power(multiplier, length);
        const std::uint64_t* unit = sums.data();
        if (per == 1) {
            std::copy(unit, unit + blocks, out);
            return;
        }
        // Four blocks at a time, so that their chains of multiplications overlap.
        std::uint64_t block = 0;
        for (; block + 4 <= blocks; block += 4) {
            const std::uint64_t* u = unit + block * per;
            std::uint64_t a = 0, b = 0, c = 0, d = 0;
            for (std::uint64_t i = 0; i < per; ++i) {
                a = a * step + u[i];
                b = b * step + u[per + i];
                c = c * step + u[2 * per + i];
                d = d * step + u[3 * per + i];
            }
            out[block] = a;
            out[block + 1] = b;
            out[block + 2] = c;
            out[block + 3] = d;
        }
        for (; block < blocks; ++block) {
            std::uint64_t sum = 0;
            for (std::uint64_t i = 0; i < per; ++i)
                sum = sum * step + unit[block * per + i];
            out[block] = sum;
        }
    }
};

// A set of checksums that answers "maybe" for about one in eight others: one bit for each, taken from
// its high bits (small enough to stay in the processor's caches).
class ChecksumFilter {
public:
    // Empties the set, for about `count` checksums; its memory is used again.
    void clear(std::uint64_t count)
    {
        m_shift = 64 - std::max(bitsFor(count * 8), 6);
        m_words.assign((std::uint64_t(1) << (64 - m_shift)) / 64, 0);
    }
    void add(std::uint64_t sum)
    {
        const std::uint64_t bit = sum >> m_shift;
        m_words[bit >> 6] |= std::uint64_t(1) << (bit & 63);
    }
    bool mayHold(std::uint64_t sum) const
    {
        const std::uint64_t bit = sum >> m_shift;
        return (m_words[bit >> 6] >> (bit & 63)) & 1;
    }

private:
    int m_shift = 58;
    LargeTable<std::uint64_t> m_words = LargeTable<std::uint64_t>(1, 0);
};

// Where each distinct full block of the old file lies, found by its checksum: a bit filter that
// answers most misses from one word (two bits of it, about 16 bits of filter for each block: under 2%
// of misses get past it), then an open-addressing table of (checksum, block).
class BlockIndex {
public:
    // With `spare`, an index no longer needed, its memory is used again (and it is left empty): on
    // memory the process has not touched yet, the page faults can cost as much as building the index.
    // With `units`, the checksums of the old file's pieces of units->length bytes, the blocks'
    // checksums are made from those when the block size is a multiple of that length, without reading
    // the old file again. New memory is taken with room for the tables of `roomFor` blocks (when that is
    // more), so that the indices of smaller blocks made in it later need none: room not written to
    // costs no memory. With `wanted`, only the blocks whose checksums it may hold can be found: for a
    // scan of a few stretches of the new file, whose windows' checksums it holds, that finds all the
    // same blocks as the whole index, in far less time than storing every block.
    BlockIndex(const Byte* old, std::uint64_t oldLength, std::uint32_t blockSize, BlockIndex* spare = nullptr,
               const UnitChecksums* units = nullptr, std::uint64_t roomFor = 0, const ChecksumFilter* wanted = nullptr)
        : m_old(old)
        , m_blockSize(blockSize)
        , m_blocks(std::min(oldLength / blockSize, blockCountLimit - 1))
    {
        if (spare) {
            m_checksums = std::move(spare->m_checksums);
            m_filter = std::move(spare->m_filter);
            m_slots = std::move(spare->m_slots);
            spare->m_blocks = 0;
        }
        if (m_blocks == 0)
            return;
        // Without room for smaller blocks asked for, room for a third more, so that the next block size
        // down still fits.
        roomFor = std::max(roomFor, m_blocks);
        if (m_checksums.capacity() < m_blocks) {
            m_checksums = LargeTable<std::uint64_t>();
            m_checksums.reserve(std::max(roomFor, m_blocks + m_blocks / 3));
        }
        m_checksums.resize(m_blocks);
        if (units && blockSize % units->length == 0)
            units->combine(blockSize, m_blocks, m_checksums.data());
        else
            for (std::uint64_t block = 0; block < m_blocks; ++block)
                m_checksums[block] = checksumOf(blockAt(block), blockSize);
        std::uint64_t stored = m_blocks;
        if (wanted)
            stored = std::max<std::uint64_t>(std::count_if(m_checksums.begin(), m_checksums.end(),
                                                           [&](std::uint64_t sum) { return wanted->mayHold(sum); }),
                                             1);
        const int filterWordBits = filterWordBitsFor(stored);
        m_filterShift = 64 - filterWordBits;
        if (m_filter.capacity() < std::uint64_t(1) << filterWordBits) {
            m_filter = LargeTable<std::uint64_t>();
            m_filter.reserve(std::uint64_t(1) << filterWordBitsFor(roomFor));
        }
        m_filter.assign(std::uint64_t(1) << filterWordBits, 0);
        const int tableBits = tableBitsFor(stored);
        m_tableShift = 64 - tableBits;
        m_tableMask = (std::uint64_t(1) << tableBits) - 1;
        if (m_slots.capacity() < std::uint64_t(1) << tableBits) {
            m_slots = LargeTable<Slot>();
            m_slots.reserve(std::uint64_t(1) << tableBitsFor(roomFor));
        }
        m_slots.assign(std::uint64_t(1) << tableBits, Slot{});
        if (wanted) {
            for (std::uint64_t block = 0; block < m_blocks; ++block)
                if (wanted->mayHold(m_checksums[block]))
                    insert(m_checksums[block], block);
            return;
        }
        // The table is far larger than the processor's caches: the places of the blocks a little ahead
        // are fetched while the ones before them are stored.
        constexpr std::uint64_t ahead = 16;
        for (std::uint64_t block = 0; block < m_blocks; ++block) {
            if (block + ahead < m_blocks) {
                const std::uint64_t later = m_checksums[block + ahead];
                __builtin_prefetch(&m_slots[later >> m_tableShift], 1);
                __builtin_prefetch(&m_filter[later >> m_filterShift], 1);
            }
            insert(m_checksums[block], block);
        }
    }

    std::uint64_t blocks() const { return m_blocks; }

    // Whether `block` is a full block of the old file with the content of the window at `at`.
    bool isBlock(const Byte* at, std::uint64_t block) const { return block < m_blocks && equalsBlock(at, block); }

    bool mayHold(std::uint64_t sum) const
    {
        const std::uint64_t bits = filterBits(sum);
        return (m_filter[sum >> m_filterShift] & bits) == bits;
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
    static int filterWordBitsFor(std::uint64_t blocks) { return std::max(bitsFor(blocks * 16) - 6, 1); }
    static int tableBitsFor(std::uint64_t blocks) { return bitsFor(blocks * 2); }

    // Eight bytes, so that the table of a file of small blocks stays as small as it can: the slot
    // itself stands for the checksum's high bits, the tag holds its low ones.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t blockPlusOne = 0; // 0: empty
    };

    // The two bits of its filter word that a checksum sets, from the high bits below the word's index.
    std::uint64_t filterBits(std::uint64_t sum) const
    {
        return (std::uint64_t(1) << ((sum >> (m_filterShift - 6)) & 63)) |
               (std::uint64_t(1) << ((sum >> (m_filterShift - 12)) & 63));
    }

    const Byte* blockAt(std::uint64_t block) const { return m_old + block * m_blockSize; }
    bool equalsBlock(const Byte* at, std::uint64_t block) const
    {
        return std::memcmp(at, blockAt(block), m_blockSize) == 0;
    }

    void insert(std::uint64_t sum, std::uint64_t block)
    {
        m_filter[sum >> m_filterShift] |= filterBits(sum);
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
    LargeTable<std::uint64_t> m_checksums;
    LargeTable<std::uint64_t> m_filter;
    LargeTable<Slot> m_slots;
    int m_filterShift = 64;
    int m_tableShift = 64;
    std::uint64_t m_tableMask = 0;
};

// The inflated form of a delta, written front to back.
class CommandWriter {
public:
    // `covered`: how many bytes of the new file the commands will make (the whole file, or a sample of it).
    // `recycled`: the bytes of commands no longer needed, whose memory is used again.
    CommandWriter(std::uint32_t blockSize, std::uint64_t fileSize, std::uint64_t covered,
                  LargeTable<char> recycled = {})
        : m_bytes(std::move(recycled))
    {
        // Room for those bytes as literals, so that the bytes are never moved: what is not written is
        // never touched, so it costs next to no memory.
        m_bytes.clear();
        m_bytes.reserve(
            std::size_t(Delta::headerSize + covered + Delta::commandHeadSize * (covered / longestLiteral + 1)));
        char header[Delta::headerSize];
        std::memcpy(header, Delta::magic, sizeof Delta::magic);
        putLittleEndian(header + 4, blockSize, 4);
        putLittleEndian(header + 8, fileSize, 8);
        append(header, sizeof header);
    }

    void copy(std::uint64_t block) { head(Delta::copyCommand, block); }

    void literal(const Byte* from, std::uint64_t length)
    {
        while (length != 0) {
            const std::uint64_t piece = std::min(length, longestLiteral);
            literalHead(piece);
            append(reinterpret_cast<const char*>(from), piece);
            from += piece;
            length -= piece;
        }
    }

    // The head of a literal of `length` bytes (at most longestLiteral), without its bytes.
    void literalHead(std::uint64_t length) { head(Delta::literalCommand, length); }

    std::size_t size() const { return m_bytes.size(); }
    LargeTable<char> take() { return std::move(m_bytes); }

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
        append(bytes, sizeof bytes);
    }

    void append(const char* from, std::uint64_t length) { m_bytes.insert(m_bytes.end(), from, from + length); }

    LargeTable<char> m_bytes;
};

// Room of at least `room` bytes (the size of the answer) for a compressor's output. Output of megabytes,
// written for the first time, otherwise takes its memory from the system one small page at a time, and
// each of those page faults can cost as much as compressing the page: the bytes of a large one begin
// on a huge page, and whole huge pages of it are asked for (only advice, like LargeTableAllocator's).
// Room not written to costs no memory.
QByteArray outputOnHugePages(qsizetype room)
{
    constexpr qsizetype hugePage = qsizetype(2) << 20;
    if (room < 2 * hugePage)
        return QByteArray(room, Qt::Uninitialized);
    QByteArray out(room + 2 * hugePage, Qt::Uninitialized);
    const auto start = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
    const std::uintptr_t end = (start + std::uintptr_t(out.size())) / hugePage * hugePage;
    madvise(out.data() + (aligned - start), end - aligned, MADV_HUGEPAGE);
    // Removing bytes at the front only moves where the array begins: nothing is copied or written.
    out.remove(0, qsizetype(aligned - start));
    return out;
}

// Whether `bytes` repeat a run of at least 16 bytes within deflate's window of 32 KiB more than once in
// 64 KiB: compressed data that still holds stretches deflate shrinks (tables, padding, an asset twice).
// Every place is remembered by its next eight bytes; every eighth place is looked up, which finds each
// repeat of 16 bytes or more where the places remembered were not taken by later ones since.
bool repeatsWithinWindow(QByteArrayView bytes)
{
    constexpr int tableBits = 16;
    constexpr std::uint64_t window = 32 * 1024;
    thread_local std::vector<std::uint32_t> places; // place + 1 within `bytes`; 0: none
    places.assign(std::size_t(1) << tableBits, 0);
    const auto* at = reinterpret_cast<const Byte*>(bytes.data());
    const auto length = std::uint64_t(bytes.size());
    const std::uint64_t allowed = length / 65536;
    std::uint64_t found = 0;
    auto slotOf = [&](std::uint64_t place) {
        std::uint64_t word;
        std::memcpy(&word, at + place, sizeof word);
        return std::size_t((word * multiplier) >> (64 - tableBits));
    };
    for (std::uint64_t place = 0; place + 8 <= length; ++place) {
        const std::size_t slot = slotOf(place);
        if (place % 8 == 0) {
            const std::uint32_t earlier = places[slot];
            if (earlier != 0 && place - (earlier - 1) <= window && std::memcmp(at + earlier - 1, at + place, 8) == 0 &&
                ++found > allowed)
                return true;
        }
        places[slot] = std::uint32_t(place + 1);
    }
    return false;
}

// Whether `bytes` look like random bytes (compressed or encrypted data): their bytes are spread so
// evenly over the 256 values (at least 7.97 bits of order-0 entropy per byte), and so free of repeats
// (repeatsWithinWindow), that deflate can't make them noticeably smaller, only spend time trying.
bool looksRandom(QByteArrayView bytes)
{
    if (bytes.size() < 65536)
        return false;
    // Four tables, so that repeats of a byte value do not wait for each other's counts.
    std::uint32_t counted[4][256] = {};
    const auto* at = reinterpret_cast<const Byte*>(bytes.data());
    const qsizetype quads = bytes.size() / 4 * 4;
    for (qsizetype i = 0; i < quads; i += 4) {
        ++counted[0][at[i]];
        ++counted[1][at[i + 1]];
        ++counted[2][at[i + 2]];
        ++counted[3][at[i + 3]];
    }
    for (qsizetype i = quads; i < bytes.size(); ++i)
        ++counted[0][at[i]];
    std::uint32_t counts[256];
    for (int value = 0; value < 256; ++value)
        counts[value] = counted[0][value] + counted[1][value] + counted[2][value] + counted[3][value];
    double bits = 0;
    const double total = double(bytes.size());
    for (const std::uint32_t count : counts)
        if (count != 0)
            bits -= double(count) * std::log2(double(count) / total);
    return bits >= 7.97 * total && !repeatsWithinWindow(bytes);
}

// The stretches compressed one at a time: pieces of at least 64 KiB are cut into stretches of this
// length; smaller pieces are gathered up to it.
constexpr qsizetype stretch = 256 * 1024;

// Calls `each(stretch)` for each stretch of the pieces of at least 64 KiB, front to back.
template <typename Each> void forEachLargeStretch(const std::vector<QByteArrayView>& pieces, Each each)
{
    for (const QByteArrayView piece : pieces)
        if (piece.size() >= 65536)
            for (qsizetype at = 0; at < piece.size(); at += stretch)
                each(piece.sliced(at, std::min(stretch, piece.size() - at)));
}

// For each stretch of forEachLargeStretch, whether it looks random.
std::vector<bool> randomStretches(const std::vector<QByteArrayView>& pieces)
{
    std::vector<bool> random;
    forEachLargeStretch(pieces, [&](QByteArrayView part) { random.push_back(looksRandom(part)); });
    return random;
}

// `pieces`, one after the other, as one zlib stream made by zlib at `level`. With `stored` (one entry
// for each stretch of forEachLargeStretch), the stretches marked there are stored as they are instead.
QByteArray streamed(const std::vector<QByteArrayView>& pieces, int level, const std::vector<bool>& stored = {})
{
    std::size_t stretchIndex = 0;
    qsizetype total = 0;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    // Stored blocks add 5 bytes to 64 KiB; room for that and for zlib's head and tail, grown when short.
    QByteArray out = outputOnHugePages(total + total / 8192 + 1024);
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
            const bool store = stretchIndex < stored.size() && stored[stretchIndex];
            ++stretchIndex;
            feed(part, store ? Z_NO_COMPRESSION : level);
        }
    }
    flushGathered();
    while (call([&] { return deflate(&z, Z_FINISH); }, {Z_OK, Z_BUF_ERROR, Z_STREAM_END}) != Z_STREAM_END) {
    }
    deflateEnd(&z);
    out.truncate(written);
    return out;
}

// `input` as one zlib stream made by libdeflate at `level` (1 to 12): at its fastest levels about twice
// as fast as zlib's, and smaller; any zlib inflater reads it.
QByteArray deflatedWhole(QByteArrayView input, int level)
{
    // A compressor for each level, made once for each thread: making one (a few hundred microseconds, a
    // few milliseconds at the highest level) can cost more than compressing a small file's delta.
    struct Free {
        void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
    };
    thread_local std::array<std::unique_ptr<libdeflate_compressor, Free>, 13> compressors;
    auto& compressor = compressors.at(std::size_t(level));
    if (!compressor) {
        compressor.reset(libdeflate_alloc_compressor(level));
        if (!compressor)
            throw std::bad_alloc();
    }
    QByteArray out =
        outputOnHugePages(qsizetype(libdeflate_zlib_compress_bound(compressor.get(), std::size_t(input.size()))));
    const std::size_t written = libdeflate_zlib_compress(compressor.get(), input.data(), std::size_t(input.size()),
                                                         out.data(), std::size_t(out.size()));
    // The bound always suffices; nothing written means the library broke that promise.
    if (written == 0)
        throw std::logic_error("libdeflate refused to compress a delta");
    out.truncate(qsizetype(written));
    return out;
}

// How hard `compressed` tries: a level of libdeflate and the matching one of zlib.
struct Effort {
    int libdeflate;
    int zlib;
};
constexpr Effort fastest{1, Z_BEST_SPEED};
constexpr Effort highest{12, Z_BEST_COMPRESSION};

// `pieces`, one after the other, as one zlib stream (made by libdeflate, or by zlib where noted below).
// With `storeRandom`, stretches that look random (looksRandom) are stored as they are: as small as
// deflate would make them, at the speed of a copy. libdeflate makes the whole stream in one call and
// cannot be told which stretches to store (it stores random ones by itself, after trying them); while
// at most two thirds of the bytes look random it is still the faster, as it spends about as long on a
// random stretch as on one that compresses. Above that, zlib streams them, storing the random ones.
// `byZlib`, when given, tells whether zlib made the stream.
QByteArray compressed(const std::vector<QByteArrayView>& pieces, Effort effort, bool storeRandom = false,
                      bool* byZlib = nullptr)
{
    if (byZlib)
        *byZlib = true;
    qsizetype total = 0;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    std::vector<bool> stored;
    if (storeRandom) {
        stored = randomStretches(pieces);
        qsizetype random = 0;
        std::size_t index = 0;
        forEachLargeStretch(pieces, [&](QByteArrayView part) { random += stored[index++] ? part.size() : 0; });
        if (random != 0 && random * 3 > total * 2)
            return streamed(pieces, effort.zlib, stored);
    }
    // libdeflate takes its input in one piece of memory, so several pieces are joined first. Above a GiB,
    // where that copy would cost too much memory, zlib streams them instead (which also keeps libdeflate
    // to inputs of sizes it is commonly given).
    if (total > qsizetype(1) << 30)
        return streamed(pieces, effort.zlib, stored);
    if (byZlib)
        *byZlib = false;
    if (pieces.size() == 1)
        return deflatedWhole(pieces.front(), effort.libdeflate);
    QByteArray joined;
    joined.reserve(total);
    for (const QByteArrayView piece : pieces)
        joined.append(piece);
    return deflatedWhole(joined, effort.libdeflate);
}

// How many times what zlib's highest level makes of `commands` libdeflate's fastest level makes, as
// judged on four stretches of them spread evenly (the whole when they are short). On machine code and
// scripts it made at most a fifth more (less on stretches, which start without a window to refer to);
// on a service's data table half as much again, on a synthetic one 2.3 times as much: there its shallow
// search misses the long matches that zlib's deep one finds, and its faster levels fall behind too.
double fastestLevelShortfall(QByteArrayView commands)
{
    constexpr int stretches = 4;
    constexpr qsizetype longest = 64 * 1024;
    const qsizetype piece = std::min(longest, commands.size() / (2 * stretches));
    std::vector<QByteArrayView> parts;
    if (piece < 4096) {
        parts.push_back(commands);
    } else {
        for (int i = 0; i < stretches; ++i)
            parts.push_back(commands.sliced((commands.size() - piece) / (stretches - 1) * i, piece));
    }
    qsizetype byFastest = 0;
    qsizetype byZlib = 0;
    for (const QByteArrayView part : parts) {
        byFastest += deflatedWhole(part, 1).size();
        byZlib += streamed({part}, Z_BEST_COMPRESSION).size();
    }
    return byZlib == 0 ? 1.0 : double(byFastest) / double(byZlib);
}

// Whether `compressed` bytes are at least nine tenths of the `raw` ones: compressed data, with a few
// stretches that still shrink. There libdeflate's levels, its near-optimal one too, can make a few bytes
// more than zlib's highest level; on such bytes zlib's highest level is also fast.
bool barelyShrinks(qsizetype compressed, qsizetype raw)
{
    return compressed * 10 >= raw * 9;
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

// A stretch of the new file.
struct Range {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// The checksums of every window of `blockSize` bytes that scanning the stretches `sample` of the new file
// looks at (each with a block's length of the file before and after it, as sampledCommands scans them).
void windowsOf(const Byte* fresh, std::uint64_t length, std::uint32_t blockSize, const std::vector<Range>& sample,
               ChecksumFilter& filter)
{
    std::uint64_t windows = 0;
    for (const Range& range : sample)
        windows += range.to - range.from + 2 * std::uint64_t(blockSize);
    filter.clear(windows);
    const Roll roll(blockSize);
    for (const Range& range : sample) {
        const std::uint64_t from = range.from > blockSize ? range.from - blockSize : 0;
        const std::uint64_t to = std::min(length, range.to + blockSize);
        if (to - from < blockSize)
            continue;
        std::uint64_t sum = checksumOf(fresh + from, blockSize);
        for (std::uint64_t at = from;; ++at) {
            filter.add(sum);
            if (at + blockSize == to)
                break;
            sum = sum * multiplier + (std::uint64_t(fresh[at + blockSize]) - roll.leaving[fresh[at]]);
        }
    }
}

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

QByteArrayView viewOf(const LargeTable<char>& bytes)
{
    return QByteArrayView(bytes.data(), qsizetype(bytes.size()));
}

struct Commands {
    LargeTable<char> bytes;
    std::uint64_t copied = 0;      // bytes of the new file made by copy commands
    std::uint64_t covered = 0;     // bytes of the new file the commands make
    std::vector<std::size_t> ends; // for a sample, where the commands for each of its stretches end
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

// The commands of the delta with blocks of `blockSize`: the whole new file. `index` is that of the old
// file's blocks of that size.
Commands commandsFor(QByteArrayView oldFile, QByteArrayView newFile, std::uint32_t blockSize, const BlockIndex& index)
{
    const auto* old = reinterpret_cast<const Byte*>(oldFile.data());
    const auto* fresh = reinterpret_cast<const Byte*>(newFile.data());
    const auto oldLength = std::uint64_t(oldFile.size());
    const auto length = std::uint64_t(newFile.size());
    const std::uint64_t size = blockSize;

    CommandWriter out(blockSize, length, length);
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
    return Commands{out.take(), copied, length, {}};
}

// Commands for the stretches `sample` of the new file only, each found with a block's length of the
// file before and after it, so that its edges cut no copy short: what a delta spends on those bytes.
// (Not a delta: the stretches are simply put one after the other.)
Commands sampledCommands(QByteArrayView newFile, std::uint32_t blockSize, const BlockIndex& index,
                         const std::vector<Range>& sample, LargeTable<char> recycled)
{
    const auto* fresh = reinterpret_cast<const Byte*>(newFile.data());
    const auto length = std::uint64_t(newFile.size());
    std::uint64_t covered = 0;
    for (const Range& range : sample)
        covered += range.to - range.from;
    CommandWriter out(blockSize, length, covered, std::move(recycled));
    const Roll roll(blockSize);
    std::uint64_t copied = 0;
    std::vector<std::size_t> ends;
    for (const Range& range : sample) {
        const std::uint64_t from = range.from > blockSize ? range.from - blockSize : 0;
        const std::uint64_t to = std::min(length, range.to + blockSize);
        ClippedSink sink(out, fresh, blockSize, range.from, range.to);
        const std::uint64_t literalStart = scanRange(index, roll, fresh, from, to, blockSize, sink);
        sink.literal(literalStart, to - literalStart);
        copied += sink.copied;
        ends.push_back(out.size());
    }
    return Commands{out.take(), copied, covered, std::move(ends)};
}

} // namespace

QByteArray compressDelta(QByteArrayView commands)
{
    return streamed({commands}, Z_BEST_COMPRESSION);
}

QByteArray deltaCommands(QByteArrayView oldFile, QByteArrayView newFile, std::uint32_t blockSize)
{
    checkBlockSize(blockSize);
    const BlockIndex index(reinterpret_cast<const Byte*>(oldFile.data()), std::uint64_t(oldFile.size()), blockSize);
    return viewOf(commandsFor(oldFile, newFile, blockSize, index).bytes).toByteArray();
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
    // Larger files are first looked at in this many stretches, spread evenly: of 64 KiB each, and for a
    // file of up to twice that, of a sixteenth of the file each; files up to this size are judged whole.
    // Where the largest blocks do not make those stretches mostly of copies, the estimates are made on
    // the middle half of each stretch (a quarter of the file, or 256 KiB).
    constexpr int sampleStretches = 8;
    constexpr std::uint64_t sampledFrom = 256 * 1024;
    // Commands up to this size are compressed at the highest level, which costs little there. Larger
    // ones at the fastest level that still keeps the delta below what a plain search makes with zlib's
    // highest level: the further the chosen block size is ahead of the others checked, the faster.
    // Where zlib streams mostly random commands, the few others get the level of zlib given beside.
    constexpr qsizetype highestLevelUpTo = 256 * 1024;
    constexpr std::size_t fewCommands = 16 * 1024;
    // The levels by how far the winner is ahead (its fast compression's size over the best other
    // one's): measured on machine code and scripts, libdeflate's levels 1, 4 and 6 make up to 17%, 9%
    // and 2% more than zlib's highest level. Its level 9 can make 1% more too (on text of a small
    // vocabulary); its level 10, which parses near-optimally, makes 2 to 5% less, at half zlib's speed.
    struct Level {
        double lead;
        Effort effort;
    };
    constexpr Level fasterLevels[] = {{0.83, {1, 6}}, {0.90, {4, 8}}, {0.97, {6, 9}}};
    constexpr Effort closeCall{10, 9};
    // Those levels hold only where libdeflate's fastest level falls behind zlib's highest about as far
    // as on code and scripts: on stretches of the runner-up's commands, at most this much (code and
    // scripts: 1.00 to 1.15; a service's data table: 1.30).
    constexpr double usualShortfall = 1.22;
    // The fastest level's delta is the winner's ranking itself: it is at most what zlib's highest level
    // makes of the runner-up exactly when the lead is at most how far that level is ahead of the fastest
    // on the runner-up. Stretches see less of that than the whole: on the whole it was up to this much
    // further ahead (a data table; code and scripts: up to 5%).
    constexpr double stretchBias = 1.12;
    // The block size that every choice is checked against on the whole file.
    constexpr std::uint32_t checkBlock = 512;

    const auto length = std::uint64_t(newFile.size());
    const std::uint64_t stretchLength = std::min<std::uint64_t>(64 * 1024, length / (2 * sampleStretches) / 64 * 64);
    std::vector<Range> probe;  // the stretches first looked at
    std::vector<Range> sample; // their middle halves
    if (length > sampledFrom) {
        for (int i = 0; i < sampleStretches; ++i) {
            const std::uint64_t from = (length - stretchLength) / (sampleStretches - 1) * i;
            probe.push_back({from, from + stretchLength});
            sample.push_back({from + stretchLength / 4, from + stretchLength * 3 / 4});
        }
    }
    const std::uint64_t sampleLength = sampleStretches * stretchLength / 2;
    // Whether the estimates are made on the sample. A file that the largest blocks already make mostly
    // of copies is judged whole: there finding the blocks is fast, the commands are small, and the few
    // literals, which a sample may well miss, decide between the block sizes.
    bool sampled = !sample.empty();

    std::optional<qsizetype> estimates[rungs]; // the commands' size after a fast compression
    LargeTable<char> keptCommands;             // of the best estimate so far, when the whole file is judged
    int keptRung = -1;
    // The index of the best estimate so far is kept for the final commands, when two indices at once fit
    // easily into memory (the index of blocks of 16 bytes takes more than the old file).
    const bool keepIndex = oldFile.size() <= 256 * 1024 * 1024;
    std::unique_ptr<BlockIndex> keptIndex;
    int indexRung = -1;
    std::unique_ptr<BlockIndex> spareIndex; // one no longer needed
    // The checksums of the old file's pieces, from which each index's are made (none over the bound
    // above): pieces of 512 bytes for large blocks, with far fewer steps, and small pieces for the
    // others. Pieces of 8 bytes take as much memory as the old file: files up to 64 MiB get those at
    // once (and the large pieces from them); larger ones, mostly asset packs whose best blocks are
    // large, first only large pieces, read from the file, and pieces of 16 bytes when a block size
    // needs them.
    constexpr std::uint32_t largeUnit = 512;
    const auto* oldBytes = reinterpret_cast<const Byte*>(oldFile.data());
    const bool smallOld = oldFile.size() <= 64 * 1024 * 1024;
    std::optional<UnitChecksums> units;
    std::optional<UnitChecksums> largeUnits;
    if (keepIndex && smallOld) {
        units.emplace(oldBytes, std::uint64_t(oldFile.size()), 8);
        largeUnits.emplace(*units, largeUnit);
    } else if (keepIndex) {
        largeUnits.emplace(oldBytes, std::uint64_t(oldFile.size()), largeUnit);
    }
    auto unitsFor = [&](std::uint32_t blockSize) -> const UnitChecksums* {
        if (!keepIndex)
            return nullptr;
        if (blockSize % largeUnit == 0)
            return &*largeUnits;
        if (!units)
            units.emplace(oldBytes, std::uint64_t(oldFile.size()), 16);
        return &*units;
    };
    // The indices are made in the memory of those before them: it is taken once with room for the
    // smallest blocks.
    const std::uint64_t roomFor = keepIndex ? std::uint64_t(oldFile.size()) / deltaBlockLadder.front() : 0;
    LargeTable<char> spareCommands; // a sample's commands no longer needed
    ChecksumFilter windows;         // of the sample's windows, for an index that serves it only
    bool copiedAny = false;
    // The estimate of commands that copy nothing, and of each of the sample's stretches as literals.
    std::optional<qsizetype> literalsOnly;
    std::vector<std::optional<qsizetype>> literalStretches(sample.size());
    auto estimate = [&](int rung) -> qsizetype {
        if (estimates[rung])
            return *estimates[rung];
        const bool first = std::none_of(std::begin(estimates), std::end(estimates),
                                        [](const std::optional<qsizetype>& e) { return e.has_value(); });
        const std::uint32_t blockSize = deltaBlockLadder[rung];
        const auto* old = reinterpret_cast<const Byte*>(oldFile.data());
        const auto oldLength = std::uint64_t(oldFile.size());
        // Where the old file has far more blocks than the sample has windows, only those blocks are
        // stored that the sample may hold (the index then serves the sample only; not the probe).
        const bool partial = sampled && !first && oldLength / blockSize > sampleLength / 4;
        if (partial)
            windowsOf(reinterpret_cast<const Byte*>(newFile.data()), length, blockSize, sample, windows);
        auto index = std::make_unique<BlockIndex>(old, oldLength, blockSize, spareIndex.get(), unitsFor(blockSize),
                                                  roomFor, partial ? &windows : nullptr);
        if (first && sampled) {
            // Whether the largest blocks make the file mostly of copies, as far as the probe shows.
            Commands probed = sampledCommands(newFile, blockSize, *index, probe, std::move(spareCommands));
            spareCommands = std::move(probed.bytes);
            sampled = probed.copied * 16 < probed.covered * 15;
        }
        Commands made = sampled ? sampledCommands(newFile, blockSize, *index, sample, std::move(spareCommands))
                                : commandsFor(oldFile, newFile, blockSize, *index);
        copiedAny = copiedAny || made.copied != 0;
        qsizetype size = 0;
        if (sampled) {
            // Stretch by stretch: one that is all literals has the same commands for every block size,
            // and its size is known after the first time.
            std::size_t begin = Delta::headerSize;
            for (std::size_t i = 0; i < sample.size(); ++i) {
                const QByteArrayView part =
                    viewOf(made.bytes).sliced(qsizetype(begin), qsizetype(made.ends[i] - begin));
                const bool allLiterals =
                    std::uint64_t(part.size()) == Delta::commandHeadSize + (sample[i].to - sample[i].from);
                if (!allLiterals) {
                    size += compressed({part}, fastest, true).size();
                } else {
                    if (!literalStretches[i])
                        literalStretches[i] = compressed({part}, fastest, true).size();
                    size += *literalStretches[i];
                }
                begin = made.ends[i];
            }
        } else {
            // Commands that copy nothing differ only in the block size in their header.
            if (made.copied == 0 && !literalsOnly)
                literalsOnly = compressed({viewOf(made.bytes)}, fastest, true).size();
            size = made.copied == 0 ? *literalsOnly : compressed({viewOf(made.bytes)}, fastest, true).size();
        }
        if (!sampled && (keptRung < 0 || size < *estimates[keptRung])) {
            keptCommands = std::move(made.bytes);
            keptRung = rung;
        } else if (sampled) {
            spareCommands = std::move(made.bytes);
        }
        if (keepIndex && !partial && (indexRung < 0 || size < *estimates[indexRung])) {
            spareIndex = std::move(keptIndex);
            keptIndex = std::move(index);
            indexRung = rung;
        } else {
            spareIndex = std::move(index);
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
        // bumps). Content that no large block of the old file matches is still looked at with small
        // blocks: far-apart releases of code share many short runs, and small blocks find them...
        qsizetype lowest = estimate(rungs - 1);
        for (int rung = rungs - 1 - 4; rung >= 0; rung -= 4) {
            const qsizetype size = estimate(rung);
            if (size > lowest + lowest / 4)
                break;
            lowest = std::min(lowest, size);
        }
    }
    // Of equal estimates, the larger blocks: the same bytes with fewer commands (on a sample, the edges
    // of its stretches can hide what the larger blocks save).
    auto bestRung = [&] {
        int best = -1;
        for (int rung = 0; rung < rungs; ++rung)
            if (estimates[rung] && (best < 0 || *estimates[rung] <= *estimates[best]))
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

    // The estimates rank block sizes on a fast compression, often of a sample only, and a sample can miss
    // what the file holds elsewhere. So the choice is checked on the whole file against the block sizes
    // that a plain search at one fixed power of two most often finds best: 512 bytes (releases far apart:
    // code rebuilt, bundles regenerated) and the powers of two on either side of the choice (a few large
    // edits). The smallest delta of those is kept. Where the estimates found nothing of the old file
    // anywhere, only 512 bytes are looked at.
    const int estimated = bestRung();
    std::vector<int> rungsChecked;
    auto check = [&](std::uint32_t size) {
        const auto at = std::find(deltaBlockLadder.begin(), deltaBlockLadder.end(), size);
        const int rung = int(at - deltaBlockLadder.begin());
        if (at != deltaBlockLadder.end() &&
            std::find(rungsChecked.begin(), rungsChecked.end(), rung) == rungsChecked.end())
            rungsChecked.push_back(rung);
    };
    if (copiedAny) {
        check(deltaBlockLadder[estimated]); // first: of equal sizes, the estimates' choice
        const std::uint32_t chosen = deltaBlockLadder[estimated];
        const bool power = std::has_single_bit(chosen);
        for (const std::uint32_t side :
             {power ? chosen / 2 : std::bit_floor(chosen), power ? chosen * 2 : std::bit_ceil(chosen)})
            if (side > checkBlock)
                check(side);
    }
    check(checkBlock);
    // On a small file the fast compression ranks the block sizes poorly (a few bytes decide), and
    // checking them all costs next to nothing.
    if (length <= everyRungUpTo)
        for (std::uint32_t size = checkBlock * 2; size <= deltaBlockLadder.back(); size *= 2)
            check(size);

    struct Candidate {
        std::uint32_t blockSize;
        LargeTable<char> commands;
        qsizetype rank = 0; // the commands' size after a fast compression
        QByteArray fast;    // that compression, when it was made here: the delta itself if it wins by far
    };
    std::vector<Candidate> candidates;
    bool small = true; // whether every candidate's commands are cheap to compress at the highest level
    for (const int rung : rungsChecked) {
        const std::uint32_t size = deltaBlockLadder[rung];
        Candidate candidate{size, {}, 0, {}};
        if (keptRung == rung) {
            // keptRung is cleared here and each rung is checked once: the commands move only once.
            candidate.commands = std::move(keptCommands); // NOLINT(bugprone-use-after-move)
            keptRung = -1;
        } else {
            candidate.commands = indexRung == rung
                                     ? commandsFor(oldFile, newFile, size, *keptIndex).bytes
                                     : commandsFor(oldFile, newFile, size,
                                                   BlockIndex(oldBytes, std::uint64_t(oldFile.size()), size,
                                                              spareIndex.get(), unitsFor(size), roomFor))
                                           .bytes;
        }
        if (!sampled && estimates[rung]) // whole-file estimates are this rank already
            candidate.rank = *estimates[rung];
        small = small && qsizetype(candidate.commands.size()) <= highestLevelUpTo;
        candidates.push_back(std::move(candidate));
    }
    keptIndex.reset();
    spareIndex.reset();

    if (small) {
        // Each one compressed as it would be sent: the smallest is exactly the smallest. On a few bytes of
        // commands zlib can make a few bytes less than libdeflate; on many (long runs of copies) its
        // highest level is slow.
        DeltaChoice best;
        auto keep = [&](QByteArray delta, std::uint32_t blockSize) {
            if (best.blockSize == 0 || delta.size() < best.bytes.size())
                best = DeltaChoice{std::move(delta), blockSize};
        };
        for (const Candidate& candidate : candidates) {
            bool byZlib = false;
            QByteArray made = compressed({viewOf(candidate.commands)}, highest, true, &byZlib);
            const bool zlibToo = candidate.commands.size() <= fewCommands ||
                                 (!byZlib && barelyShrinks(made.size(), qsizetype(candidate.commands.size())));
            keep(std::move(made), candidate.blockSize);
            if (zlibToo)
                keep(compressDelta(viewOf(candidate.commands)), candidate.blockSize);
        }
        return best;
    }
    // Else ranked on the fast compression; the further the winner is ahead of the best other one, the
    // faster the level that still keeps it below what zlib's highest level makes of that other.
    if (candidates.size() > 1)
        for (Candidate& candidate : candidates)
            if (candidate.rank == 0) {
                candidate.fast = compressed({viewOf(candidate.commands)}, fastest, true);
                candidate.rank = candidate.fast.size();
            }
    std::size_t winner = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (candidates[i].rank < candidates[winner].rank)
            winner = i;
    std::optional<std::size_t> runnerUp;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (i != winner && (!runnerUp || candidates[i].rank < candidates[*runnerUp].rank))
            runnerUp = i;
    const double lead =
        runnerUp ? double(candidates[winner].rank) / double(std::max<qsizetype>(candidates[*runnerUp].rank, 1)) : 1.0;
    Effort effort = closeCall;
    for (const auto& [upTo, level] : fasterLevels)
        if (lead <= upTo) {
            effort = level;
            break;
        }
    // On data where the fastest level falls behind unusually far, the lead it measured says little, and
    // the faster levels fall behind too: a close call, zlib's highest level tried as well.
    bool unusual = false;
    if (effort.libdeflate != closeCall.libdeflate && runnerUp) {
        const double shortfall = fastestLevelShortfall(viewOf(candidates[*runnerUp].commands));
        if (shortfall > usualShortfall) {
            effort = closeCall;
            unusual = true;
        } else if (effort.libdeflate == fastest.libdeflate && lead * shortfall * stretchBias > 1.0) {
            effort = fasterLevels[1].effort;
        }
    }
    Candidate& chosen = candidates[winner];
    if (effort.libdeflate == fastest.libdeflate && !chosen.fast.isEmpty())
        return DeltaChoice{std::move(chosen.fast), chosen.blockSize};
    const QByteArrayView commands = viewOf(chosen.commands);
    bool byZlib = false;
    QByteArray made = compressed({commands}, effort, true, &byZlib);
    // A close call on commands that barely shrink, or on unusual data: zlib's highest level too (storing
    // what looks random, as it would itself), the smaller kept.
    if (effort.libdeflate == closeCall.libdeflate && !byZlib &&
        (unusual || barelyShrinks(made.size(), commands.size()))) {
        QByteArray byZlibsHighest = streamed({commands}, Z_BEST_COMPRESSION, randomStretches({commands}));
        if (byZlibsHighest.size() < made.size())
            made = std::move(byZlibsHighest);
    }
    return DeltaChoice{std::move(made), chosen.blockSize};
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
