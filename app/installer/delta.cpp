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

// The inflated bytes of a delta, piece by piece, with the cap. The inflater is given its input and
// the room for its output in the same pieces however the commands read them, so that a damaged delta
// fails the same way wherever its commands stop.
class Delta::Inflated {
public:
    Inflated(Input& input, std::uint64_t limit)
        : m_input(input)
        , m_limit(limit)
        , m_output(std::make_unique<char[]>(outputPiece))
    {
        if (!m_inflater.open)
            throw FormatError(doesNotDecompress);
    }

    // The bytes inflated and not yet read; none at the end of the stream.
    QByteArrayView piece()
    {
        while (m_at == m_end && !m_ended)
            inflateMore();
        return QByteArrayView(m_output.get() + m_at, m_end - m_at);
    }

    bool atEnd() { return piece().isEmpty(); }

    // The next `count` bytes into `into`; false when the stream ends first.
    bool read(char* into, qsizetype count)
    {
        while (count > 0) {
            const QByteArrayView bytes = piece();
            if (bytes.isEmpty())
                return false;
            const qsizetype n = std::min(count, bytes.size());
            std::memcpy(into, bytes.data(), std::size_t(n));
            m_at += n;
            into += n;
            count -= n;
        }
        return true;
    }

    // Up to `count` of the next bytes to `output`; how many there were.
    std::uint64_t forward(std::uint64_t count, Output& output)
    {
        std::uint64_t done = 0;
        while (done < count) {
            const QByteArrayView bytes = piece();
            if (bytes.isEmpty())
                break;
            const auto n = qsizetype(std::min<std::uint64_t>(count - done, std::uint64_t(bytes.size())));
            output.append(bytes.first(n));
            m_at += n;
            done += std::uint64_t(n);
        }
        return done;
    }

    // Inflates the rest of the stream, unread; how many bytes that was.
    std::uint64_t drain()
    {
        std::uint64_t rest = 0;
        for (QByteArrayView bytes = piece(); !bytes.isEmpty(); bytes = piece()) {
            rest += std::uint64_t(bytes.size());
            m_at = m_end;
        }
        return rest;
    }

    // A fault found in the commands, to be thrown once the rest of the delta has inflated well: one
    // that does not decompress or unpacks too far fails as such, wherever its commands go wrong.
    FormatError failed(const char* message)
    {
        drain();
        return FormatError(message);
    }

private:
    bool moreInput()
    {
        if (m_nextInput.isEmpty() && !m_inputEnded) {
            m_nextInput = m_input.next(inputPiece);
            m_inputEnded = m_nextInput.isEmpty();
        }
        return !m_nextInput.isEmpty();
    }

    // One call of the inflater into a fresh piece of output.
    void inflateMore()
    {
        z_stream& z = m_inflater.stream;
        if (z.avail_in == 0 && moreInput()) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_nextInput.data()));
            z.avail_in = static_cast<uInt>(m_nextInput.size());
            m_nextInput = QByteArrayView();
        }
        z.next_out = reinterpret_cast<Bytef*>(m_output.get());
        z.avail_out = static_cast<uInt>(outputPiece);
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw FormatError(doesNotDecompress);
        const auto produced = outputPiece - static_cast<qsizetype>(z.avail_out);
        // The cap stops a delta that unpacks too far while it is being inflated, not after.
        if (std::uint64_t(produced) > m_limit - m_inflated)
            throw FormatError(unpacksTooFar);
        m_inflated += std::uint64_t(produced);
        m_at = 0;
        m_end = produced;
        m_ended = status == Z_STREAM_END;
        // No progress with all the input given: the stream stops before its end.
        if (!m_ended && produced == 0 && z.avail_in == 0 && !moreInput())
            throw FormatError(doesNotDecompress);
        // Bytes after the end of the stream are not part of any delta.
        if (m_ended && (z.avail_in != 0 || moreInput()))
            throw FormatError(doesNotDecompress);
    }

    Input& m_input;
    const std::uint64_t m_limit;
    std::uint64_t m_inflated = 0;
    InflateStream m_inflater;
    QByteArrayView m_nextInput; // taken from the input, not yet given to the inflater
    bool m_inputEnded = false;
    const std::unique_ptr<char[]> m_output;
    qsizetype m_at = 0;
    qsizetype m_end = 0;
    bool m_ended = false;
};

