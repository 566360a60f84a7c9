#pragma once

// zstd decompression contexts, kept for the next file on the thread that used them: making one costs
// more than decoding a small file (a sadiff of a 26 KB font needs three). A context is handed out reset
// to zstd's defaults, so that nothing of the file before (its parameters, its reference) carries over;
// one that grew large buffers for a stream is let go instead of kept, so that what a thread keeps stays
// small.

#include <zstd.h>

namespace quenholt {

class DecompressionContext {
public:
    // Fails with std::bad_alloc when zstd cannot make one.
    DecompressionContext();
    ~DecompressionContext();
    DecompressionContext(const DecompressionContext&) = delete;
    DecompressionContext& operator=(const DecompressionContext&) = delete;

    ZSTD_DCtx* get() const { return m_context; }

private:
    ZSTD_DCtx* m_context;
};

} // namespace quenholt
