// The decoder of a whole file compressed as a zstd frame, against zstd's own one-shot decoder. The
// input: the file's size as the manifest would declare it (three bytes, up to 1 MiB), then the frame.
// What ours keeps must be exactly what zstd makes of the frame at that size.

#include "encodingfuzzing.h"

#include <zstd.h>

#include <utility>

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
    fuzz::expectZstdsAnswer(scratch, input, fileSize, std::move(reference), made,
                            [&](Delta::Input& frame, qint64 size, const QString& sha256, const QString& target) {
                                return decodeZstdFile(frame, size, sha256, target);
                            });
    return 0;
}
