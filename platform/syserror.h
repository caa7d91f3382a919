// System error numbers as the user sees them. Messages use Windows' numbering so
// that a report reads the same on every system ("File not found" is 2, a
// sharing violation 32); this is the one place an errno is translated. On
// Windows the number is the system's own (GetLastError()), shown as it is.
#pragma once

namespace veltris {

namespace winerr {
constexpr int InvalidFunction = 1;
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int InvalidHandle = 6;
constexpr int NotEnoughMemory = 8;
constexpr int GenFailure = 31;
constexpr int SharingViolation = 32;
constexpr int LockViolation = 33;
constexpr int FileExists = 80;
constexpr int InvalidParameter = 87;
constexpr int DiskFull = 112;
constexpr int Busy = 170;
constexpr int FilenameTooLong = 206;
constexpr int FileTooLarge = 223;
constexpr int PipeClosing = 232; // a write to a pipe whose reader has gone
constexpr int IoDevice = 1117;
constexpr int DeviceNotConnected = 1167;
constexpr int Timeout = 1460;
constexpr int CantResolveFilename = 1921;
} // namespace winerr

// The system error number for an errno value the standard library gives
// (a thread that could not be started: EAGAIN, no resources left).
int ErrorFromStdErrno(int errnoValue);

#ifdef _WIN32
// The calling thread's last system error (GetLastError()): the number shown.
// Windows tells a missing folder (3) from a missing file (2) by itself.
int LastSystemError();
#else
// Maps an errno value to the system error number shown to the user.
int WinErrorFromErrno(int errnoValue);

// For a failure to open `path` with ENOENT: 3 when the folder is missing,
// 2 when only the file is.
int WinErrorForMissing(const char* path);
#endif

} // namespace veltris
