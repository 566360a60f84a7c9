#include "installer/zstdcontexts.h"

#include <cstddef>
#include <new>
#include <vector>

namespace quenholt {

namespace {

// Kept per thread: at most this many, each of at most this size (zstd's own, with its buffers).
constexpr std::size_t keptContexts = 4;
constexpr std::size_t keptContextBytes = 1 << 20;

struct KeptContexts {
    std::vector<ZSTD_DCtx*> contexts;
    ~KeptContexts()
    {
        for (ZSTD_DCtx* context : contexts)
            ZSTD_freeDCtx(context);
    }
};

thread_local KeptContexts kept;

} // namespace

DecompressionContext::DecompressionContext()
{
    if (!kept.contexts.empty()) {
        m_context = kept.contexts.back();
        kept.contexts.pop_back();
        return;
    }
    m_context = ZSTD_createDCtx();
    if (!m_context)
        throw std::bad_alloc();
}

DecompressionContext::~DecompressionContext()
{
    const bool reset = !ZSTD_isError(ZSTD_DCtx_reset(m_context, ZSTD_reset_session_and_parameters));
    if (reset && kept.contexts.size() < keptContexts && ZSTD_sizeof_DCtx(m_context) <= keptContextBytes) {
        kept.contexts.push_back(m_context);
        return;
    }
    ZSTD_freeDCtx(m_context);
}

} // namespace quenholt
