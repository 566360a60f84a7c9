#pragma once

// The encodings the publisher can offer for a file beside its delta (installer/encodings.h reads
// them): a whole file as one zstd frame, a zstd patch against the old file, and a sadiff
// (installer/sadiff.h). All of them are made in memory, from both files held whole.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <limits>
#include <vector>

namespace quenholt::publish {

// One zstd frame of `data` at `level` (1 to 22), its content size in the header, its window at most
// the launcher's limit for a whole file (8 MiB), without a checksum (the manifest's SHA-256 covers it).
QByteArray zstdCompress(QByteArrayView data, int level);

// One zstd frame of `data` made with `old` as its reference prefix, long-distance matching on and a
// window that covers the larger of the two files, its content size in the header, without a checksum:
// `zstd -d --patch-from=OLD` decodes it. Empty when a file is larger than the launcher's patch window
// (2 GiB).
QByteArray zstdPatch(QByteArrayView old, QByteArrayView data, int level);

// The sadiff that makes `data` from `old`, its streams compressed at `zstdLevel`. Empty when either
// file is larger than saDiffLargest. Takes about five times the old file's size in memory for its
// suffix array and the old file, plus the new file's size for the streams.
QByteArray saDiff(QByteArrayView old, QByteArrayView data, int zstdLevel);

// The lzma patch (installer/lzmapatch.h) that makes `data` from `old`, with LZMA's literal context
// and position bits `lc`, `lp`, `pb` (lc + lp at most 4, pb at most 4) and a match finder that looks
// `niceLength` bytes far (8 to 273: the farther, the smaller and slower). Empty when both files
// together are larger than lzmaPatchLargest. Takes about twelve times both sizes together in memory.
QByteArray lzmaPatch(QByteArrayView old, QByteArrayView data, int lc, int lp, int pb, int niceLength = 273);

// The lzma patch the publisher offers for a pair: literal contexts of three bits, no position bits; for
// pairs up to lzmaBothSettingsLargest together whose new file is not text (a zero byte in its first
// 64 KiB) also two position bits for literals and matches (which suits machine code of fixed-width
// instructions and tables of fixed-size records), whichever is smaller.
QByteArray publishedLzmaPatch(QByteArrayView old, QByteArrayView data);
inline constexpr std::int64_t lzmaBothSettingsLargest = std::int64_t(16) << 20;

// The largest pair of files an lzma patch is made for, both sizes together: its match finder's tables
// grow with the dictionary, which holds both files.
inline constexpr std::int64_t lzmaPatchLargest = std::int64_t(128) << 20;

// The zstd level that keeps publishing practical for a file of `size` bytes: the highest levels for
// small files, lower ones as files grow.
int zstdLevelFor(std::int64_t size);

// The parts of saDiff, for tests and fuzzing.

// The suffix array is of 32-bit positions.
inline constexpr std::int64_t saDiffLargest = std::int64_t(1) << 30;

struct SaDiffEntry {
    std::int64_t seek = 0;
    std::uint64_t add = 0;
    std::uint64_t extra = 0;
    bool operator==(const SaDiffEntry&) const = default;
};

struct SaDiffStreams {
    std::vector<SaDiffEntry> control;
    QByteArray difference;
    QByteArray extra;
};

// The control entries and the difference and extra bytes that make `data` from `old` (both at most
// saDiffLargest; std::invalid_argument otherwise).
SaDiffStreams saDiffStreams(QByteArrayView old, QByteArrayView data);

// How packSaDiff cuts a sadiff into chunks and codes its differences.
struct SaDiffPacking {
    // Stream bytes per chunk before compression, at most (compressed, 8 MiB stay well within the
    // applier's limit for a chunk), and bytes of the new file per chunk, at most.
    std::int64_t chunkBytes = 8 << 20;
    std::int64_t chunkOutput = std::numeric_limits<std::int64_t>::max();
    // The shortest stretch of zero differences that is a run of its own (0: the length of a few tried
    // that compresses smallest).
    std::int64_t zeroRun = 0;
};

// A sadiff for a new file of `size` bytes made of `streams`, compressed at `zstdLevel`. The entries are
// written as they are, right or wrong: a chunk holds the entries that begin in it and the differences
// and extra bytes its output takes by them, as far as the streams reach.
QByteArray packSaDiff(std::int64_t size, const SaDiffStreams& streams, int zstdLevel,
                      const SaDiffPacking& packing = {});

} // namespace quenholt::publish
