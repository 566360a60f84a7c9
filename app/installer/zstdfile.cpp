// The zstd decoders: a whole file compressed as one frame, and a patch (a frame made with the old file
// as its reference prefix). Both decode straight into the target's memory at its declared size, which
// zstd then also reads its history from (a stable output buffer): no window buffer is allocated, by
// zstd or by us, whatever the frame's header says. The frame is given to zstd no more than a block at
// a time (as much as zstd asks for next), so that each call produces at most one block, which is
// hashed right after while it is still in the cache.

#include "installer/encodings.h"

#include "common/failure.h"
#include "installer/inputpieces.h"
#include "installer/mappedfiles.h"
#include "installer/zstdcontexts.h"

#define ZSTD_STATIC_LINKING_ONLY // the frame header, the stable output buffer
#include <zstd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <string>

namespace quenholt {

namespace {

const char* const notAFrame = "The encoded file is not a zstd frame.";
const char* const noContentSize = "The zstd frame does not state its file's size.";
const char* const forAnotherSize = "The zstd frame is for a file of another size.";
const char* const windowTooLarge = "The zstd frame's window is larger than allowed.";
const char* const cutShort = "The zstd frame is cut short.";
const char* const trailingBytes = "Bytes follow the zstd frame.";
const char* const wrongSize = "The zstd frame makes a file of the wrong size.";

[[noreturn]] void throwDamaged(std::size_t code)
{
    throw FormatError(std::string("The zstd frame is damaged (") + ZSTD_getErrorName(code) + ").");
}

void check(std::size_t result)
{
    if (ZSTD_isError(result))
        throwDamaged(result);
}

// The smallest window log whose window holds `limit` bytes, within what zstd takes.
int windowLogFor(std::int64_t limit)
{
    const int log = int(std::bit_width(std::uint64_t(std::max<std::int64_t>(limit, 1)) - 1));
    return std::clamp(log, ZSTD_WINDOWLOG_MIN, ZSTD_WINDOWLOG_MAX);
}

// Decodes the one zstd frame of `input` (nothing may follow it) into `target`, which must be what
// it declares, with `prefix` as the frame's reference and a window of at most `windowLimit`.
void decodeFrame(Delta::Input& input, QByteArrayView prefix, std::int64_t windowLimit, MappedTarget& target)
{
    InputPieces pieces(input);

    // The header first, on its own: it is checked against the limits before zstd sees any of it.
    std::array<char, ZSTD_FRAMEHEADERSIZE_MAX> head{};
    constexpr qsizetype prefixSize = ZSTD_FRAMEHEADERSIZE_PREFIX(ZSTD_f_zstd1);
    if (!pieces.read(head.data(), prefixSize))
        throw FormatError(notAFrame);
    const auto* magic = reinterpret_cast<const unsigned char*>(head.data());
    if ((std::uint32_t(magic[0]) | std::uint32_t(magic[1]) << 8 | std::uint32_t(magic[2]) << 16 |
         std::uint32_t(magic[3]) << 24) != ZSTD_MAGICNUMBER)
        throw FormatError(notAFrame);
    const std::size_t headerSize = ZSTD_frameHeaderSize(head.data(), std::size_t(prefixSize));
    check(headerSize);
    if (!pieces.read(head.data() + prefixSize, qsizetype(headerSize) - prefixSize))
        throw FormatError(cutShort);
    ZSTD_frameHeader header{};
    check(ZSTD_getFrameHeader(&header, head.data(), headerSize));
    if (header.windowSize > std::uint64_t(windowLimit))
        throw FormatError(windowTooLarge);
    if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN)
        throw FormatError(noContentSize);
    if (header.frameContentSize != std::uint64_t(target.size()))
        throw FormatError(forAnotherSize);

    DecompressionContext context;
    ZSTD_DCtx* const dctx = context.get();
    check(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, windowLogFor(windowLimit)));
    check(ZSTD_DCtx_setParameter(dctx, ZSTD_d_stableOutBuffer, 1));
    if (!prefix.isEmpty())
        check(ZSTD_DCtx_refPrefix(dctx, prefix.data(), std::size_t(prefix.size())));

    ZSTD_outBuffer out{target.data(), std::size_t(target.size()), 0};
    ZSTD_inBuffer headIn{head.data(), headerSize, 0};
    std::size_t wanted = ZSTD_decompressStream(dctx, &out, &headIn);
    check(wanted);
    while (wanted != 0) {
        const QByteArrayView bytes = pieces.peek();
        if (bytes.isEmpty())
            throw FormatError(cutShort);
        // zstd asks for the rest of the block it is on and the next block's header: given no more, it
        // makes at most a block before it returns.
        ZSTD_inBuffer in{bytes.data(), std::min(wanted, std::size_t(bytes.size())), 0};
        wanted = ZSTD_decompressStream(dctx, &out, &in);
        check(wanted);
        pieces.take(qsizetype(in.pos));
        target.produced(std::int64_t(out.pos));
    }
    if (!pieces.atEnd())
        throw FormatError(trailingBytes);
    if (std::int64_t(out.pos) != target.size())
        throw FormatError(wrongSize);
}

} // namespace

std::int64_t patchWindowLimit(std::int64_t oldSize, std::int64_t size)
{
    const std::uint64_t wanted = std::uint64_t(std::max<std::int64_t>({oldSize, size, 0}));
    // A frame header states a window as a power of two of at least 1 KiB plus up to seven eighths of it.
    std::uint64_t window = std::uint64_t(1) << ZSTD_WINDOWLOG_MIN;
    if (wanted > window) {
        const std::uint64_t power = std::bit_floor(wanted);
        const std::uint64_t eighth = power / 8;
        window = power + (wanted - power + eighth - 1) / eighth * eighth;
    }
    return std::int64_t(std::min<std::uint64_t>(window, std::uint64_t(maxPatchWindow)));
}

bool decodeZstdFile(Delta::Input& frame, std::int64_t size, const QString& sha256, const QString& target)
{
    MappedTarget result(target, size);
    decodeFrame(frame, QByteArrayView(), maxWholeFileWindow, result);
    return result.keep(sha256);
}

bool applyZstdPatch(const QString& source, Delta::Input& frame, std::int64_t size, const QString& sha256,
                    const QString& target)
{
    return decodeBetween(source, target, size, sha256, [&](const MappedOld& old, MappedTarget& result) {
        decodeFrame(frame, old.bytes(), patchWindowLimit(old.size(), size), result);
    });
}

bool applyEncoding(PatchEncoding::Kind kind, const QString& source, Delta::Input& encoding, std::int64_t size,
                   const QString& sha256, const QString& target)
{
    switch (kind) {
    case PatchEncoding::Kind::zstd:
        return decodeZstdFile(encoding, size, sha256, target);
    case PatchEncoding::Kind::zstdPatch:
        return applyZstdPatch(source, encoding, size, sha256, target);
    case PatchEncoding::Kind::saDiff:
        return applySaDiff(source, encoding, size, sha256, target);
    case PatchEncoding::Kind::lzmaPatch:
        return applyLzmaPatch(source, encoding, size, sha256, target);
    }
    return false;
}

} // namespace quenholt
