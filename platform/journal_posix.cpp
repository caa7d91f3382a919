// The journal's system side on Linux: descriptors, an eventfd to wake the
// writer, flock() for the journal a running program holds, fdatasync(), the
// writers' threads.
#include "platform/journal_os.h"

#include "platform/errors.h"
#include "platform/signals.h"
#include "platform/syserror.h"
#include "platform/xdg.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltris {

std::string StateFolder()
{
    // An empty answer is passed on as it is, since adding the suffix would turn "no folder" into
    // "/veltris" at the root.
    const std::string folder = XdgFolder("XDG_STATE_HOME", ".local/state");
    return folder.empty() ? folder : folder + "/veltris";
}

namespace journal_os {

namespace {

// The mode a file the user makes gets: 0666 less the umask (read without
// changing it, so no other thread sees a umask of the moment).
mode_t newFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value is octal text after a tab, which strtoul skips: "Umask:\t0022" gives 0666 & ~022 =
    // 0644.
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    // Reached when /proc cannot be read or has no such line; this is the mode that a umask of 022
    // would give.
    return 0644;
}

int fdOf(Handle h) { return static_cast<int>(h); }

} // namespace

std::string ErrorText(int err) { return EInOutError(WinErrorFromErrno(err)).Message(); }

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

int MakeFolders(const std::string& folder)
{
    // Each prefix that ends before a '/' or at the end is made in turn: "/a/b" makes "/a", then
    // "/a/b". Starting at 1 keeps a leading '/' from asking for a folder with an empty name.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    // EEXIST above is also what mkdir says of a plain file with that name, so the end result is
    // checked to be a folder.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

Handle CreateJournal(const std::string& fresh, const std::string& named, int& err)
{
    // O_APPEND matters after Empty(): the next write goes to the new end, offset 0, instead of
    // leaving a hole up to the old position.
    int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = errno;
        return kNone;
    }
    // The lock comes before the rename, so the final name never shows an unlocked journal that
    // recovery could claim. It belongs to the open descriptor and so survives the rename.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.c_str(), named.c_str()) != 0) {
        // Taken before the clean-up calls, which may change errno.
        err = errno;
        ::unlink(fresh.c_str());
        ::close(fd);
        return kNone;
    }
    return fd;
}

