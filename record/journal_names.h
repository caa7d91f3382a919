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

// A time as the journals' names give it, local time (record/recording_posix.cpp,
// record/recording_win32.cpp: the local time is the system's).
std::string StampOf(std::time_t t);

} // namespace veltris::journal_names
