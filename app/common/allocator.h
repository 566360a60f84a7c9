#pragma once

namespace quenholt {

// Tunes the C library's allocator for a program that streams large downloads: with its defaults,
// glibc hands the read buffers of every download back to the system and faults them in again,
// which costs more CPU than the downloads themselves. Call once at program start; does nothing
// where the C library is not glibc.
void tuneAllocatorForStreaming();

} // namespace quenholt
