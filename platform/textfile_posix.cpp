#include "platform/textfile.h"

#include "platform/errors.h"
#include "platform/signals.h"
#include "platform/syserror.h"
#include "platform/textfile_common.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <optional>
#include <vector>

namespace veltris {

namespace {

using textfile::kChunk;

[[noreturn]] void raiseErrno(int e) { throw EInOutError(WinErrorFromErrno(e)); }

[[noreturn]] void raiseOpenError(int e, const std::string& path)
{
    if (e == ENOENT)
        throw EInOutError(WinErrorForMissing(path.c_str()));
    raiseErrno(e);
}

// Takes an open-file-description lock on the whole file, and the matching
// flock() lock (programs that lock with flock() alone are honoured as well);
// false on a conflict with either.
bool lockWhole(int fd, short type)
{
    while (flock(fd, (type == F_RDLCK ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return false;
        break; // a file system without flock(): the other lock still holds
    }
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EACCES)
            return false;
        raiseErrno(errno);
    }
    return true;
}

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raiseErrno(errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The named temporary file being written, if any, so that a signal that ends
// the program can remove it first (see InstallTemporaryFileCleanup).
char gTempPath[4096];
volatile sig_atomic_t gTempPathSet = 0;

void rememberTemp(const std::string& path)
{
    gTempPathSet = 0;
    if (path.size() < sizeof gTempPath) {
        std::memcpy(gTempPath, path.c_str(), path.size() + 1);
        // The name is complete before a signal handler may take it.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        gTempPathSet = 1;
    }
}

void forgetTemp() { gTempPathSet = 0; }

// The file being written in place, if any, and how much of the new content
// has gone out whole: a signal that ends the program cuts the file there, so
// that it holds the part written rather than the new start on the old end.
volatile sig_atomic_t gInPlaceFd = -1;
std::atomic<uint64_t> gInPlaceWritten{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "read by a signal handler");

// The ending signals' hook: the named temporary removed, the file written in
// place cut where its new content went out whole.
void removeTemporary()
{
    if (gTempPathSet)
        ::unlink(gTempPath);
    if (gInPlaceFd >= 0)
        if (::ftruncate(gInPlaceFd, static_cast<off_t>(gInPlaceWritten.load()))) {
        }
}

bool gNamedTemporaryOnly = false;

// Where a write to `path` must go: a symbolic link is followed to the file it
// names, so that the file behind the link is updated and the link kept.
std::string writeTarget(const std::string& path)
{
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n <= 0)
            return target;
        link.resize(static_cast<size_t>(n));
        if (link[0] != '/') {
            auto slash = target.find_last_of('/');
            link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
        target = link;
    }
    return target;
}

std::string tempNameFor(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    auto slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// How long a writer waits for another writer's lock, and how often it looks.
constexpr auto kLockWait = std::chrono::seconds(1);
constexpr auto kLockRetry = std::chrono::milliseconds(10);

// Opens the file at `path` for writing and takes the writer's locks, waiting
// up to kLockWait for another program to let go of it; -1 when there is no
// file yet. `st` describes the file opened.
int openAndLock(const std::string& path, struct stat& st)
{
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (::stat(path.c_str(), &st) != 0)
            return -1;
        // Only a regular file is replaced: never a folder, a FIFO or a device.
        if (!S_ISREG(st.st_mode))
            throw EInOutError(winerr::AccessDenied);
        // A file with no write permission for anybody counts as read-only, for
        // the administrator too; it is never replaced behind the user's back.
        if ((st.st_mode & 0222) == 0)
            throw EInOutError(winerr::AccessDenied);
        const bool late = std::chrono::steady_clock::now() >= deadline;
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT && !late)
                continue; // removed since the look: a new file, then
            raiseOpenError(errno, path);
        }
        bool moved = false;
        try {
            if (lockWhole(fd, F_WRLCK)) {
                // While this writer waited, the other may have put a new file
                // under the name: that one is the file to write then.
                struct stat named {};
                moved = ::fstat(fd, &st) != 0 || ::stat(path.c_str(), &named) != 0 ||
                        named.st_dev != st.st_dev || named.st_ino != st.st_ino;
                if (!moved) {
                    lockWhole(fd, F_RDLCK); // others may go on reading the old file
                    return fd;
                }
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        if (late)
            throw EInOutError(winerr::SharingViolation);
        if (!moved)
            std::this_thread::sleep_for(kLockRetry);
    }
}

// The names of a file's extended attributes; false when they cannot be read.
bool attributeNames(int fd, std::vector<std::string>& names)
{
    names.clear();
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP; // a file system without them
        std::string list(static_cast<size_t>(size), '\0');
        if (size > 0 && (size = ::flistxattr(fd, list.data(), list.size())) < 0) {
            if (errno == ERANGE)
                continue; // grew meanwhile
            return false;
        }
        for (size_t at = 0; at < static_cast<size_t>(size);) {
            std::string name(list.c_str() + at);
            at += name.size() + 1;
            if (!name.empty())
                names.push_back(std::move(name));
        }
        return true;
    }
}

// One extended attribute's value; false when the file has none of that name
// or it cannot be read.
bool attributeValue(int fd, const std::string& name, std::string& value)
{
    for (;;) {
        ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.assign(static_cast<size_t>(size), '\0');
        if (size > 0 && (size = ::fgetxattr(fd, name.c_str(), value.data(), value.size())) < 0) {
            if (errno == ERANGE)
                continue;
            return false;
        }
        value.resize(static_cast<size_t>(size));
        return true;
    }
}

// Gives the new file `to` the owner, group, extended attributes (the access
// list among them) and mode of the old file `from`. False where this user may
// not set one of them, so that the new file would give other people other
// rights than the old one did.
bool keepAccess(int from, int to, const struct stat& old)
{
    struct stat now {};
    if (::fstat(to, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(to, old.st_uid, old.st_gid) != 0)
        return false;
    std::vector<std::string> oldNames, newNames;
    if (!attributeNames(from, oldNames) || !attributeNames(to, newNames))
        return false;
    for (const auto& name : oldNames) {
        std::string want, have;
        if (!attributeValue(from, name, want))
            return false;
        if (attributeValue(to, name, have) && have == want)
            continue;
        if (::fsetxattr(to, name.c_str(), want.data(), want.size(), 0) != 0)
            return false;
    }
    // What the new file got from its folder (a default access list) and the
    // old one did not have goes.
    for (const auto& name : newNames)
        if (std::find(oldNames.begin(), oldNames.end(), name) == oldNames.end() &&
            ::fremovexattr(to, name.c_str()) != 0)
            return false;
    // The mode last: a new owner clears the set-id bits, an access list sets
    // the permission bits.
    if (::fchmod(to, old.st_mode & 07777) != 0 || ::fstat(to, &now) != 0)
        return false;
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

} // namespace

void InstallTemporaryFileCleanup()
{
    SetEndingHook(EndingHook::RemoveTemporary, EndingKind::Any, removeTemporary);
    InstallEndingSignalHandler();
}

void UseNamedTemporaryFilesOnly(bool on) { gNamedTemporaryOnly = on; }

// ---------------------------------------------------------------- reader

TextFileReader::TextFileReader(const std::string& path) : buffer_(kChunk)
{
    // Without blocking: a FIFO or a device in the file's place must not hang
    // the program in open().
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        raiseOpenError(errno, path);
    struct stat st {};
    // Only a regular file is a text file: a folder, a FIFO or an endless
    // device is refused as access denied.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EInOutError(winerr::AccessDenied);
    }
    // A file is read up to the size it had when it was opened, so that one
    // that grows meanwhile is not read for ever.
    size_ = left_ = static_cast<uint64_t>(st.st_size);
    try {
        if (!lockWhole(fd, F_RDLCK))
            throw EInOutError(winerr::SharingViolation);
    } catch (...) {
        ::close(fd);
        throw;
    }
    fd_ = fd;
}

TextFileReader::~TextFileReader() { Close(); }

void TextFileReader::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool TextFileReader::fill()
{
    if (pos_ < len_)
        return true;
    if (ended_ || fd_ < 0)
        return false;
    for (;;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), left_));
        ssize_t n = want == 0 ? 0 : ::read(fd_, buffer_.data(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raiseErrno(errno);
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        left_ -= static_cast<uint64_t>(n);
        if (n == 0)
            ended_ = true;
        return n > 0;
    }
}

