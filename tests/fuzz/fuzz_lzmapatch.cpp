// The lzma patch applier, against liblzma's own decoder. The input: a flag byte, the new file's size
// as the manifest would declare it (three bytes, up to 1 MiB), the old file's length (two bytes) and
// the old file, then:
//
// - flag bit 0 clear: the patch itself. liblzma decodes it too (a raw LZMA1 stream with the old file
//   as its preset dictionary, the size known and no end marker), and ours must keep exactly what
//   liblzma makes where liblzma reads the whole patch to its end and the format allows the patch's
//   properties, and keep nothing where not;
// - flag bit 0 set: the new file itself (the size is then its length), made into a patch by the
//   publisher with the literal and position bits of the flag's next bits; ours must rebuild it.

#include "encodingfuzzing.h"

#include "installer/lzmapatch.h"
#include "publish/encoders.h"

#include <lzma.h>

#include <algorithm>
#include <optional>

using namespace quenholt;

namespace {

// What liblzma makes of `patch` for a new file of `size` bytes; nothing where it fails or leaves bytes.
std::optional<QByteArray> reference(QByteArrayView old, qint64 size, QByteArrayView patch)
{
    if (patch.size() < lzmapatch::headerSize || !patch.startsWith(QByteArrayView(lzmapatch::magic, 4)) ||
        !lzmapatch::validProperties(static_cast<unsigned char>(patch[4])))
        return std::nullopt;
    lzma_options_lzma options{};
    const lzmapatch::Properties properties = lzmapatch::propertiesOf(static_cast<unsigned char>(patch[4]));
    options.lc = std::uint32_t(properties.lc);
    options.lp = std::uint32_t(properties.lp);
    options.pb = std::uint32_t(properties.pb);
    options.dict_size = std::uint32_t(std::max<qint64>(old.size() + size, LZMA_DICT_SIZE_MIN));
    options.preset_dict = old.isEmpty() ? nullptr : reinterpret_cast<const std::uint8_t*>(old.data());
    options.preset_dict_size = std::uint32_t(old.size());
    options.ext_flags = 0;
    options.ext_size_low = std::uint32_t(size);
    options.ext_size_high = 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        __builtin_trap();
    QByteArray made(size + 1, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<const std::uint8_t*>(patch.data()) + lzmapatch::headerSize;
    stream.avail_in = std::size_t(patch.size() - lzmapatch::headerSize);
    stream.next_out = reinterpret_cast<std::uint8_t*>(made.data());
    stream.avail_out = std::size_t(made.size());
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    const std::size_t left = stream.avail_in;
    const qint64 produced = made.size() - qint64(stream.avail_out);
    lzma_end(&stream);
    if (result != LZMA_STREAM_END || left != 0 || produced != size)
        return std::nullopt;
    made.truncate(size);
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::Scratch scratch;
    QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto flags = unsigned(fuzz::takeNumber(input, 1));
    auto fileSize = qint64(fuzz::takeNumber(input, 3) & 0xFFFFF);
    const QByteArrayView old = fuzz::takeBytes(input, qsizetype(fuzz::takeNumber(input, 2)));
    scratch.writeOld(old);
    const auto decoder = [&](Delta::Input& patch, const QString& target, const QString& sha256) {
        return applyLzmaPatch(scratch.old(), patch, fileSize, sha256, target);
    };
    using Outcome = fuzz::Scratch::Outcome;

    if (flags & 1) {
        const QByteArray fresh = input.first(std::min<qsizetype>(input.size(), 1 << 20)).toByteArray();
        fileSize = fresh.size();
        const int lp = int(flags >> 1) % 3;
        const int pb = int(flags >> 3) % 5;
        const QByteArray patch = publish::lzmaPatch(old, fresh, 4 - lp, lp, pb, 8 + int(flags >> 6) * 40);
        const QString sha256 = toHex(Sha256::of(fresh));
        const auto outcome =
            scratch.decode([&](Delta::Input& in, const QString& target) { return decoder(in, target, sha256); }, patch,
                           fileSize, sha256);
        if (outcome.what != Outcome::kept || outcome.made != fresh)
            __builtin_trap();
        return 0;
    }

    const std::optional<QByteArray> expected = reference(old, fileSize, input);
    const QString sha256 = toHex(Sha256::of(expected ? *expected : QByteArray("not this")));
    const auto outcome = scratch.decode(
        [&](Delta::Input& in, const QString& target) { return decoder(in, target, sha256); }, input, fileSize, sha256);
    if (expected ? (outcome.what != Outcome::kept || outcome.made != *expected) : outcome.what == Outcome::kept)
        __builtin_trap();
    return 0;
}
