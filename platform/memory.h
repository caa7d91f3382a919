// How much memory the program can still take: work that cannot fit (a file
// too large to load) is refused before it starts, instead of ending the
// program, and everything it held, when memory runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace veltris {

// Bytes the program can still take: the system's MemAvailable (free memory
// and what the kernel can reclaim, such as the page cache), or less where the
// program's control group has a lower limit left (its working set, the usage
// without the inactive page cache, against its limit). UINT64_MAX when the
// system tells nothing.
uint64_t AvailableMemory();

// A block of `size` bytes (a power of two, many pages) for data the program
// keeps for its whole run, aligned on its own size where the system can back
// it with huge pages, committed and faulted in whole now: memory that is not
// there fails here (std::bad_alloc), not at some later byte. Given back with
// UnmapBlock.
char* MapBlock(size_t size);
void UnmapBlock(char* block, size_t size);

// Tests: `probe` answers in place of the system; an empty function restores it.
void SetAvailableMemoryProbe(std::function<uint64_t()> probe);

} // namespace veltris
