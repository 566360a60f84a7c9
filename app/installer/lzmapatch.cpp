// The lzma patch applier (the format is in installer/lzmapatch.h). The dictionary is not a buffer of
// its own: a distance reaches into the target's memory for the bytes already made and past them into
// the mapped old file, so what the applier holds is its probability tables (at most 40 KiB) and a
// piece of the patch.

#include "installer/lzmapatch.h"

#include "common/failure.h"
#include "installer/encodings.h"
#include "installer/inputpieces.h"
#include "installer/mappedfiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace quenholt {

namespace {

const char* const notALzmaPatch = "Not an lzma patch.";
const char* const badProperties = "The lzma patch's properties are not allowed.";
const char* const cutShort = "The lzma patch is cut short.";
const char* const damaged = "The lzma patch is damaged.";
const char* const tooFarBack = "An lzma patch match reaches back past the old file.";
const char* const tooMuchOutput = "The lzma patch makes more than the file's size.";
const char* const trailingBytes = "Bytes follow the lzma patch.";

using Probability = std::uint16_t;
constexpr int probabilityBits = 11;
constexpr Probability probabilityStart = 1 << (probabilityBits - 1);
constexpr int moveBits = 5;
constexpr std::uint32_t rangeTop = 1u << 24;

constexpr int states = 12;
constexpr int maxPositionStates = 16;
constexpr int literalStates = 7; // states below this one follow a literal
constexpr int lengthToDistanceStates = 4;
constexpr int distanceSlotBits = 6;
constexpr int endOfModelledDistances = 14;
constexpr int fullDistances = 128;
constexpr int alignBits = 4;
constexpr int minMatch = 2;

// How often the target hears how far it is done.
constexpr std::int64_t reportEvery = 64 * 1024;

#define QUENHOLT_HOT inline __attribute__((always_inline))

// The range decoder. It lives in a local of the decoding loop and its members in registers: nothing
// takes its address but its own inlined members, and the piece of the patch that ends comes back
// from a call that never sees it.
template <typename Source> class RangeDecoder {
public:
    explicit RangeDecoder(Source& source)
        : m_source(&source)
    {
        if (nextByte() != 0)
            throw FormatError(damaged);
        for (int i = 0; i < 4; ++i)
            m_code = (m_code << 8) | nextByte();
    }

    QUENHOLT_HOT unsigned bit(Probability& probability)
    {
        const std::uint32_t bound = (m_range >> probabilityBits) * probability;
        unsigned result;
        if (m_code < bound) {
            m_range = bound;
            probability = Probability(probability + (((1u << probabilityBits) - probability) >> moveBits));
            result = 0;
        } else {
            m_range -= bound;
            m_code -= bound;
            probability = Probability(probability - (probability >> moveBits));
            result = 1;
        }
        normalize();
        return result;
    }

    // The same bit without a branch on it, for the bits whose value is only computed with (a tree's,
    // a literal's): which way such a bit goes cannot be foreseen, and a wrong guess costs more than
    // working out both ways.
    QUENHOLT_HOT unsigned value(Probability& probability)
    {
        const std::uint32_t bound = (m_range >> probabilityBits) * probability;
        const unsigned result = m_code >= bound ? 1 : 0;
        const std::uint32_t ones = 0u - result;
        m_code -= bound & ones;
        m_range = result ? m_range - bound : bound;
        const unsigned p = probability;
        probability = Probability(result ? p - (p >> moveBits) : p + (((1u << probabilityBits) - p) >> moveBits));
        normalize();
        return result;
    }

    // A symbol of `bits` bits from a tree of probabilities (whose element 0 is not used).
    QUENHOLT_HOT unsigned tree(Probability* probabilities, int bits)
    {
        unsigned symbol = 1;
        for (int i = 0; i < bits; ++i)
            symbol = (symbol << 1) | value(probabilities[symbol]);
        return symbol - (1u << bits);
    }

    // The same with the least significant bit first.
    QUENHOLT_HOT unsigned reverseTree(Probability* probabilities, int bits)
    {
        unsigned node = 1;
        unsigned symbol = 0;
        for (int i = 0; i < bits; ++i) {
            const unsigned b = value(probabilities[node]);
            node = (node << 1) | b;
            symbol |= b << i;
        }
        return symbol;
    }

    // `count` bits of equal odds, most significant first.
    QUENHOLT_HOT std::uint32_t direct(int count)
    {
        std::uint32_t result = 0;
        do {
            m_range >>= 1;
            const std::uint32_t one = m_code >= m_range ? 1 : 0;
            m_code -= m_range & (0u - one);
            result = (result << 1) | one;
            normalize();
        } while (--count > 0);
        return result;
    }

    // After the last symbol: whether the code is where the encoder's end leaves it, and whether the
    // piece being read is used up.
    bool codeEnded() const { return m_code == 0; }
    bool pieceEnded() const { return m_next == m_end; }

private:
    QUENHOLT_HOT void normalize()
    {
        if (m_range < rangeTop) {
            m_range <<= 8;
            m_code = (m_code << 8) | nextByte();
        }
    }

    QUENHOLT_HOT std::uint32_t nextByte()
    {
        if (m_next == m_end) [[unlikely]] {
            const QByteArrayView piece = m_source->nextPiece();
            m_next = reinterpret_cast<const unsigned char*>(piece.data());
            m_end = m_next + piece.size();
        }
        return *m_next++;
    }

    Source* m_source;
    const unsigned char* m_next = nullptr;
    const unsigned char* m_end = nullptr;
    std::uint32_t m_range = 0xFFFFFFFF;
    std::uint32_t m_code = 0;
};

struct LengthModel {
    Probability choice;
    Probability choice2;
    std::array<std::array<Probability, 1 << 3>, maxPositionStates> low;
    std::array<std::array<Probability, 1 << 3>, maxPositionStates> mid;
    std::array<Probability, 1 << 8> high;
};

// Every probability of the model but the literals', all starting at even odds.
struct Model {
    std::array<std::array<Probability, maxPositionStates>, states> isMatch;
    std::array<Probability, states> isRep, isRepG0, isRepG1, isRepG2;
    std::array<std::array<Probability, maxPositionStates>, states> isRep0Long;
    std::array<std::array<Probability, 1 << distanceSlotBits>, lengthToDistanceStates> distanceSlot;
    std::array<Probability, 1 + fullDistances - endOfModelledDistances> distanceSpecial;
    std::array<Probability, 1 << alignBits> align;
    LengthModel matchLength;
    LengthModel repeatLength;
};
static_assert(sizeof(Model) % sizeof(Probability) == 0);

// A match length less minMatch (0 to 271).
template <typename Range> QUENHOLT_HOT unsigned decodeLength(Range& range, LengthModel& lengths, unsigned positionState)
{
    if (!range.bit(lengths.choice))
        return range.tree(lengths.low[positionState].data(), 3);
    if (!range.bit(lengths.choice2))
        return 8 + range.tree(lengths.mid[positionState].data(), 3);
    return 16 + range.tree(lengths.high.data(), 8);
}

// A match distance less one.
template <typename Range> QUENHOLT_HOT std::uint32_t decodeDistance(Range& range, Model& model, unsigned length)
{
    const unsigned lengthState = std::min<unsigned>(length, lengthToDistanceStates - 1);
    const unsigned slot = range.tree(model.distanceSlot[lengthState].data(), distanceSlotBits);
    if (slot < 4)
        return slot;
    const int directBits = int(slot >> 1) - 1;
    std::uint32_t result = (2 | (slot & 1)) << directBits;
    if (slot < endOfModelledDistances)
        return result + range.reverseTree(model.distanceSpecial.data() + result - slot, directBits);
    result += range.direct(directBits - alignBits) << alignBits;
    return result + range.reverseTree(model.align.data(), alignBits);
}

class Applier {
public:
    Applier(Delta::Input& patch, QByteArrayView old, MappedTarget& target)
        : m_pieces(patch)
        , m_old(reinterpret_cast<const unsigned char*>(old.data()))
        , m_oldSize(old.size())
        , m_target(target)
    {
        std::array<char, lzmapatch::headerSize> header{};
        if (!m_pieces.read(header.data(), lzmapatch::headerSize) ||
            std::memcmp(header.data(), lzmapatch::magic, sizeof lzmapatch::magic) != 0)
            throw FormatError(notALzmaPatch);
        const auto properties = static_cast<unsigned char>(header[4]);
        if (!lzmapatch::validProperties(properties))
            throw FormatError(badProperties);
        const lzmapatch::Properties bits = lzmapatch::propertiesOf(properties);
        m_lc = unsigned(bits.lc);
        m_literalPositionMask = (1u << bits.lp) - 1;
        m_positionMask = (1u << bits.pb) - 1;
        m_literals.assign(std::size_t(0x300) << (bits.lc + bits.lp), probabilityStart);
        auto* all = reinterpret_cast<Probability*>(&m_model);
        std::fill(all, all + sizeof(Model) / sizeof(Probability), probabilityStart);
    }

