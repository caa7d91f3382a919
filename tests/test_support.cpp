/*
 * Carries out the tests' scratch folders, file and environment helpers, process probes and lock
 * holders twice, once on Win32 calls and once on POSIX calls, with the error-text and timer-scale
 * helpers shared by both. Objects do their work in the constructor and undo it in the destructor,
 * so scope decides how long a folder, a lock or a simulator lasts. The POSIX side forks for locks,
 * endless writes and the simulator; in each case the parent blocks on a pipe until the child
 * reports, so the caller goes on only when the child has reached the wanted state or has failed.
 */
#include "test_support.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/textfile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#ifdef _WIN32
#include "platform/win32_text.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <windows.h>
#include <psapi.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#endif

namespace testing_support {

// Only veltris::Exception is turned into text; an exception of another type passes through to the
// caller. An error whose message is empty looks the same as no error.
std::string ErrorText(const std::function<void()>& step)
{
    try {
        step();
    } catch (const veltris::Exception& e) {
        return e.Message();
    }
    return "";
}

} // namespace testing_support

#include "platform/timer.h"

namespace testing_support {
// The cast drops the fraction: at a time scale of 0.25, 4001 ms becomes 1000.
int Scaled(int ms) { return static_cast<int>(ms * veltris::TTimer::TimeScale()); }
} // namespace testing_support

#ifdef _WIN32

namespace testing_support {

using veltris::Narrow;
using veltris::Widen;

TempDir::TempDir()
{
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    // A result above MAX_PATH is the size the call would have needed, not a length written, so
    // base holds no usable path then.
    if (n == 0 || n > MAX_PATH)
        throw std::runtime_error("GetTempPathW failed");
    static std::atomic<unsigned> counter {0};
    // CreateDirectoryW fails on a name that exists, so success proves the folder is new. The
    // counter rises on each try, which gives the next round a different name; an error other than
    // a name clash ends the loop.
    for (;;) {
        const std::wstring path = std::wstring(base, n) + L"veltris-test-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            // Spelled as the program's own paths are (Qt's forward slashes,
            // which the system takes as well), so that names compare.
            path_ = Narrow(path);
            std::replace(path_.begin(), path_.end(), '\\', '/');
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create a folder in " + Narrow(base));
    }
}

TempDir::~TempDir()
{
    // Read-only files (a test's) are not removed until they are writable.
    namespace fs = std::filesystem;
    // The error_code forms keep these file system calls from throwing out of a destructor. If the
    // walk stops early, remove_all is still tried.
    std::error_code ec;
    const fs::path root(Widen(path_));
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root, ec);
}

WorkFolder::WorkFolder()
{
    // Asked with no buffer, the call returns the length with its terminating NUL; the second call
    // returns it without. For C:\t that is 5, then 4, and the resize cuts the NUL off.
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring cwd(n, L'\0');
    cwd.resize(GetCurrentDirectoryW(n, cwd.data()));
    previous_ = Narrow(cwd);
    if (!SetCurrentDirectoryW(Widen(Path()).c_str()))
        throw std::runtime_error("cannot enter " + Path());
}

// Runs before the TempDir base's destructor, so the folder is no longer current when it is
// removed; Windows does not remove a process's current folder.
WorkFolder::~WorkFolder() { SetCurrentDirectoryW(Widen(previous_).c_str()); }

// Binary mode keeps CR LF pairs as they are in the file. A file that cannot be opened reads as "",
// the same as an empty one.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(Widen(path).c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(Widen(path).c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MakeSparseFile(const std::string& path, uint64_t size)
{
    // The C++ library's resize_file cannot pass 2 GiB here: the system's own
    // call, which leaves the file sparse where the file system can.
    const HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + path);
    DWORD ignored = 0;
    // The result is ignored on purpose: where sparse files are not supported, the file still gets
    // its length. The mark has to come before the end is moved.
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    if (!ok)
        throw std::runtime_error("cannot make " + path + " " + std::to_string(size) + " bytes long");
}

void SetEnv(const std::string& name, const std::string& value)
{
    SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
    _wputenv((Widen(name) + L"=" + Widen(value)).c_str());
}

void UnsetEnv(const std::string& name)
{
    SetEnvironmentVariableW(Widen(name).c_str(), nullptr);
    // A name with nothing after the equals sign is how _wputenv removes a variable.
    _wputenv((Widen(name) + L"=").c_str());
}

