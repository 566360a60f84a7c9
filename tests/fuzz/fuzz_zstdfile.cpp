// The decoder of a whole file compressed as a zstd frame, against zstd's own one-shot decoder. The
// input: the file's size as the manifest would declare it (three bytes, up to 1 MiB), then the frame.
// What ours keeps must be exactly what zstd makes of the frame at that size.

#include "encodingfuzzing.h"

#include <zstd.h>

using namespace quenholt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::Scratch scratch;
    QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto fileSize = qint64(fuzz::takeNumber(input, 3) & 0xFFFFF);

    // zstd's answer: the frame's content when it is one whole frame of exactly this size.
    // (One byte more, so that an empty file's buffer is still somewhere to point at.)
    QByteArray reference(fileSize + 1, Qt::Uninitialized);
    const std::size_t made =
        ZSTD_decompress(reference.data(), std::size_t(fileSize), input.data(), std::size_t(input.size()));
    const bool referenceOk = !ZSTD_isError(made) && qint64(made) == fileSize;
    reference.truncate(fileSize);
    const QString sha256 = toHex(Sha256::of(referenceOk ? reference : QByteArray("not this")));

    const auto outcome = scratch.decode(
        [&](Delta::Input& frame, const QString& target) { return decodeZstdFile(frame, fileSize, sha256, target); },
        input, fileSize, sha256);
    // The hash asked for is that of zstd's result, or of nothing when zstd failed. So where zstd read
    // the frame, ours keeps just that or fails on the frame (its window, or bytes after it); where zstd
    // did not, ours never keeps a file. (zstd's streaming decoder, which ours is, takes a compressed
    // block of no bytes as an empty block where its one-shot decoder calls it damaged: such a frame is
    // decoded, and refused by its hash.)
    using Outcome = fuzz::Scratch::Outcome;
    if ((referenceOk && outcome.what == Outcome::refused) ||
        (outcome.what == Outcome::kept && (!referenceOk || outcome.made != reference)))
        __builtin_trap();
    return 0;
}