    // Everything the loop uses is a local, which nothing else sees: the output is written through an
    // unsigned char pointer, which may alias anything in memory, so members would be read again after
    // every byte written.
    void run()
    {
        unsigned char* const out = reinterpret_cast<unsigned char*>(m_target.data());
        const std::int64_t size = m_target.size();
        const unsigned char* const old = m_old;
        const std::int64_t oldSize = m_oldSize;
        Model& model = m_model;
        Probability* const literals = m_literals.data();
        const unsigned lc = m_lc;
        const unsigned literalPositionMask = m_literalPositionMask;
        const unsigned positionMask = m_positionMask;
        RangeDecoder<Applier> range(*this);

        std::int64_t at = 0;
        std::int64_t reported = 0;
        unsigned state = 0;
        std::uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
        while (at < size) {
            if (at - reported >= reportEvery) [[unlikely]] {
                m_target.produced(at);
                reported = at;
            }
            const std::uint64_t position = std::uint64_t(oldSize + at);
            const unsigned positionState = unsigned(position) & positionMask;
            if (!range.bit(model.isMatch[state][positionState])) {
                const unsigned previous = byteBack(out, at, old, oldSize, 1);
                const std::size_t context =
                    ((std::size_t(position) & literalPositionMask) << lc) + (previous >> (8 - lc));
                Probability* const probabilities = literals + 0x300 * context;
                unsigned symbol = 1;
                if (state >= literalStates) {
                    // After a match: the byte the latest distance points at guides the first bits while
                    // they agree.
                    unsigned matchByte = byteBack(out, at, old, oldSize, std::int64_t(rep0) + 1);
                    do {
                        const unsigned matchBit = (matchByte >> 7) & 1;
                        matchByte <<= 1;
                        const unsigned b = range.value(probabilities[((1 + matchBit) << 8) + symbol]);
                        symbol = (symbol << 1) | b;
                        if (matchBit != b)
                            break;
                    } while (symbol < 0x100);
                }
                if (symbol == 1) {
                    // Most literals: eight bits straight down the tree.
                    for (int i = 0; i < 8; ++i)
                        symbol = (symbol << 1) | range.value(probabilities[symbol]);
                } else {
                    while (symbol < 0x100)
                        symbol = (symbol << 1) | range.value(probabilities[symbol]);
                }
                out[at++] = static_cast<unsigned char>(symbol);
                state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
                continue;
            }
            unsigned length;
            if (range.bit(model.isRep[state])) {
                if (!range.bit(model.isRepG0[state])) {
                    if (!range.bit(model.isRep0Long[state][positionState])) {
                        // One byte from the latest distance.
                        checkDistance(rep0, oldSize + at);
                        out[at] = static_cast<unsigned char>(byteBack(out, at, old, oldSize, std::int64_t(rep0) + 1));
                        ++at;
                        state = state < literalStates ? 9 : 11;
                        continue;
                    }
                } else {
                    std::uint32_t repeated;
                    if (!range.bit(model.isRepG1[state])) {
                        repeated = rep1;
                    } else {
                        if (!range.bit(model.isRepG2[state])) {
                            repeated = rep2;
                        } else {
                            repeated = rep3;
                            rep3 = rep2;
                        }
                        rep2 = rep1;
                    }
                    rep1 = rep0;
                    rep0 = repeated;
                }
                length = decodeLength(range, model.repeatLength, positionState);
                state = state < literalStates ? 8 : 11;
            } else {
                rep3 = rep2;
                rep2 = rep1;
                rep1 = rep0;
                length = decodeLength(range, model.matchLength, positionState);
                state = state < literalStates ? 7 : 10;
                rep0 = decodeDistance(range, model, length);
            }
            checkDistance(rep0, oldSize + at);

            // The match: from the old file first when it reaches back that far, then from the output.
            std::int64_t count = std::int64_t(length) + minMatch;
            if (count > size - at) [[unlikely]]
                throw FormatError(tooMuchOutput);
            const std::int64_t back = std::int64_t(rep0) + 1;
            unsigned char* to = out + at;
            if (back > at) {
                const std::int64_t beforeOutput = back - at;
                const std::int64_t fromOld = std::min(count, beforeOutput);
                std::memcpy(to, old + (oldSize - beforeOutput), std::size_t(fromOld));
                at += fromOld;
                count -= fromOld;
                to += fromOld;
            }
            const unsigned char* from = to - back;
            if (back >= 16 && size - at >= count + 16) {
                // In pieces of 16 bytes, each of them final before it is read: the last piece may write
                // past the match, into bytes still to be made.
                for (std::int64_t i = 0; i < count; i += 16)
                    std::memcpy(to + i, from + i, 16);
            } else if (back >= count) {
                std::memcpy(to, from, std::size_t(count));
            } else {
                for (std::int64_t i = 0; i < count; ++i)
                    to[i] = from[i];
            }
            at += count;
        }
        m_target.produced(at);

        // The encoder ended the stream right after the last symbol: the code is 0 and no byte is left.
        if (!range.codeEnded())
            throw FormatError(damaged);
        if (!range.pieceEnded())
            throw FormatError(trailingBytes);
        m_pieces.take(m_taken);
        if (!m_pieces.atEnd())
            throw FormatError(trailingBytes);
    }

