// Helpers shared by the tests: scratch folders, whole-file reads and writes,
// the environment, and running a step in a child process (as another user,
// or holding a lock).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#ifdef _WIN32
#include <thread>
#endif

namespace testing_support {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The probes the tests and the benchmark measure with: CPU time used by the
// process so far (ms), and its resident memory (bytes).
double CpuMs();
uint64_t ResidentBytes();

// A time of the program's timers (splash, watchdog) as the tests run it:
// the tests run every timer faster (see qt_main.cpp).
int Scaled(int ms);

// Keeps the tests off this machine's own serial devices and the user's port
// map: an empty device root and a scratch configuration folder, for the life
// of the test program.
void IsolateFromThisMachine();

// A fresh folder that is the current folder while the object lives.
class WorkFolder : public TempDir {
public:
    WorkFolder();
    ~WorkFolder();

private:
    std::string previous_;
};

// The message of the error `step` raises, or "" when it raises none.
std::string ErrorText(const std::function<void()>& step);

std::string ReadAll(const std::string& path);
// A file of `size` NUL bytes that takes no disk (where the file system keeps
// sparse files).
void MakeSparseFile(const std::string& path, uint64_t size);
void WriteAll(const std::string& path, const std::string& bytes);

// Sets or removes a variable of this process's environment, as the program
// and the children it starts see it (setenv/unsetenv; on Windows the C
// runtime's copy and the system's both).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

#ifndef _WIN32
// Runs `step` in a forked child and returns its exit status (0..255).
int RunInChild(const std::function<int()>& step);
// Runs `step` in a child that has dropped to the unprivileged user "nobody".
int RunAsNobody(const std::function<int()>& step);
// Starts a child that runs `setUp`, then replaces `path` through a
// TextFileWriter a mebibyte at a time without end, and returns its pid once
// the first mebibyte is written: for a signal in the middle of a large write.
pid_t StartEndlessWrite(const std::string& path, const std::function<void()>& setUp);

// The scale simulator (`program`) started with `args` on a pseudo-terminal of
// its own, whose name it prints first; ended when the object goes.
class ScaleSimulator {
public:
    ScaleSimulator(const char* program, const std::vector<std::string>& args);
    ~ScaleSimulator();
    ScaleSimulator(const ScaleSimulator&) = delete;
    ScaleSimulator& operator=(const ScaleSimulator&) = delete;
    const std::string& Device() const { return device_; }

private:
    pid_t pid_ = -1;
    std::string device_;
};
#endif

// A child process holding a lock on a file until the object goes, or for
// `releaseAfterMs` milliseconds when that is given (as another program
// writing the file does): an open-file-description lock, or a flock() lock as
// some programs take alone. On Windows another handle of this process, which
// the system's sharing treats as another program's: opened for writing
// (sharing it for reading) or for reading (sharing it for reading); Kind
// makes no difference there.
class LockHolder {
public:
    enum class Kind { OpenFileDescription, Flock };
    LockHolder(const std::string& path, bool writeLock, Kind kind = Kind::OpenFileDescription,
               int releaseAfterMs = -1);
    ~LockHolder();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
    std::thread release_;
#else
    int pid_ = -1;
#endif
    bool timed_ = false;
};

} // namespace testing_support