Handle OpenLog(const std::string& path, int& err)
{
    // Without blocking: a FIFO with no reader must not hang the start.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    // A FIFO that nobody reads ends up here with ENXIO.
    if (fd < 0) {
        err = errno;
        return kNone;
    }
    struct stat st {};
    // Only a plain file goes back to blocking. Anything else keeps O_NONBLOCK, which makes a full
    // pipe answer EAGAIN, and WriteUnlessCancelled relies on that.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Handle OpenRecords(const std::string& path, int& err)
{
    // Opened as the log first: a FIFO must not be opened for reading too (it
    // would then never lose its reader).
    const Handle fd = OpenLog(path, err);
    if (fd == kNone || !IsPlainFile(fd))
        return fd;
    // A plain file is opened again to be read as well, when the user may.
    const int both = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
    struct stat a {}, b {};
    // The name may lead to another file by the second open, so the new descriptor is used only if
    // device and inode both match. Otherwise the first one is kept; it can only write, and ByteAt
    // on it fails with EBADF.
    if (both < 0 || ::fstat(fdOf(fd), &a) != 0 || ::fstat(both, &b) != 0 || a.st_ino != b.st_ino ||
        a.st_dev != b.st_dev) {
        if (both >= 0)
            ::close(both);
        return fd;
    }
    ::close(fdOf(fd));
    return both;
}

bool IsPlainFile(Handle file)
{
    struct stat st {};
    return ::fstat(fdOf(file), &st) == 0 && S_ISREG(st.st_mode);
}

AtPath FileAtPath(Handle file, const std::string& path)
{
    struct stat open {}, named {};
    if (::fstat(fdOf(file), &open) != 0)
        return AtPath::Same;
    // Only a definite ENOENT counts as Missing. Other errors, such as a folder that may not be
    // searched, answer Same, so a passing failure does not look like a replaced file.
    if (::stat(path.c_str(), &named) != 0)
        return errno == ENOENT ? AtPath::Missing : AtPath::Same;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? AtPath::Same : AtPath::Other;
}

std::string IdentityOf(Handle file)
{
    struct stat st {};
    if (::fstat(fdOf(file), &st) != 0)
        return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

int LockRecords(Handle file)
{
    // Waits without a time limit for the other holder; a signal only restarts the wait.
    while (::flock(fdOf(file), LOCK_EX) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

void UnlockRecords(Handle file) { ::flock(fdOf(file), LOCK_UN); }

int SizeOf(Handle file, uint64_t& size)
{
    struct stat st {};
    if (::fstat(fdOf(file), &st) != 0)
        return errno;
    size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int ByteAt(Handle file, uint64_t at, char& byte)
{
    for (;;) {
        const ssize_t n = ::pread(fdOf(file), &byte, 1, static_cast<off_t>(at));
        if (n == 1)
            return 0;
        // Nothing to read at or past the end, and errno is not set for that: in a file of 10
        // bytes, 9 is the last valid position and 10 gives EIO.
        if (n == 0)
            return EIO;
        if (errno != EINTR)
            return errno;
    }
}

int CutTo(Handle file, uint64_t size) { return ::ftruncate(fdOf(file), static_cast<off_t>(size)) == 0 ? 0 : errno; }

int WriteAll(Handle file, const char* data, size_t size)
{
    while (size > 0) {
        // A write may take only part: of 10 bytes it may take 4, and the next round offers the
        // other 6. After an error, the bytes already taken stay in the file.
        const ssize_t n = ::write(fdOf(file), data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int WriteUnlessCancelled(Handle file, const char* data, size_t size, Handle cancel, size_t* written)
{
    size_t done = 0;
    if (!written)
        written = &done;
    *written = 0;
    while (size > 0) {
        const ssize_t n = ::write(fdOf(file), data, size);
        if (n >= 0) {
            data += n;
            size -= static_cast<size_t>(n);
            *written += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        // `cancel` is looked at only once the file has refused bytes, so a file that keeps
        // accepting them is written to the end even if `cancel` was woken.
        if (errno != EAGAIN)
            return errno;
        pollfd p[2] = {{fdOf(file), POLLOUT, 0}, {fdOf(cancel), POLLIN, 0}};
        while (::poll(p, 2, -1) < 0 && errno == EINTR) {
        }
        // The wake-up is not read, so it stays set for later waits. When only the file reported
        // something, the write is tried again; if the reader has gone, that write returns the
        // error.
        if (p[1].revents & POLLIN)
            return kCancelled;
    }
    return 0;
}

int SyncData(Handle file)
{
    // EINVAL and EROFS are what fdatasync gives for files that cannot be synced, such as pipes.
    if (::fdatasync(fdOf(file)) == 0 || errno == EINVAL || errno == EROFS)
        return 0;
    return errno;
}

int Empty(Handle file) { return ::ftruncate(fdOf(file), 0) == 0 ? 0 : errno; }

void Close(Handle file) { ::close(fdOf(file)); }

void RemoveAndClose(Handle file, const std::string& path)
{
    ::unlink(path.c_str());
    ::close(fdOf(file));
}

Handle MakeWake()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? kNone : fd;
}

void Wake(Handle wake)
{
    // An eventfd takes exactly 8 bytes and adds them to its counter. Three wake-ups before a wait
    // make 3, which one read takes back to 0, so wake-ups merge and the writer must look for all
    // waiting work each time.
    const uint64_t one = 1;
    while (::write(fdOf(wake), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WaitForWake(Handle wake, int timeoutMs)
{
    pollfd p{fdOf(wake), POLLIN, 0};
    // A signal or the timeout also ends the wait, without a wake-up taken, so a return does not
    // prove that anyone called Wake.
    if (::poll(&p, 1, timeoutMs) > 0) {
        uint64_t count;
        while (::read(fdOf(wake), &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
}

void WaitForAnswer(Handle answer, int timeoutMs)
{
    pollfd p{fdOf(answer), POLLIN, 0};
    // The answer is left unread, so a later wait returns at once. After a signal the wait starts
    // over with the full timeout.
    while (::poll(&p, 1, timeoutMs) < 0 && errno == EINTR) {
    }
}

void Pause(int ms) { ::poll(nullptr, 0, ms); }

std::thread StartWriter(const char* name, std::function<void()> run)
{
    // The writer never takes a signal that asks the program to end
    // (platform/signals.h): the ending's hook waits for it, and it never
    // waits for the ending. A SIGPIPE held
    // back stays pending on the writer's thread, and goes with it.
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, sig);
    sigaddset(&set, SIGPIPE);
    // Blocked here, before the thread exists, because a new thread inherits its creator's mask;
    // blocking inside it would leave a moment when it could take a signal. The caller's own mask
    // is put back afterwards.
    pthread_sigmask(SIG_BLOCK, &set, &old);
    // Only the pointer `name` is captured, so the text must outlive this call, as a literal does.
    // Linux refuses thread names longer than 15 characters.
    std::thread writer([name, run = std::move(run)] {
        pthread_setname_np(pthread_self(), name);
        WritesForTheEnding();
        run();
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return writer;
}

// ------------------------------------------------------------ recovery

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        // Entries come unsorted and without the folder's path, and include "." and "..".
        while (dirent* e = ::readdir(dir))
            names.push_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

Claim ClaimJournal(const std::string& path)
{
    Claim claim;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // ENOENT keeps the default state, Gone. A symbolic link fails with ELOOP because of
        // O_NOFOLLOW and is reported as Unreadable.
        if (errno != ENOENT) {
            claim.state = Claim::State::Unreadable;
            claim.err = errno;
        }
        return claim;
    }
    // The lock CreateJournal took conflicts with this one even within the same process, so a
    // program's own journal shows as Held too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        claim.state = Claim::State::Held;
        return claim;
    }
    // Still the file of that name (another program starting at the same
    // moment may have moved it meanwhile), and a plain file.
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev || !S_ISREG(held.st_mode)) {
        ::close(fd);
        return claim;
    }
    claim.state = Claim::State::Claimed;
    claim.file = fd;
    claim.size = static_cast<uint64_t>(held.st_size);
    claim.modified = held.st_mtime;
    return claim;
}

Moved MoveNoReplace(Handle file, const std::string& from, const std::string& to, int& err)
{
    // link() fails when `to` exists, where rename() would silently replace it. The journal was
    // made with 0600, hence the chmod.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::chmod(to.c_str(), newFileMode());
        ::unlink(from.c_str());
        return Moved::Done;
    }
    if (errno == EEXIST) {
        err = EEXIST;
        return Moved::Exists;
    }
    // Only these errors mean that a hard link is impossible here but a copy may work; others, such
    // as a full disk, end the move with `from` untouched.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP) {
        err = errno;
        return Moved::Failed;
    }
    // Another file system, or one without hard links: copied, flushed, and
    // only then the journal removed.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode());
    if (out < 0) {
        err = errno;
        return errno == EEXIST ? Moved::Exists : Moved::Failed;
    }
    std::vector<char> buf(1 << 16);
    err = 0;
    off_t at = 0;
    for (;;) {
        // Reading by explicit offset starts at 0 wherever the descriptor stands, and leaves its
        // position alone.
        const ssize_t n = ::pread(fdOf(file), buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        at += n;
        if ((err = WriteAll(out, buf.data(), static_cast<size_t>(n))) != 0)
            break;
    }
    // Flushed before `from` is removed, or a crash in between could lose both copies.
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    ::close(out);
    // A partial copy is removed, so that `to` never passes for a whole recording and a later try
    // does not meet Exists; `from` is still there.
    if (err != 0) {
        ::unlink(to.c_str());
        return Moved::Failed;
    }
    ::unlink(from.c_str());
    return Moved::Done;
}

bool SizeAndTime(const std::string& path, uint64_t& size, std::time_t& modified)
{
    struct stat st {};
    // Any failure of stat answers false, and leaves `size` and `modified` as they were.
    if (::stat(path.c_str(), &st) != 0)
        return false;
    size = static_cast<uint64_t>(st.st_size);
    modified = st.st_mtime;
    return true;
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

} // namespace journal_os

} // namespace veltris