LockHolder::LockHolder(const std::string& path, bool writeLock, Kind, int releaseAfterMs)
    : timed_(releaseAfterMs >= 0)
{
    // Sharing only reading makes another open for writing fail while this handle lives. The file
    // must exist already.
    HANDLE h = CreateFileW(Widen(path).c_str(), writeLock ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("lock holder could not open " + path);
    handle_ = h;
    if (timed_)
        release_ = std::thread([h, releaseAfterMs] {
            Sleep(static_cast<DWORD>(releaseAfterMs));
            CloseHandle(h);
        });
}

LockHolder::~LockHolder()
{
    // A joinable thread means a timed lock: the destructor waits out the remaining time and leaves
    // the handle alone, so it is closed once.
    if (release_.joinable())
        release_.join();
    else if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
}

void IsolateFromThisMachine()
{
    // Static, so the folder outlasts the call and is removed at program exit; a second call uses
    // the same one.
    static TempDir machine;
    const std::string root = machine.File("root"), config = machine.File("config");
    CreateDirectoryW(Widen(root).c_str(), nullptr);
    CreateDirectoryW(Widen(config).c_str(), nullptr);
    SetEnv("VELTRIS_DEVICE_ROOT", root);
    SetEnv("XDG_CONFIG_HOME", config);
    // The port map lives in the application data folder.
    SetEnv("APPDATA", config);
}

double CpuMs()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    // Joins the two 32-bit halves of a FILETIME. A high half of 1 and a low half of 0 make
    // 4294967296 ticks, about 429497 ms.
    auto ticks = [](const FILETIME& t) { return (uint64_t {t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0; // 100 ns ticks
}

uint64_t ResidentBytes()
{
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.WorkingSetSize;
}

} // namespace testing_support

#else
namespace testing_support {

TempDir::TempDir()
{
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char tmpl[] = "/tmp/veltris-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // mkdtemp gives access to the owner alone; this lets a step under RunAsNobody work in the
    // folder too.
    chmod(path_.c_str(), 0777);
}

TempDir::~TempDir()
{
    // The owner's rights come back first, since rm cannot empty a folder that a test has made
    // unreadable or unwritable.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

WorkFolder::WorkFolder()
{
    char* cwd = getcwd(nullptr, 0);
    previous_ = cwd ? cwd : "/";
    free(cwd);
    if (chdir(Path().c_str()) != 0)
        throw std::runtime_error("cannot enter " + Path());
}

WorkFolder::~WorkFolder()
{
    if (chdir(previous_.c_str()) != 0) {
    }
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MakeSparseFile(const std::string& path, uint64_t size)
{
    // truncate does not create a file, so an empty one is made first; lengthening it from zero
    // leaves a hole that reads as NUL bytes.
    WriteAll(path, "");
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot make " + path + " " + std::to_string(size) + " bytes long");
}

void SetEnv(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnv(const std::string& name) { unsetenv(name.c_str()); }

// Besides the step's own result, 98 means it threw and 97 that the child did not exit normally,
// for example after a signal. Only the low 8 bits survive, so a step returning 256 reads as 0.
int RunInChild(const std::function<int()>& step)
{
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = step();
        } catch (...) {
            rc = 98;
        }
        // _exit skips static destructors and exit handlers, so the child does not remove folders
        // the parent still uses, such as the one IsolateFromThisMachine keeps.
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 97;
}

int RunAsNobody(const std::function<int()>& step)
{
    return RunInChild([&] {
        // The group goes first, because after setuid the process may no longer change it. When the
        // tests do not run as root, the step runs as the current user; 96 reports a failed drop.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 96;
        return step();
    });
}

// The caller has to end and reap the returned child, which otherwise writes until an error stops
// it.
pid_t StartEndlessWrite(const std::string& path, const std::function<void()>& setUp)
{
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        try {
            setUp();
            veltris::TextFileWriter w(path);
            const std::string mib(1 << 20, 'x');
            w.Write(mib);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1)
                _exit(3);
            for (;;)
                w.Write(mib);
        } catch (...) {
            _exit(4); // never back into the test runner in the child
        }
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 instead of blocking for good.
    close(ready[1]);
    char c = 0;
    const bool started = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!started)
        throw std::runtime_error("the writing child did not start");
    return child;
}

ScaleSimulator::ScaleSimulator(const char* program, const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Returns only on failure. The child then exits without printing, the parent reads end of
        // file, and Device() stays empty.
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    if (f && std::fgets(line, sizeof line, f)) {
        device_ = line;
        // Strips the line end; for a line of nothing else, npos + 1 wraps to 0 and the whole
        // string is erased.
        device_.erase(device_.find_last_not_of("\r\n") + 1);
    }
    if (f)
        fclose(f);
}

ScaleSimulator::~ScaleSimulator()
{
    // Skips a failed fork, whose pid of -1 would make kill signal every process it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

LockHolder::LockHolder(const std::string& path, bool writeLock, Kind kind, int releaseAfterMs)
    : timed_(releaseAfterMs >= 0)
{
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        int fd = open(path.c_str(), writeLock ? O_RDWR : O_RDONLY);
        // Zeroed start and length cover the whole file, however far it grows, and F_OFD_SETLK
        // requires l_pid to be 0.
        struct flock fl {};
        fl.l_type = writeLock ? F_WRLCK : F_RDLCK;
        fl.l_whence = SEEK_SET;
        char ok = 0;
        if (kind == Kind::Flock)
            ok = (fd >= 0 && flock(fd, (writeLock ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) ? 1 : 0;
        else
            ok = (fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0) ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) {
        }
        if (releaseAfterMs >= 0)
            usleep(static_cast<useconds_t>(releaseAfterMs) * 1000);
        else
            pause();
        _exit(0);
    }
    close(ready[1]);
    // Waiting for this byte means the lock is already held when the constructor returns; 0 says
    // the open or the lock was refused.
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1 || !ok)
        throw std::runtime_error("lock holder could not lock " + path);
    close(ready[0]);
}

LockHolder::~LockHolder()
{
    if (pid_ > 0) {
        // An untimed child sleeps in pause until killed; a timed one ends by itself, so the
        // destructor may wait for the rest of its time.
        if (!timed_)
            kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace testing_support

namespace testing_support {

void IsolateFromThisMachine()
{
    static TempDir machine;
    const std::string root = machine.File("root"), config = machine.File("config");
    mkdir(root.c_str(), 0755);
    mkdir(config.c_str(), 0755);
    setenv("VELTRIS_DEVICE_ROOT", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

} // namespace testing_support

namespace testing_support {

double CpuMs()
{
    rusage r {};
    getrusage(RUSAGE_SELF, &r);
    // User and system time together: 1 s and 500000 µs give 1500 ms.
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    // The second field counts resident pages: 512 pages of 4096 bytes are 2097152 bytes. If the
    // file cannot be read, the result is 0.
    statm >> pages >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace testing_support

#endif
