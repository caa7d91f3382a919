/*
 * Answers from one shared probe while it holds a function, otherwise from the system.
 */
#include "platform/memory.h"

#include "platform/memory_os.h"

namespace veltris {

namespace {

std::function<uint64_t()>& probeForTests()
{
    // Built empty at first use, so static initialisation order does not matter.
    static std::function<uint64_t()> probe;
    return probe;
}

} // namespace

uint64_t AvailableMemory()
{
    if (probeForTests())
        return probeForTests()();
    return SystemAvailableMemory();
}

void SetAvailableMemoryProbe(std::function<uint64_t()> probe) { probeForTests() = std::move(probe); }

} // namespace veltris
