#include "installer/delta.h"

#include "common/failure.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace quenholt {

namespace {

const char* const doesNotDecompress = "The delta does not decompress.";
const char* const unpacksTooFar = "The delta unpacks to far more than its file.";
const char* const notADelta = "Not a delta.";
const char* const forAnotherFile = "The delta is for another file.";
const char* const cutShort = "The delta is cut short.";
const char* const unknownCommand = "Unknown delta command.";
const char* const copiesPastOld = "The delta copies past the old file.";
const char* const tooBig = "The delta makes a file too big.";
const char* const wrongSize = "The delta makes a file of the wrong size.";

// How much compressed input the inflater is given at a time, and how much it may produce at a time
// before the cap looks at it: the cap is never passed by more than one such piece.
constexpr qsizetype inputPiece = 64 * 1024;
constexpr qsizetype outputPiece = 64 * 1024;

std::uint32_t readU32(const char* at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

std::int64_t readI64(const char* at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return static_cast<std::int64_t>(value);
}

struct InflateStream {
    z_stream stream{};
    bool open = false;
    InflateStream()
    {
        // A window of up to 32 KiB, with the zlib header and trailer checked.
        open = inflateInit2(&stream, MAX_WBITS) == Z_OK;
    }
    ~InflateStream()
    {
        if (open)
            inflateEnd(&stream);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

} // namespace

// A byte sink that refuses to hold more than its limit, so that a small delta cannot unpack to an
// unbounded size.
class Delta::Capped {
public:
    explicit Capped(std::uint64_t limit)
        : m_limit(limit)
    {
    }

    void add(QByteArrayView chunk)
    {
        if (std::uint64_t(chunk.size()) > m_limit - std::uint64_t(m_bytes.size()))
            throw FormatError(unpacksTooFar);
        m_bytes.append(chunk);
    }

    QByteArray takeBytes() { return std::exchange(m_bytes, QByteArray()); }

private:
    std::uint64_t m_limit;
    QByteArray m_bytes;
};

std::uint64_t Delta::inflatedLimit(std::int64_t size)
{
    // Exact in 64 bits for every non-negative size: at most (1 + 5/64) × 2^63 + 4117 < 2^64.
    const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
    return n + 5 * (n / 64) + 4117;
}

QByteArray Delta::apply(QByteArrayView old, QByteArrayView delta, std::int64_t size)
{
    if (size < 0)
        throw FormatError(forAnotherFile);

    // 1. Inflate, piece by piece, into the capped sink: the cap stops a delta that unpacks too far
    //    while it is being inflated, not after.
    Capped sink(inflatedLimit(size));
    {
        InflateStream inflater;
        if (!inflater.open)
            throw FormatError(doesNotDecompress);
        z_stream& z = inflater.stream;
        const auto output = std::make_unique<char[]>(outputPiece);
        const char* next = delta.data();
        qsizetype remaining = delta.size();
        bool ended = false;
        while (!ended) {
            if (z.avail_in == 0 && remaining > 0) {
                const qsizetype piece = std::min(remaining, inputPiece);
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
                z.avail_in = static_cast<uInt>(piece);
                next += piece;
                remaining -= piece;
            }
            z.next_out = reinterpret_cast<Bytef*>(output.get());
            z.avail_out = static_cast<uInt>(outputPiece);
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                throw FormatError(doesNotDecompress);
            const auto produced = outputPiece - static_cast<qsizetype>(z.avail_out);
            sink.add(QByteArrayView(output.get(), produced));
            ended = status == Z_STREAM_END;
            // No progress with all the input given: the stream stops before its end.
            if (!ended && produced == 0 && z.avail_in == 0 && remaining == 0)
                throw FormatError(doesNotDecompress);
        }
        // Bytes after the end of the stream are not part of any delta.
        if (z.avail_in != 0 || remaining != 0)
            throw FormatError(doesNotDecompress);
    }
    const QByteArray data = sink.takeBytes();
    const char* const bytes = data.constData();
    const auto length = static_cast<std::uint64_t>(data.size());

    // 2., 3. The header.
    if (length < std::uint64_t(headerSize) || std::memcmp(bytes, magic, sizeof magic) != 0)
        throw FormatError(notADelta);
    const std::uint64_t blockSize = readU32(bytes + 4);
    const std::int64_t fileSize = readI64(bytes + 8);
    if (blockSize == 0 || fileSize != size)
        throw FormatError(forAnotherFile);

    // 4., 5. The commands, front to back into an output made once at its final size.
    QByteArray result(static_cast<qsizetype>(fileSize), Qt::Uninitialized);
    char* const out = result.data();
    const auto total = static_cast<std::uint64_t>(fileSize);
    const auto oldLength = static_cast<std::uint64_t>(old.size());
    std::uint64_t write = 0;
    std::uint64_t read = headerSize;
    while (read < length) {
        if (length - read < std::uint64_t(commandHeadSize))
            throw FormatError(cutShort);
        const auto command = static_cast<std::uint8_t>(bytes[read]);
        const std::uint64_t operand = readU32(bytes + read + 1);
        const char* source = nullptr;
        std::uint64_t count = 0;
        if (command == copyCommand) {
            // Both factors are below 2^32, so the product is exact in 64 bits, and so is the sum
            // below (at most 2^64 - 2^33 + 1 plus less than 2^32).
            const std::uint64_t start = operand * blockSize;
            if (start > oldLength || (start == oldLength && oldLength != 0))
                throw FormatError(copiesPastOld);
            source = old.data() + start;
            count = std::min(start + blockSize, oldLength) - start;
            read += commandHeadSize;
        } else if (command == literalCommand) {
            if (operand > length - read - commandHeadSize)
                throw FormatError(cutShort);
            source = bytes + read + commandHeadSize;
            count = operand;
            read += commandHeadSize + operand;
        } else {
            throw FormatError(unknownCommand);
        }
        if (count > total - write)
            throw FormatError(tooBig);
        if (count != 0)
            std::memcpy(out + write, source, count);
        write += count;
    }

    // 6.
    if (write != total)
        throw FormatError(wrongSize);
    return result;
}

} // namespace quenholt
