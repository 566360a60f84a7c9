// The sadiff applier (the format is in installer/sadiff.h). One chunk of the patch is held at a time;
// each of its three streams is decoded in pieces of its own buffer's size, and the new file is made
// straight in the target's memory from the mapped old file and those pieces. Every control entry is
// checked against the old file and what is left of the new one before any of it is carried out.

#include "installer/sadiff.h"

#include "common/failure.h"
#include "installer/encodings.h"
#include "installer/inputpieces.h"
#include "installer/mappedfiles.h"
#include "installer/zstdcontexts.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

namespace quenholt {

namespace {

const char* const notASaDiff = "Not a sadiff.";
const char* const forAnotherSize = "The sadiff is for a file of another size.";
const char* const cutShort = "The sadiff is cut short.";
const char* const chunkOutOfBounds = "A sadiff chunk is out of bounds.";
const char* const entryOutOfBounds = "A sadiff control entry is out of bounds.";
const char* const runOutOfBounds = "A sadiff difference run is out of bounds.";
const char* const numberTooLong = "A sadiff number is too long.";
const char* const streamEndsEarly = "A sadiff stream ends before its chunk's output.";
const char* const streamHoldsMore = "A sadiff stream holds more than its chunk uses.";
const char* const trailingBytes = "Bytes follow the sadiff.";

// Decoded bytes of each stream at a time.
constexpr qsizetype streamPiece = 128 * 1024;

// Reads a varint from `next`, a function that gives the next byte or -1 at the end.
template <typename NextByte> std::uint64_t readVarint(NextByte next, const char* atEnd)
{
    std::uint64_t value = 0;
    for (int i = 0; i < sadiff::maxVarintBytes; ++i) {
        const int byte = next();
        if (byte < 0)
            throw FormatError(atEnd);
        // The tenth byte holds the top bit only.
        if (i == sadiff::maxVarintBytes - 1 && byte > 1)
            throw FormatError(numberTooLong);
        value |= std::uint64_t(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return value;
    }
    throw FormatError(numberTooLong);
}

// One of the three streams: its part of the current chunk, decoded piece by piece.
class Stream {
public:
    Stream()
        : m_buffer(std::make_unique_for_overwrite<char[]>(streamPiece))
    {
        check(ZSTD_DCtx_setParameter(m_context.get(), ZSTD_d_windowLogMax,
                                     int(std::bit_width(std::uint64_t(sadiff::maxStreamWindow)) - 1)));
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The stream's part of a new chunk, valid until the chunk ends.
    void give(QByteArrayView part)
    {
        m_in = ZSTD_inBuffer{part.data(), std::size_t(part.size()), 0};
        if (!part.isEmpty() && m_ended)
            throw FormatError(streamHoldsMore); // a second frame
        m_started = m_started || !part.isEmpty();
    }

    // Decoded bytes not yet used, decoding more of the part when there are none: empty when the part
    // holds no more.
    QByteArrayView available()
    {
        // zstd is called only with input to take or output it may still hold (it filled the buffer
        // last time): calls that can make no progress count against the stream as a fault.
        while (m_at == m_end && !m_ended && (m_in.pos < m_in.size || m_full)) {
            ZSTD_outBuffer out{m_buffer.get(), std::size_t(streamPiece), 0};
            const std::size_t result = ZSTD_decompressStream(m_context.get(), &out, &m_in);
            check(result);
            m_at = 0;
            m_end = qsizetype(out.pos);
            m_full = out.pos == out.size;
            m_ended = result == 0;
        }
        if (m_ended && m_in.pos != m_in.size)
            throw FormatError(streamHoldsMore); // bytes after the frame
        return QByteArrayView(m_buffer.get() + m_at, m_end - m_at);
    }

    void use(qsizetype count) { m_at += count; }

    int nextByte()
    {
        const QByteArrayView bytes = available();
        if (bytes.isEmpty())
            return -1;
        use(1);
        return static_cast<unsigned char>(bytes.front());
    }

    // At the end of a chunk: its part must have held exactly what the chunk used.
    void endChunk()
    {
        if (!available().isEmpty())
            throw FormatError(streamHoldsMore);
    }

    // At the end of the patch: a frame that was begun must have ended.
    void finish() const
    {
        if (m_started && !m_ended)
            throw FormatError(cutShort);
    }

private:
    static void check(std::size_t result)
    {
        if (ZSTD_isError(result))
            throw FormatError(std::string("A sadiff stream is damaged (") + ZSTD_getErrorName(result) + ").");
    }

    DecompressionContext m_context;
    ZSTD_inBuffer m_in{nullptr, 0, 0};
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_at = 0;
    qsizetype m_end = 0;
    bool m_full = false;
    bool m_started = false;
    bool m_ended = false;
};

// out[i] = old[i] + difference[i] (modulo 256), sixteen bytes at a time.
void addBytes(char* out, const char* old, const char* difference, std::size_t count)
{
    using Lanes = unsigned char __attribute__((vector_size(16)));
    std::size_t i = 0;
    for (; i + sizeof(Lanes) <= count; i += sizeof(Lanes)) {
        Lanes a;
        Lanes b;
        std::memcpy(&a, old + i, sizeof a);
        std::memcpy(&b, difference + i, sizeof b);
        a += b;
        std::memcpy(out + i, &a, sizeof a);
    }
    for (; i < count; ++i)
        out[i] = char(static_cast<unsigned char>(old[i]) + static_cast<unsigned char>(difference[i]));
}

class Applier {
public:
    Applier(Delta::Input& patch, QByteArrayView old, MappedTarget& target)
        : m_input(patch)
        , m_old(old)
        , m_target(target)
        , m_size(target.size())
    {
    }

    void run()
    {
        char head[sizeof sadiff::magic];
        if (!m_input.read(head, sizeof head) || std::memcmp(head, sadiff::magic, sizeof head) != 0)
            throw FormatError(notASaDiff);
        if (headerVarint() != std::uint64_t(m_size))
            throw FormatError(forAnotherSize);
        while (m_at < m_size)
            chunk();
        if (m_zerosLeft != 0 || m_differentLeft != 0)
            throw FormatError(streamHoldsMore);
        m_control.finish();
        m_difference.finish();
        m_extra.finish();
        if (!m_input.atEnd())
            throw FormatError(trailingBytes);
    }

private:
    std::uint64_t headerVarint()
    {
        return readVarint(
            [this] {
                const QByteArrayView bytes = m_input.peek();
                if (bytes.isEmpty())
                    return -1;
                m_input.take(1);
                return int(static_cast<unsigned char>(bytes.front()));
            },
            cutShort);
    }

    void chunk()
    {
        const std::uint64_t output = headerVarint();
        const std::uint64_t lengths[3] = {headerVarint(), headerVarint(), headerVarint()};
        if (output == 0 || output > std::uint64_t(m_size - m_at))
            throw FormatError(chunkOutOfBounds);
        std::uint64_t total = 0;
        for (const std::uint64_t length : lengths) {
            if (length > std::uint64_t(sadiff::maxChunkBytes) - total)
                throw FormatError(chunkOutOfBounds);
            total += length;
        }
        // Grown as the bytes come, not by what the chunk says it holds.
        m_parts.clear();
        while (m_parts.size() < qsizetype(total)) {
            const QByteArrayView bytes = m_input.peek();
            if (bytes.isEmpty())
                throw FormatError(cutShort);
            const qsizetype n = std::min(bytes.size(), qsizetype(total) - m_parts.size());
            m_parts.append(bytes.first(n));
            m_input.take(n);
        }
        const QByteArrayView parts(m_parts);
        m_control.give(parts.first(qsizetype(lengths[0])));
        m_difference.give(parts.sliced(qsizetype(lengths[0]), qsizetype(lengths[1])));
        m_extra.give(parts.sliced(qsizetype(lengths[0]) + qsizetype(lengths[1]), qsizetype(lengths[2])));

        const std::int64_t end = m_at + std::int64_t(output);
        while (m_at < end) {
            if (m_addLeft == 0 && m_extraLeft == 0)
                nextEntry();
            if (m_addLeft > 0)
                add(end);
            else
                copyExtra(end);
        }
        m_control.endChunk();
        m_difference.endChunk();
        m_extra.endChunk();
    }

    void nextEntry()
    {
        auto next = [this] { return m_control.nextByte(); };
        const std::int64_t seek = sadiff::unzigzag(readVarint(next, streamEndsEarly));
        const std::uint64_t add = readVarint(next, streamEndsEarly);
        const std::uint64_t extra = readVarint(next, streamEndsEarly);
        const auto left = std::uint64_t(m_size - m_at);
        const auto oldSize = std::int64_t(m_old.size());
        // The old position is within [0, oldSize]: neither side overflows.
        if (seek < -m_oldAt || seek > oldSize - m_oldAt)
            throw FormatError(entryOutOfBounds);
        const std::int64_t from = m_oldAt + seek;
        if (add > left || extra > left - add || add + extra == 0 || add > std::uint64_t(oldSize - from))
            throw FormatError(entryOutOfBounds);
        m_oldAt = from;
        m_addLeft = std::int64_t(add);
        m_extraLeft = std::int64_t(extra);
    }

    // Added bytes up to the chunk's `end`: runs of zero differences are the old file's bytes as they
    // are, the others each plus its difference.
    void add(std::int64_t end)
    {
        while (m_addLeft > 0 && m_at < end) {
            if (m_zerosLeft == 0 && m_differentLeft == 0)
                nextRun();
            const std::int64_t most = std::min({m_addLeft, end - m_at, std::int64_t(streamPiece)});
            qsizetype n = 0;
            if (m_zerosLeft > 0) {
                n = qsizetype(std::min(most, m_zerosLeft));
                std::memcpy(m_target.data() + m_at, m_old.data() + m_oldAt, std::size_t(n));
                m_zerosLeft -= n;
            } else {
                const QByteArrayView difference = m_difference.available();
                if (difference.isEmpty())
                    throw FormatError(streamEndsEarly);
                n = qsizetype(std::min({most, m_differentLeft, std::int64_t(difference.size())}));
                addBytes(m_target.data() + m_at, m_old.data() + m_oldAt, difference.data(), std::size_t(n));
                m_difference.use(n);
                m_differentLeft -= n;
            }
            m_at += n;
            m_oldAt += n;
            m_addLeft -= n;
            m_target.produced(m_at);
        }
    }

    void nextRun()
    {
        auto next = [this] { return m_difference.nextByte(); };
        const std::uint64_t zeros = readVarint(next, streamEndsEarly);
        const std::uint64_t different = readVarint(next, streamEndsEarly);
        // Neither is more than the file: no run of either is left over at its end unnoticed.
        if (zeros + different == 0 || zeros > std::uint64_t(m_size) || different > std::uint64_t(m_size))
            throw FormatError(runOutOfBounds);
        m_zerosLeft = std::int64_t(zeros);
        m_differentLeft = std::int64_t(different);
    }

    void copyExtra(std::int64_t end)
    {
        while (m_extraLeft > 0 && m_at < end) {
            const QByteArrayView extra = m_extra.available();
            if (extra.isEmpty())
                throw FormatError(streamEndsEarly);
            const qsizetype n = qsizetype(std::min({m_extraLeft, end - m_at, std::int64_t(extra.size())}));
            std::memcpy(m_target.data() + m_at, extra.data(), std::size_t(n));
            m_extra.use(n);
            m_at += n;
            m_extraLeft -= n;
            m_target.produced(m_at);
        }
    }

    InputPieces m_input;
    const QByteArrayView m_old;
    MappedTarget& m_target;
    const std::int64_t m_size;
    QByteArray m_parts;
    Stream m_control;
    Stream m_difference;
    Stream m_extra;
    std::int64_t m_at = 0;      // bytes of the new file made
    std::int64_t m_oldAt = 0;   // the old position
    std::int64_t m_addLeft = 0; // of the current entry
    std::int64_t m_extraLeft = 0;
    std::int64_t m_zerosLeft = 0; // of the current run of the difference stream
    std::int64_t m_differentLeft = 0;
};

} // namespace

bool applySaDiff(const QString& source, Delta::Input& patch, std::int64_t size, const QString& sha256,
                 const QString& target)
{
    return decodeBetween(source, target, size, sha256, [&](const MappedOld& old, MappedTarget& result) {
        Applier(patch, old.bytes(), result).run();
    });
}

} // namespace quenholt
