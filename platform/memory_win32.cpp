// The memory Windows can still give the program, and the blocks the
// transcript keeps its bytes in.
#include "platform/memory.h"
#include "platform/memory_os.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <new>

namespace veltris {

// What Windows can still give: the physical memory free or on standby (which
// the system takes back without writing it out), within what the commit
// limit leaves; less where the program runs in a job with a memory limit
// (the job's limit against this process's own usage, the part of the job's
// usage the program can see).
uint64_t SystemAvailableMemory()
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


char* MapBlock(size_t size)
{
    // Committed whole, so that memory that is not there fails here, as a
    // refused allocation, and not at some later byte; faulted in page by
    // page. (Large pages need a privilege a user does not have.)
    auto* block = static_cast<char*>(::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!block)
        throw std::bad_alloc();
    for (size_t at = 0; at < size; at += 4096)
        block[at] = 0;
    return block;
}

void UnmapBlock(char* block, size_t) { ::VirtualFree(block, 0, MEM_RELEASE); }

} // namespace veltris
