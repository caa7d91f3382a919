// What the recording of received bytes asks of the operating system: the
// state folder, its files, the writers' wake-ups and threads, the folder
// listing and the moves of recovery. The record room holds the recording's
// rules and says what is done when (record/recorder.cpp,
// record/recovery.cpp); journal_posix.cpp (Linux) and journal_win32.cpp
// (Windows) do it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace veltris {

// $XDG_STATE_HOME/veltris, or $HOME/.local/state/veltris; only absolute
// folders count. On Windows %LOCALAPPDATA%\Veltris (the variable when it
// names an absolute folder, else the user's local application data folder).
// "" when there is none.
std::string StateFolder();

namespace journal_os {

// An open file or a wake-up: a file descriptor, or on Windows a HANDLE.
using Handle = std::intptr_t;
constexpr Handle kNone = -1;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The user's text for a system error number (an errno, or on Windows the
// number GetLastError() gave).
std::string ErrorText(int err);

// This process's number, which tells apart the journals of one second.
unsigned long ProcessId();

// Makes `folder` and the folders on its way, private to the user as state
// folders are; 0 or the error.
int MakeFolders(const std::string& folder);

// Makes the journal as `fresh` (a name no recovery looks at), takes the lock
// that running programs hold on their journal, and only then renames it to
// `named`. kNone with `err` set when it cannot.
Handle CreateJournal(const std::string& fresh, const std::string& named, int& err);
// Opens the log to append to, made when missing. kNone with `err` set.
// On Linux a log that is not a plain file (a pipe, a FIFO, a terminal) is
// written without blocking, so that a reader that stops reading never holds
// its writer for good (see WriteUnlessCancelled).
Handle OpenLog(const std::string& path, int& err);

// Opens the weighings file to append records to, made when missing, as
// OpenLog does; also for reading its last byte and cutting back a write that
// stopped in the middle of a record. Shared with other programs that append
// to it under LockRecords.
Handle OpenRecords(const std::string& path, int& err);
// A plain file on a disk (not a pipe, a FIFO, a terminal or a device).
bool IsPlainFile(Handle file);
// Whether the file open as `file` is still the one the name `path` leads to
// (the same device and inode; on Windows the same volume and file ID).
enum class AtPath { Same, Other, Missing };
AtPath FileAtPath(Handle file, const std::string& path);
// Windows refuses to rename over a file that is open, whatever the handle
// shares: there a file that follows its name is let go whenever it is idle
// (written and flushed), and opened again for the next write, so that a
// program that saves by renaming a copy over it can.
#ifdef _WIN32
constexpr bool kLetGoWhenIdle = true;
#else
constexpr bool kLetGoWhenIdle = false;
#endif
// What tells the file open as `file` from another (device and inode; on
// Windows volume and file ID); "" when it cannot be known.
std::string IdentityOf(Handle file);
// Held around each append of records to a plain file: another program
// appending to the same file waits (flock(); on Windows LockFileEx(), and
// the next write goes at the end). 0 or the error.
int LockRecords(Handle file);
void UnlockRecords(Handle file);
// The file's size now, and the byte at `at`. 0 or the error.
int SizeOf(Handle file, uint64_t& size);
int ByteAt(Handle file, uint64_t at, char& byte);
// Cuts the file back to `size` bytes.
int CutTo(Handle file, uint64_t size);

int WriteAll(Handle file, const char* data, size_t size);
// What WriteUnlessCancelled answers when `cancel` was woken first.
constexpr int kCancelled = -1;
// As WriteAll, but a file that takes no more for now (a pipe or a terminal
// whose reader has stopped reading) is waited for only until `cancel` is
// woken: then kCancelled, with part of the bytes perhaps written. On Windows
// the log is opened for plain blocking writes, and this is WriteAll.
// `written` (when given) is how many bytes were written, error or not.
int WriteUnlessCancelled(Handle file, const char* data, size_t size, Handle cancel, size_t* written = nullptr);
// Puts what was written on the disk; a file that cannot take it (a pipe, a
// terminal) is no failure. 0 or the error.
int SyncData(Handle file);
// Empties the journal; what comes next is written from its start.
int Empty(Handle file);
void Close(Handle file);
// Removes the file open as `file` (named `path`) and closes it.
void RemoveAndClose(Handle file, const std::string& path);

// The writer's wake-up, and the writer's answer to an ending signal.
Handle MakeWake();
void Wake(Handle wake);
// The writer waits to be woken, up to `timeoutMs` (-1: for as long as it
// takes), and takes the wake-up.
void WaitForWake(Handle wake, int timeoutMs);
// Waits up to `timeoutMs` for the writer's answer. Async-signal-safe.
void WaitForAnswer(Handle answer, int timeoutMs);
// Async-signal-safe.
void Pause(int ms);
// Starts a writer's thread named `name`, which never takes an ending signal,
// and on Linux never a SIGPIPE: a write to a pipe whose reader has gone fails
// with EPIPE instead of ending the program.
std::thread StartWriter(const char* name, std::function<void()> run);

// ---- recovery

// The names in `folder` (none when it cannot be read).
std::vector<std::string> NamesIn(const std::string& folder);

struct Claim {
    enum class State {
        Gone,       // no longer there (moved by another program that started meanwhile), or not a plain file
        Held,       // a running program's
        Unreadable, // `err` says why
        Claimed,    // open as `file`, and held for as long as it is
    } state = State::Gone;
    Handle file = kNone;
    uint64_t size = 0;
    std::time_t modified = 0;
    int err = 0;
};
// Opens the journal at `path` for recovery and holds it, unless a running
// program does.
Claim ClaimJournal(const std::string& path);

enum class Moved { Done, Exists, Failed };
// Gives the journal open as `file` the name `to`, never over an existing
// file, with the mode of a file the user makes. Exists or Failed set `err`.
// `file` stays open.
Moved MoveNoReplace(Handle file, const std::string& from, const std::string& to, int& err);

// The size and the time last written of the file at `path`; false when there
// is none.
bool SizeAndTime(const std::string& path, uint64_t& size, std::time_t& modified);
void Remove(const std::string& path);

} // namespace journal_os

} // namespace veltris