QByteArrayView Delta::BytesInput::next(qsizetype most)
{
    const QByteArrayView piece = m_rest.first(std::min(most, m_rest.size()));
    m_rest = m_rest.sliced(piece.size());
    return piece;
}

std::uint64_t Delta::inflatedLimit(std::int64_t size)
{
    // Exact in 64 bits for every non-negative size: at most (1 + 5/64) × 2^63 + 4117 < 2^64.
    const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
    return n + 5 * (n / 64) + 4117;
}

void Delta::apply(Old& old, Input& delta, std::int64_t size, Output& output)
{
    if (size < 0)
        throw FormatError(forAnotherFile);
    Inflated data(delta, inflatedLimit(size));

    // The header.
    char header[headerSize];
    if (!data.read(header, headerSize) || std::memcmp(header, magic, sizeof magic) != 0)
        throw data.failed(notADelta);
    const std::uint64_t blockSize = readU32(header + 4);
    const std::int64_t fileSize = readI64(header + 8);
    if (blockSize == 0 || fileSize != size)
        throw data.failed(forAnotherFile);

    // The commands, front to back.
    const auto total = static_cast<std::uint64_t>(fileSize);
    const std::uint64_t oldLength = old.length();
    std::uint64_t write = 0;
    while (!data.atEnd()) {
        char head[commandHeadSize];
        if (!data.read(head, commandHeadSize))
            throw data.failed(cutShort);
        const auto command = static_cast<std::uint8_t>(head[0]);
        const std::uint64_t operand = readU32(head + 1);
        if (command == copyCommand) {
            // Both factors are below 2^32, so the product is exact in 64 bits, and so is the sum
            // below (at most 2^64 - 2^33 + 1 plus less than 2^32).
            const std::uint64_t start = operand * blockSize;
            if (start > oldLength || (start == oldLength && oldLength != 0))
                throw data.failed(copiesPastOld);
            const std::uint64_t count = std::min(start + blockSize, oldLength) - start;
            if (count > total - write)
                throw data.failed(tooBig);
            for (std::uint64_t done = 0; done < count;) {
                const QByteArrayView bytes = old.at(start + done, count - done);
                if (bytes.isEmpty())
                    throw FileSystemError("the old file ended before its length");
                output.append(bytes);
                done += std::uint64_t(bytes.size());
            }
            write += count;
        } else if (command == literalCommand) {
            if (operand > total - write) {
                // Too big when all its bytes follow, else cut short.
                const std::uint64_t rest = data.drain();
                throw FormatError(rest < operand ? cutShort : tooBig);
            }
            if (data.forward(operand, output) < operand)
                throw data.failed(cutShort);
            write += operand;
        } else {
            throw data.failed(unknownCommand);
        }
    }
    if (write != total)
        throw FormatError(wrongSize);
}

namespace {

class OldBytes : public Delta::Old {
public:
    explicit OldBytes(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }
    std::uint64_t length() const override { return std::uint64_t(m_bytes.size()); }
    QByteArrayView at(std::uint64_t offset, std::uint64_t most) override
    {
        const auto start = qsizetype(offset);
        return m_bytes.sliced(start, qsizetype(std::min<std::uint64_t>(most, std::uint64_t(m_bytes.size() - start))));
    }

private:
    QByteArrayView m_bytes;
};

class BytesOutput : public Delta::Output {
public:
    explicit BytesOutput(std::int64_t size)
        : m_size(size)
    {
    }
    void append(QByteArrayView bytes) override
    {
        // Made once at its final size, but never bigger than the biggest file a delta is used for
        // ahead of the bytes themselves.
        if (m_bytes.capacity() == 0)
            m_bytes.reserve(qsizetype(std::min<std::int64_t>(m_size, mostAheadOfBytes)));
        m_bytes.append(bytes);
    }
    QByteArray take() { return std::exchange(m_bytes, QByteArray()); }

private:
    static constexpr std::int64_t mostAheadOfBytes = std::int64_t(256) << 20;
    std::int64_t m_size;
    QByteArray m_bytes;
};

} // namespace

QByteArray Delta::apply(QByteArrayView old, QByteArrayView delta, std::int64_t size)
{
    OldBytes source(old);
    BytesInput input(delta);
    BytesOutput result(size);
    apply(source, input, size, result);
    return result.take();
}

} // namespace quenholt
