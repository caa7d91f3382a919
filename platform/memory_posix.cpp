// The memory Linux can still give the program, and the blocks the
// transcript keeps its bytes in.
#include "platform/memory.h"
#include "platform/memory_os.h"

#include <sys/mman.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

namespace veltris {

namespace {

// The number after `key` in a file of "key value" lines (/proc/meminfo,
// memory.stat), times `unit`; false when the key is missing.
bool valueOf(const std::string& path, const std::string& key, uint64_t unit, uint64_t& value)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0 || line.size() == key.size() ||
            (line[key.size()] != ' ' && line[key.size()] != '\t'))
            continue;
        std::istringstream rest(line.substr(key.size()));
        uint64_t n = 0;
        if (!(rest >> n))
            return false;
        value = n * unit;
        return true;
    }
    return false;
}

// A file that holds one number; false when missing or not a number ("max").
bool numberIn(const std::string& path, uint64_t& value)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

// What the control group's limit leaves: the limit less the working set. The
// folder of the group comes from /proc/self/cgroup: "0::/path" on the unified
// hierarchy, "N:memory:/path" (or with other controllers beside it) on the
// older one.
uint64_t controlGroupLeft()
{
    uint64_t left = UINT64_MAX;
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        uint64_t limit = 0, usage = 0, inactive = 0;
        if (controllers.empty()) {
            const std::string folder = "/sys/fs/cgroup" + path + (path == "/" ? "" : "/");
            if (!numberIn(folder + "memory.max", limit) || !numberIn(folder + "memory.current", usage))
                continue;
            valueOf(folder + "memory.stat", "inactive_file", 1, inactive);
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            const std::string folder = "/sys/fs/cgroup/memory" + path + (path == "/" ? "" : "/");
            if (!numberIn(folder + "memory.limit_in_bytes", limit) ||
                !numberIn(folder + "memory.usage_in_bytes", usage))
                continue;
            if (limit >= (uint64_t{1} << 62))
                continue; // no limit set
            valueOf(folder + "memory.stat", "total_inactive_file", 1, inactive);
        } else {
            continue;
        }
        const uint64_t used = usage - std::min(usage, inactive);
        left = std::min(left, limit - std::min(limit, used));
    }
    return left;
}

} // namespace

uint64_t SystemAvailableMemory()
{
    uint64_t available = UINT64_MAX;
    valueOf("/proc/meminfo", "MemAvailable:", 1024, available); // given in kB
    return std::min(available, controlGroupLeft());
}


char* MapBlock(size_t size)
{
    // Mapped with room to spare, then trimmed to a block aligned on its own
    // size, which a huge page needs.
    const size_t span = 2 * size;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    auto* base = static_cast<char*>(m);
    const auto addr = reinterpret_cast<uintptr_t>(base);
    char* aligned = base + ((size - addr % size) % size);
    if (aligned > base)
        munmap(base, static_cast<size_t>(aligned - base));
    if (aligned + size < base + span)
        munmap(aligned + size, static_cast<size_t>(base + span - (aligned + size)));
    madvise(aligned, size, MADV_HUGEPAGE);
    // Faulted in now, in one call where the kernel can, else page by page.
#ifdef MADV_POPULATE_WRITE
    if (madvise(aligned, size, MADV_POPULATE_WRITE) == 0)
        return aligned;
#endif
    for (size_t at = 0; at < size; at += 4096)
        aligned[at] = 0;
    return aligned;
}

void UnmapBlock(char* block, size_t size) { munmap(block, size); }

} // namespace veltris
