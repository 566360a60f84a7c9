#pragma once

// Making binary deltas in the launcher's delta format: the new file is scanned with a rolling
// checksum for places where a whole, aligned block of the old file occurs (anywhere, in any order);
// those become copy commands and everything between them literal bytes, and the commands are
// compressed into a zlib stream (made by zlib or by libdeflate: the launcher inflates both with zlib).

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <span>

namespace quenholt::publish {

// The smallest block size makeDelta takes. A copy command is 5 bytes: with blocks this large, a
// delta never unpacks to more than the launcher's applier allows for its file.
inline constexpr std::uint32_t smallestDeltaBlock = 16;

// The block sizes searchDelta chooses from, each about 1.4 times the one before. Small blocks find
// more of the old file in a file whose content shifted about (machine code after a rebuild), large
// ones cost fewer copy commands where long stretches are unchanged (packs of assets).
inline constexpr std::array<std::uint32_t, 23> deltaBlockLadder = {16,   24,   32,   48,    64,    96,    128,  192,
                                                                   256,  384,  512,  768,   1024,  1536,  2048, 3072,
                                                                   4096, 6144, 8192, 12288, 16384, 24576, 32768};

// The inflated form of the delta makeDelta makes: the header and the commands.
QByteArray deltaCommands(QByteArrayView oldFile, QByteArrayView newFile, std::uint32_t blockSize);

// `commands` as a zlib stream at zlib's highest compression level.
QByteArray compressDelta(QByteArrayView commands);

// The compressed delta that rebuilds `newFile` from `oldFile` with blocks of `blockSize` bytes
// (at least smallestDeltaBlock; std::invalid_argument otherwise).
QByteArray makeDelta(QByteArrayView oldFile, QByteArrayView newFile, std::uint32_t blockSize);

struct DeltaChoice {
    QByteArray bytes;            // the compressed delta
    std::uint32_t blockSize = 0; // the block size that gave it
};

// The smallest of the deltas made with each of `blockSizes` (not empty; std::invalid_argument
// otherwise); of equal sizes, the first. Every one is compressed in full: slow on large files.
DeltaChoice bestDelta(QByteArrayView oldFile, QByteArrayView newFile, std::span<const std::uint32_t> blockSizes);

// A delta with a block size of deltaBlockLadder, chosen without compressing every candidate in full.
// Candidates are ranked by a fast compression of their commands: for a new file of up to 64 KiB every
// rung, for larger ones from the largest blocks down in steps of four rungs while that pays, then rung
// by rung around the best; of equal estimates, the larger blocks. A file of more than 256 KiB that
// the largest blocks do not already make mostly of copies (in eight stretches spread over it, of
// 64 KiB or a sixteenth of the file) is judged on the middle halves of those stretches, each found
// against the whole old file and compressed on its own. The choice is then made on the whole file
// between it, blocks of 512 bytes and the powers of two beside it (every power of two from 512 on,
// for a new file of up to 64 KiB). Commands of up to 256 KiB are compressed at the highest level;
// larger ones at the fastest level that stays below zlib's highest on the runner-up, by how far the
// winner is ahead and how far zlib's highest level is ahead of the fastest on stretches of the
// runner-up (a near-optimal level when it is not, and on data where it is far ahead, such as data
// tables, zlib's highest level too, the smaller kept); where more than two thirds of them look
// random (or they are over a GiB), zlib streams them instead, storing the stretches that look random.
// So the delta is never larger than a plain search with any one power of two from 512 bytes to
// 32 KiB and zlib's highest level makes, as far as measured.
DeltaChoice searchDelta(QByteArrayView oldFile, QByteArrayView newFile);

// Applies `delta` to `oldFile` with the launcher's own applier: a delta that fails to apply or does
// not rebuild `newFile` exactly is a fault of this generator and fails with PublishError.
void verifyDelta(QByteArrayView oldFile, QByteArrayView newFile, QByteArrayView delta);

// searchDelta, checked with verifyDelta before it is handed out.
DeltaChoice verifiedDelta(QByteArrayView oldFile, QByteArrayView newFile);

} // namespace quenholt::publish