    // The next piece of the patch, once the current one is used up.
    [[gnu::noinline]] QByteArrayView nextPiece()
    {
        m_pieces.take(m_taken);
        const QByteArrayView piece = m_pieces.peek();
        if (piece.isEmpty())
            throw FormatError(cutShort);
        m_taken = piece.size();
        return piece;
    }

private:
    // The byte `back` bytes before the one at `at` of the output: in the output, or before it in the
    // old file (0 before the old file's first byte, for the first literal's context only).
    static QUENHOLT_HOT unsigned byteBack(const unsigned char* out, std::int64_t at, const unsigned char* old,
                                          std::int64_t oldSize, std::int64_t back)
    {
        if (back <= at)
            return out[at - back];
        return back - at <= oldSize ? old[oldSize - (back - at)] : 0;
    }

    // A distance less one reaches back at most to the old file's first byte from `position`. (The end
    // marker's, 0xFFFFFFFF, is refused here too: the format has none.)
    static QUENHOLT_HOT void checkDistance(std::uint32_t rep, std::int64_t position)
    {
        if (std::int64_t(rep) >= position) [[unlikely]]
            throw FormatError(tooFarBack);
    }

    InputPieces m_pieces;
    qsizetype m_taken = 0; // the size of the piece being read
    const unsigned char* m_old;
    std::int64_t m_oldSize;
    MappedTarget& m_target;

    unsigned m_lc = 0;
    unsigned m_literalPositionMask = 0;
    unsigned m_positionMask = 0;
    std::vector<Probability> m_literals;
    Model m_model;
};

#undef QUENHOLT_HOT

} // namespace

bool applyLzmaPatch(const QString& source, Delta::Input& patch, std::int64_t size, const QString& sha256,
                    const QString& target)
{
    return decodeBetween(source, target, size, sha256, [&](const MappedOld& old, MappedTarget& result) {
        Applier(patch, old.bytes(), result).run();
    });
}

} // namespace quenholt
