#include "platform/memory.h"

#include <algorithm>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace veltris {

namespace {

std::function<uint64_t()>& probeForTests()
{
    static std::function<uint64_t()> probe;
    return probe;
}

#ifdef _WIN32

// What Windows can still give: the physical memory free or on standby (which
// the system takes back without writing it out), within what the commit
// limit leaves; less where the program runs in a job with a memory limit
// (the job's limit against this process's own usage, the part of the job's
// usage the program can see).
uint64_t systemAvailable()
{
    MEMORYSTATUSEX status {};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status))
        return UINT64_MAX;
    uint64_t left = std::min({status.ullAvailPhys, status.ullAvailPageFile, status.ullAvailVirtual});
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job {};
    PROCESS_MEMORY_COUNTERS_EX counters {};
    counters.cb = sizeof counters;
    if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr) &&
        ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof counters)) {
        const uint64_t used = counters.PrivateUsage;
        const DWORD flags = job.BasicLimitInformation.LimitFlags;
        if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
            left = std::min<uint64_t>(left, job.ProcessMemoryLimit - std::min<uint64_t>(job.ProcessMemoryLimit, used));
        if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY)
            left = std::min<uint64_t>(left, job.JobMemoryLimit - std::min<uint64_t>(job.JobMemoryLimit, used));
    }
    return left;
}

#else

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

uint64_t systemAvailable()
{
    uint64_t available = UINT64_MAX;
    valueOf("/proc/meminfo", "MemAvailable:", 1024, available); // given in kB
    return std::min(available, controlGroupLeft());
}

#endif

} // namespace

uint64_t AvailableMemory()
{
    if (probeForTests())
        return probeForTests()();
    return systemAvailable();
}

void SetAvailableMemoryProbe(std::function<uint64_t()> probe) { probeForTests() = std::move(probe); }

} // namespace veltris
