// The sadiff applier. The input: a flag byte, the new file's size as the manifest would declare it
// (three bytes, up to 1 MiB), the old file's length (two bytes) and the old file, then:
//
// - flag bit 0 clear: the patch itself;
// - flag bit 0 set: what the publisher packs into a patch here, so that mutations reach the entries
//   rather than only break the zstd frames: the chunks' stream bytes and output (two bytes each, 0 for
//   the default), the shortest zero run (a byte, one less), a count of entries (a byte), each entry (a
//   signed seek of two bytes, an add and an extra of two bytes each), the differences' length (two
//   bytes) and the differences, and the rest as the extra bytes. Those are also applied here by a plain reading of the
//   format, and the applier must keep exactly that file when it is right and fail on the patch when it
//   is not.

#include "encodingfuzzing.h"

#include "publish/encoders.h"

#include <optional>

using namespace quenholt;

namespace {

// The new file the entries make, as the publisher packs them (it leaves out what lies past the size);
// nothing when they are wrong for the old file, the size or the streams.
std::optional<QByteArray> reference(QByteArrayView old, qint64 size, const publish::SaDiffStreams& streams)
{
    QByteArray made;
    qint64 oldAt = 0;
    qsizetype differenceAt = 0;
    qsizetype extraAt = 0;
    for (const publish::SaDiffEntry& entry : streams.control) {
        if (made.size() == size)
            break;
        const qint64 left = size - made.size();
        if (entry.seek < -oldAt || entry.seek > old.size() - oldAt)
            return std::nullopt;
        oldAt += entry.seek;
        if (entry.add + entry.extra == 0 || entry.add > std::uint64_t(left) ||
            entry.extra > std::uint64_t(left) - entry.add || entry.add > std::uint64_t(old.size() - oldAt) ||
            entry.add > std::uint64_t(streams.difference.size() - differenceAt) ||
            entry.extra > std::uint64_t(streams.extra.size() - extraAt))
            return std::nullopt;
        for (std::uint64_t i = 0; i < entry.add; ++i)
            made += char(old[oldAt++] + streams.difference[differenceAt++]);
        made += streams.extra.sliced(extraAt, qsizetype(entry.extra));
        extraAt += qsizetype(entry.extra);
    }
    if (made.size() != size)
        return std::nullopt;
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::Scratch scratch;
    QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool packHere = fuzz::takeNumber(input, 1) & 1;
    const auto fileSize = qint64(fuzz::takeNumber(input, 3) & 0xFFFFF);
    const QByteArrayView old = fuzz::takeBytes(input, qsizetype(fuzz::takeNumber(input, 2)));
    scratch.writeOld(old);

    QByteArray patch = input.toByteArray();
    std::optional<QByteArray> expected;
    if (packHere) {
        const auto chunkBytes = qint64(fuzz::takeNumber(input, 2));
        const auto chunkOutput = qint64(fuzz::takeNumber(input, 2));
        const auto zeroRun = qint64(fuzz::takeNumber(input, 1)) + 1;
        publish::SaDiffStreams streams;
        for (auto entries = fuzz::takeNumber(input, 1); entries > 0; --entries) {
            publish::SaDiffEntry entry;
            entry.seek = std::int16_t(fuzz::takeNumber(input, 2));
            entry.add = fuzz::takeNumber(input, 2);
            entry.extra = fuzz::takeNumber(input, 2);
            streams.control.push_back(entry);
        }
        streams.difference = fuzz::takeBytes(input, qsizetype(fuzz::takeNumber(input, 2))).toByteArray();
        streams.extra = input.toByteArray();
        publish::SaDiffPacking packing;
        packing.chunkBytes = chunkBytes > 0 ? chunkBytes : packing.chunkBytes;
        packing.chunkOutput = chunkOutput > 0 ? chunkOutput : packing.chunkOutput;
        packing.zeroRun = zeroRun;
        patch = publish::packSaDiff(fileSize, streams, 1, packing);
        expected = reference(old, fileSize, streams);
    }
    const QString sha256 = toHex(Sha256::of(expected ? *expected : QByteArray("not this")));
    const auto outcome = scratch.decode(
        [&](Delta::Input& encoding, const QString& target) {
            return applySaDiff(scratch.old(), encoding, fileSize, sha256, target);
        },
        patch, fileSize, sha256);
    // Packed here, a right patch is kept as the plain reading makes it, and a wrong one fails.
    using Outcome = fuzz::Scratch::Outcome;
    if (packHere &&
        (expected ? outcome.what != Outcome::kept || outcome.made != *expected : outcome.what != Outcome::failed))
        __builtin_trap();
    return 0;
}
