// The zstd patch decoder, against zstd's own one-shot decoder with the same old file as its prefix.
// The input: the new file's size as the manifest would declare it (three bytes, up to 1 MiB), the old
// file's length (two bytes), the old file, then the frame. What ours keeps must be exactly what zstd
// makes of the frame.

#include "encodingfuzzing.h"

#include <zstd.h>

#include <utility>

using namespace quenholt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::Scratch scratch;
    QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto fileSize = qint64(fuzz::takeNumber(input, 3) & 0xFFFFF);
    const QByteArrayView old = fuzz::takeBytes(input, qsizetype(fuzz::takeNumber(input, 2)));
    scratch.writeOld(old);

    // (One byte more, so that an empty file's buffer is still somewhere to point at.)
    QByteArray reference(fileSize + 1, Qt::Uninitialized);
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (!old.isEmpty())
        ZSTD_DCtx_refPrefix(context, old.data(), std::size_t(old.size()));
    const std::size_t made =
        ZSTD_decompressDCtx(context, reference.data(), std::size_t(fileSize), input.data(), std::size_t(input.size()));
    ZSTD_freeDCtx(context);
    fuzz::expectZstdsAnswer(scratch, input, fileSize, std::move(reference), made,
                            [&](Delta::Input& frame, qint64 size, const QString& sha256, const QString& target) {
                                return applyZstdPatch(scratch.old(), frame, size, sha256, target);
                            });
    return 0;
}
