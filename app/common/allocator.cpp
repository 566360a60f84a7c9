#include "common/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quenholt {

void tuneAllocatorForStreaming()
{
#if defined(__GLIBC__)
    // Blocks up to 4 MiB come from the heap instead of fresh mappings, and up to 32 MiB of free heap
    // stay with the program between downloads.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

} // namespace quenholt
