#pragma once

// The encodings a release may offer for a file beside its delta, each a blob of its own that the
// manifest names with its size and SHA-256:
//
// - a whole file compressed as one standard zstd frame (RFC 8878);
// - a zstd patch: one standard zstd frame made with the old file as its reference prefix (what
//   `zstd --patch-from=OLD` makes and `zstd -d --patch-from=OLD` reads);
// - a sadiff: a suffix-array difference of the old and the new file (installer/sadiff.h);
// - an lzma patch: one raw LZMA stream with the old file as its dictionary (installer/lzmapatch.h).
//
// Each decoder is bounded by what the manifest declares, not by what the encoding says about itself:
// it never writes more than the file's size, refuses a zstd window past the limits below, and
// allocates nothing sized from a frame's own header. The old file is read through a read-only
// mapping, the new one written straight into the target's memory at its declared size (a mapping of
// the file past 32 MiB; installer/mappedfiles.h) and hashed as it is produced.

#include "installer/delta.h"
#include "installer/manifest.h"

#include <QString>

#include <cstdint>

namespace quenholt {

// Limits the decoders hold to, from what the signed manifest declares.
constexpr std::int64_t maxWholeFileWindow = 8 << 20;           // a compressed whole file: window at most 8 MiB
constexpr std::int64_t maxPatchWindow = std::int64_t(2) << 30; // a patch: at most 2 GiB

// The largest window a zstd patch from an old file of `oldSize` bytes to a new one of `size` bytes may
// have: the larger of the two sizes, rounded up to the next window size a frame header can state, and
// never more than maxPatchWindow.
std::int64_t patchWindowLimit(std::int64_t oldSize, std::int64_t size);

// Each of these writes the new file of `size` bytes to `target` (created or replaced), hashing what it
// writes. True when the SHA-256 is `sha256` (lower-case hexadecimal): target then holds it (written;
// the install flushes it with everything else it wrote). Otherwise target is removed and the answer is false or the
// failure passes through: FormatError for a bad encoding (a damaged frame, a frame that declares or produces another
// size than `size`, more output than `size`, a window over the limit, trailing data), FileSystemError (NoSpaceError
// when the disk is full) for the files.

// `frame`: one zstd frame of the whole file, with its content size, window at most maxWholeFileWindow.
bool decodeZstdFile(Delta::Input& frame, std::int64_t size, const QString& sha256, const QString& target);

// `frame`: one zstd frame made with the old file at `source` as its reference prefix, with its content
// size, window at most patchWindowLimit(old size, size).
bool applyZstdPatch(const QString& source, Delta::Input& frame, std::int64_t size, const QString& sha256,
                    const QString& target);

// `patch`: a sadiff (installer/sadiff.h) from the old file at `source`.
bool applySaDiff(const QString& source, Delta::Input& patch, std::int64_t size, const QString& sha256,
                 const QString& target);

// `patch`: an lzma patch (installer/lzmapatch.h) from the old file at `source`.
bool applyLzmaPatch(const QString& source, Delta::Input& patch, std::int64_t size, const QString& sha256,
                    const QString& target);

// The one of those that decodes `kind` (`source` is not read for a whole file's frame).
bool applyEncoding(PatchEncoding::Kind kind, const QString& source, Delta::Input& encoding, std::int64_t size,
                   const QString& sha256, const QString& target);

} // namespace quenholt
