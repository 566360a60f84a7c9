#pragma once

// The sadiff format: a suffix-array difference of an old and a new file, of the kind found by sorting
// the old file's suffixes and extending each long match of the new file forwards and backwards into
// approximate matches. Made by the publisher (publish/encoders.h), applied by applySaDiff
// (installer/encodings.h); docs/sadiff.md describes it too.
//
// A varint is an unsigned LEB128 number: seven bits a byte, least significant first, the high bit set
// on every byte but the last; at most 10 bytes and below 2^64. A signed number is zigzag-coded first
// (v >= 0 as 2v, v < 0 as -2v - 1).
//
// A patch is:
//
//   magic      4 bytes   "QHS1"
//   new size   varint    the new file's size in bytes
//   chunks     as many as it takes to give the new size; none for an empty new file
//
// and nothing after the last chunk. A chunk is:
//
//   output       varint  how many bytes of the new file the chunk gives: at least 1, at most what is
//                        left of the new size
//   control      varint  the length of the chunk's part of the control stream
//   difference   varint  the length of its part of the difference stream
//   extra        varint  the length of its part of the extra stream
//   the three parts, in that order; together at most maxChunkBytes
//
// Each stream is one standard zstd frame (RFC 8878, without a dictionary, with a window of at most
// maxStreamWindow), cut into the parts; a stream whose parts are all empty holds nothing and has no
// frame. The parts of a chunk decode to exactly what the chunk's output uses (the encoder flushes
// every stream at the end of each chunk), so a patch is applied in one pass, front to back, holding
// one chunk at a time.
//
// Decoded, the control stream is a list of entries of three varints each:
//
//   seek    signed: added to the old position first
//   add     the next `add` bytes of the new file are the old file's bytes from the old position on,
//           each plus its difference (modulo 256), the next of the difference stream's; the old
//           position moves on by `add`
//   extra   the next `extra` bytes of the new file are the next bytes of the extra stream
//
// The old position starts at 0. Every entry writes at least one byte (add + extra >= 1) and no more
// than what is left of the new size; after its seek the old position lies between 0 and the old
// file's size (either end included), and its add bytes lie within the old file. An entry is in the
// control part of the chunk that holds its first byte of output; its bytes may go on into the chunks
// after it, whose difference and extra parts then hold what they need. The control stream ends with
// the entry that writes the new file's last byte, and the extra stream holds the sum of the extras in
// bytes.
//
// The differences, those of all entries one after the other, are runs in the difference stream, each
// two varints and bytes:
//
//   zeros       that many differences of zero
//   different   that many differences, the bytes that follow
//
// At least one of the two is not 0, and neither is more than the new size. A run may go on from one
// entry into the next, and from one chunk into the next as entries do: it is in the part of the chunk
// that holds its first difference, and its bytes are in the parts of the chunks that use them. The
// runs add up to the sum of the adds: the difference stream ends with the run that holds the last
// difference.

#include <QByteArray>

#include <cstdint>

namespace quenholt::sadiff {

inline constexpr char magic[4] = {'Q', 'H', 'S', '1'};
// The three parts of one chunk together, at most.
inline constexpr std::int64_t maxChunkBytes = 16 << 20;
// The window of each stream's zstd frame, at most.
inline constexpr std::int64_t maxStreamWindow = 8 << 20;
inline constexpr int maxVarintBytes = 10;

inline void appendVarint(QByteArray& into, std::uint64_t value)
{
    while (value >= 0x80) {
        into += char((value & 0x7F) | 0x80);
        value >>= 7;
    }
    into += char(value);
}

inline std::uint64_t zigzag(std::int64_t value)
{
    return value >= 0 ? std::uint64_t(value) << 1 : ~(std::uint64_t(value) << 1);
}

inline std::int64_t unzigzag(std::uint64_t value)
{
    return (value & 1) ? std::int64_t(~(value >> 1)) : std::int64_t(value >> 1);
}

} // namespace quenholt::sadiff