// ---------------------------------------------------------------- writer

TextFileWriter::TextFileWriter(const std::string& name) : path_(writeTarget(name))
{
    const std::string& path = path_;
    struct stat st {};
    targetFd_ = openAndLock(path, st);
    // The new content goes to an unnamed file in the target's folder, which
    // gets a name only when complete: nothing is left behind if the program
    // ends part way. Where the file system has no unnamed files, a hidden
    // named one is used, and removed by the signals that end the program.
    auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    int fd = -1;
    // A named temporary is made and remembered before an ending can remove
    // it, or not at all.
    std::optional<EndingSignalsHeld> held(std::in_place);
    if (!gNamedTemporaryOnly)
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Any failure of the unnamed file (no support for it, a folder that is
    // gone) is tried again with a named one, whose failure tells the user why.
    if (fd < 0) {
        tempPath_ = tempNameFor(path);
        rememberTemp(tempPath_);
        fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            forgetTemp();
            tempPath_.clear();
        }
    }
    held.reset();
    if (fd < 0) {
        int e = errno;
        // A folder this user may not write, holding a file they may: the
        // file is written in place.
        if (targetFd_ >= 0 && (e == EACCES || e == EPERM)) {
            inPlace_ = true;
            return;
        }
        if (targetFd_ >= 0)
            ::close(targetFd_);
        targetFd_ = -1;
        raiseOpenError(e, path);
    }
    tempFd_ = fd;
    // A new file that cannot have the old one's owner, group, access list and
    // mode (the old one is another user's, in a shared or sticky folder) would
    // take the file from the people it was shared with: written in place.
    if (targetFd_ >= 0 && !keepAccess(targetFd_, tempFd_, st)) {
        dropTemporary();
        inPlace_ = true;
    }
}

