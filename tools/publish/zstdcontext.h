#pragma once

// The publisher's side of libzstd, shared by its encoders: a compression context with its failures
// as exceptions, and the window and level arithmetic.

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_c_srcSizeHint, ZSTD_getCParams
#include <zstd.h>

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace quenholt::publish {

inline void checkZstd(std::size_t result)
{
    if (ZSTD_isError(result))
        throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
}

class CompressionContext {
public:
    CompressionContext()
        : m_context(ZSTD_createCCtx())
    {
        if (!m_context)
            throw std::bad_alloc();
    }
    ~CompressionContext() { ZSTD_freeCCtx(m_context); }
    CompressionContext(const CompressionContext&) = delete;
    CompressionContext& operator=(const CompressionContext&) = delete;
    ZSTD_CCtx* get() const { return m_context; }

    void set(ZSTD_cParameter parameter, int value) { checkZstd(ZSTD_CCtx_setParameter(m_context, parameter, value)); }

    // Feeds `data` and flushes (or ends the frame); what comes out is appended to `into`.
    void compress(QByteArrayView data, ZSTD_EndDirective mode, QByteArray& into)
    {
        ZSTD_inBuffer in{data.data(), std::size_t(data.size()), 0};
        std::size_t left = 0;
        do {
            const qsizetype start = into.size();
            const std::size_t room = ZSTD_CStreamOutSize() + (in.size - in.pos);
            into.resize(start + qsizetype(room));
            ZSTD_outBuffer out{into.data() + start, room, 0};
            left = ZSTD_compressStream2(m_context, &out, &in, mode);
            checkZstd(left);
            into.resize(start + qsizetype(out.pos));
        } while (left != 0 || in.pos != in.size);
    }

    // All of `data` as one frame.
    QByteArray compressWhole(QByteArrayView data)
    {
        QByteArray out(qsizetype(ZSTD_compressBound(std::size_t(data.size()))), Qt::Uninitialized);
        const std::size_t size =
            ZSTD_compress2(m_context, out.data(), std::size_t(out.size()), data.data(), std::size_t(data.size()));
        checkZstd(size);
        out.truncate(qsizetype(size));
        return out;
    }

private:
    ZSTD_CCtx* m_context;
};

// The smallest window log whose window holds `size` bytes, within [ZSTD_WINDOWLOG_MIN, maximum].
inline int windowLogFor(std::int64_t size, int maximum)
{
    const int log = int(std::bit_width(std::uint64_t(std::max<std::int64_t>(size, 1)) - 1));
    return std::clamp(log, ZSTD_WINDOWLOG_MIN, maximum);
}

// The window log of a window of `bytes` (a power of two).
inline int windowLogOf(std::int64_t bytes)
{
    return int(std::bit_width(std::uint64_t(bytes))) - 1;
}

inline int levelWithin(int level)
{
    return std::clamp(level, 1, ZSTD_maxCLevel());
}

} // namespace quenholt::publish
