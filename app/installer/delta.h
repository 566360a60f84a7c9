#pragma once

// Binary deltas: rebuild a new file from an older version of it and a small zlib-compressed list of
// commands (copy a block of the old file, or insert literal bytes).
//
// Inflated, a delta is a 16-byte header ("QHD1", the block size as unsigned 32-bit little-endian,
// the new file's size as signed 64-bit little-endian) followed by commands, each a command byte
// and an unsigned 32-bit little-endian operand: copy (1) appends old block k, the old file's bytes
// from k × blockSize up to (k + 1) × blockSize or its end; literal (2) appends the operand's count
// of bytes that follow it.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace quenholt {

class Delta {
public:
    // The layout of the inflated data, shared with the publisher that writes deltas.
    static constexpr char magic[4] = {'Q', 'H', 'D', '1'};
    static constexpr int headerSize = 16;
    static constexpr int commandHeadSize = 5;
    static constexpr std::uint8_t copyCommand = 1;
    static constexpr std::uint8_t literalCommand = 2;

    // The old file, read by offset.
    class Old {
    public:
        virtual ~Old() = default;
        virtual std::uint64_t length() const = 0;
        // Some of the `most` bytes from `offset` on (at least one; `offset` is before the end),
        // valid until the next call. Fails with FileSystemError.
        virtual QByteArrayView at(std::uint64_t offset, std::uint64_t most) = 0;
    };
    // The delta file, still compressed, front to back.
    class Input {
    public:
        virtual ~Input() = default;
        // The next `most` bytes, fewer only at the end (none there), valid until the next call.
        virtual QByteArrayView next(qsizetype most) = 0;
    };
    // Where the new file goes, front to back.
    class Output {
    public:
        virtual ~Output() = default;
        virtual void append(QByteArrayView bytes) = 0;
    };

    // The new file of `size` bytes rebuilt from `old` (the whole old file) and `delta` (the whole
    // delta file, still compressed). Pure and synchronous. Fails with FormatError when the delta is
    // not one, is for another file, is damaged, or unpacks to far more than a delta for such a file
    // can hold.
    static QByteArray apply(QByteArrayView old, QByteArrayView delta, std::int64_t size);

    // The same, streaming: the delta is inflated and its commands carried out piece by piece, so
    // that neither file nor the delta is ever held whole. Every failure is the one the whole form
    // gives for the same input, and the output is complete only when nothing fails (what it was
    // given before a failure is to be thrown away). Failures of `old` and `output` pass through.
    static void apply(Old& old, Input& delta, std::int64_t size, Output& output);

    // The most inflated bytes a delta for a new file of `size` bytes may hold: the header, the
    // whole file as literals of 64 bytes each with their heads, and 4 KiB of slack.
    static std::uint64_t inflatedLimit(std::int64_t size);

    // A delta file held in memory, as Input.
    class BytesInput : public Input {
    public:
        explicit BytesInput(QByteArrayView bytes)
            : m_rest(bytes)
        {
        }
        QByteArrayView next(qsizetype most) override;

    private:
        QByteArrayView m_rest;
    };

private:
    class Inflated;
};

} // namespace quenholt