TextFileWriter::~TextFileWriter() { discard(); }

void TextFileWriter::dropTemporary()
{
    if (tempFd_ >= 0) {
        ::close(tempFd_);
        if (!tempPath_.empty())
            ::unlink(tempPath_.c_str());
        forgetTemp();
    }
    tempFd_ = -1;
    tempPath_.clear();
}

void TextFileWriter::discard()
{
    dropTemporary();
    cutToWritten();
    if (targetFd_ >= 0)
        ::close(targetFd_);
    targetFd_ = -1;
}

// Where the bytes go. Written in place, the old content goes when the first
// new bytes do, so that a writer given up before that leaves it as it was;
// and only once the room for the new content is taken, so that a disk that
// cannot hold it leaves it whole. The new bytes overwrite the old from the
// start (emptying the file first would give its room back to the disk).
int TextFileWriter::out()
{
    if (!inPlace_)
        return tempFd_;
    if (!emptied_) {
        if (reserve_ > 0) {
            const int e = ::posix_fallocate(targetFd_, 0, static_cast<off_t>(reserve_));
            // A file system or file that cannot reserve is written as it is.
            if (e != 0 && e != EOPNOTSUPP && e != EINVAL && e != ENODEV && e != ESPIPE)
                raiseErrno(e);
        }
        if (::lseek(targetFd_, 0, SEEK_SET) < 0)
            raiseErrno(errno);
        emptied_ = true;
        gInPlaceWritten.store(0);
        gInPlaceFd = targetFd_;
    }
    return targetFd_;
}

void TextFileWriter::put(const char* data, size_t size) { writeAll(out(), data, size); }

void TextFileWriter::markWrittenInPlace() noexcept { gInPlaceWritten.store(written_); }

void TextFileWriter::cutToWritten() noexcept
{
    if (inPlace_ && emptied_ && targetFd_ >= 0) {
        if (::ftruncate(targetFd_, static_cast<off_t>(written_)) != 0) {
        }
        gInPlaceFd = -1;
    }
}

void TextFileWriter::Close()
{
    if (inPlace_) {
        if (targetFd_ < 0)
            return;
        flushBuffer();
        const int fd = out(); // emptied even when nothing was written
        {
            EndingSignalsHeld held;
            if (::ftruncate(fd, static_cast<off_t>(written_)) != 0)
                raiseErrno(errno);
            gInPlaceFd = -1;
        }
        if (fsync(fd) != 0)
            raiseErrno(errno);
        targetFd_ = -1;
        if (::close(fd) != 0)
            raiseErrno(errno);
        return;
    }
    if (tempFd_ < 0)
        return;
    flushBuffer();
    if (fsync(tempFd_) != 0)
        raiseErrno(errno);
    // Named, renamed and forgotten before an ending, or left for it to
    // remove: never renamed over the file after the ending removed it.
    EndingSignalsHeld held;
    if (tempPath_.empty()) {
        // The unnamed file gets a hidden name beside the target for the
        // moment of the rename.
        tempPath_ = tempNameFor(path_);
        rememberTemp(tempPath_);
        const std::string self = "/proc/self/fd/" + std::to_string(tempFd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempPath_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            int e = errno;
            tempPath_.clear();
            forgetTemp();
            raiseErrno(e);
        }
    }
    int fd = tempFd_;
    tempFd_ = -1;
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tempPath_.c_str());
        forgetTemp();
        raiseErrno(e);
    }
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        int e = errno;
        ::unlink(tempPath_.c_str());
        forgetTemp();
        raiseErrno(e);
    }
    forgetTemp();
    if (targetFd_ >= 0)
        ::close(targetFd_);
    targetFd_ = -1;
}

} // namespace veltris

namespace veltris {

bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    const bool hasA = ::stat(a.c_str(), &sa) == 0;
    const bool hasB = ::stat(b.c_str(), &sb) == 0;
    if (hasA || hasB)
        return hasA && hasB && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a == b;
}

} // namespace veltris
