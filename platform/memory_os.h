// The system side of platform/memory.h: memory_posix.cpp, memory_win32.cpp.
#pragma once

#include <cstdint>

namespace veltris {

// What the system says the program can still take (see AvailableMemory).
uint64_t SystemAvailableMemory();

} // namespace veltris
