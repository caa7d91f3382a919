// How journals are named, which the recorder gives them and recovery reads:
// <stamp>-<process>-<n>.journal in the state folder, the stamp the local
// time the program started (YYYYMMDD-HHMMSS).
#pragma once

#include <ctime>
#include <string>

namespace veltris::journal_names {

constexpr const char* kSuffix = ".journal";
// A journal being made: not yet locked, so never taken for an orphan.
constexpr const char* kNewSuffix = ".journal-new";

// A time as the journals' names give it, local time.
inline std::string StampOf(std::time_t t)
{
    std::tm tm {};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

} // namespace veltris::journal_names
