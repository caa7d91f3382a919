#include "platform/textfile.h"

#include "platform/errors.h"
#include "platform/syserror.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltris {

namespace {

constexpr char kEof = 26;
constexpr size_t kChunk = 64 * 1024;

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
        gTempPathSet = 1;
    }
}

void forgetTemp() { gTempPathSet = 0; }

void onEndingSignal(int sig)
{
    if (gTempPathSet)
        ::unlink(gTempPath);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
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

} // namespace

void InstallTemporaryFileCleanup()
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::signal(sig, onEndingSignal);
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

bool TextFileReader::AtEnd()
{
    if (!fill())
        return true;
    if (buffer_[pos_] == kEof) {
        ended_ = true;
        len_ = pos_;
        return true;
    }
    return false;
}

std::string TextFileReader::ReadLine()
{
    std::string line;
    while (!ReadLinePiece(line, SIZE_MAX)) {
    }
    return line;
}

bool TextFileReader::ReadLinePiece(std::string& out, size_t max)
{
    size_t taken = 0;
    while (!AtEnd()) {
        const char* start = buffer_.data() + pos_;
        size_t avail = std::min(len_ - pos_, max - taken);
        size_t i = 0;
        while (i < avail && start[i] != '\r' && start[i] != kEof)
            ++i;
        out.append(start, i);
        pos_ += i;
        taken += i;
        if (pos_ == len_)
            continue; // chunk used up, the line goes on in the next one
        if (start[i] == kEof)
            return true; // AtEnd() marks the end on the next look
        if (start[i] != '\r')
            return false; // `max` reached
        ++pos_; // the CR
        if (!AtEnd() && buffer_[pos_] == '\n')
            ++pos_;
        return true;
    }
    return true;
}

// ---------------------------------------------------------------- writer

TextFileWriter::TextFileWriter(const std::string& name) : path_(writeTarget(name))
{
    const std::string& path = path_;
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        // Only a regular file is replaced: never a folder, a FIFO or a device.
        if (!S_ISREG(st.st_mode))
            throw EInOutError(winerr::AccessDenied);
        // A file with no write permission for anybody counts as read-only, for
        // the administrator too; it is never replaced behind the user's back.
        if ((st.st_mode & 0222) == 0)
            throw EInOutError(winerr::AccessDenied);
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            raiseOpenError(errno, path);
        try {
            if (!lockWhole(fd, F_WRLCK))
                throw EInOutError(winerr::SharingViolation);
            lockWhole(fd, F_RDLCK); // others may go on reading the old file
        } catch (...) {
            ::close(fd);
            throw;
        }
        targetFd_ = fd;
    }
    // The new content goes to an unnamed file in the target's folder, which
    // gets a name only when complete: nothing is left behind if the program
    // ends part way. Where the file system has no unnamed files, a hidden
    // named one is used, and removed by the signals that end the program.
    auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    int fd = -1;
    if (!gNamedTemporaryOnly)
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Any failure of the unnamed file (no support for it, a folder that is
    // gone) is tried again with a named one, whose failure tells the user why.
    if (fd < 0) {
        tempPath_ = tempNameFor(path);
        rememberTemp(tempPath_);
        fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0)
            forgetTemp();
    }
    if (fd < 0) {
        int e = errno;
        if (targetFd_ >= 0)
            ::close(targetFd_);
        targetFd_ = -1;
        raiseOpenError(e, path);
    }
    tempFd_ = fd;
    if (exists) {
        // The new file keeps the old one's permissions and, where allowed, owner.
        if (fchmod(tempFd_, st.st_mode & 07777) != 0) {}
        if (geteuid() == 0 && fchown(tempFd_, st.st_uid, st.st_gid) != 0) {}
    }
}

TextFileWriter::~TextFileWriter() { discard(); }

void TextFileWriter::discard()
{
    if (tempFd_ >= 0) {
        ::close(tempFd_);
        if (!tempPath_.empty())
            ::unlink(tempPath_.c_str());
        forgetTemp();
    }
    if (targetFd_ >= 0)
        ::close(targetFd_);
    tempFd_ = -1;
    targetFd_ = -1;
}

void TextFileWriter::flushBuffer()
{
    if (!buffer_.empty())
        writeAll(tempFd_, buffer_.data(), buffer_.size());
    buffer_.clear();
}

void TextFileWriter::Write(std::string_view bytes)
{
    if (bytes.size() >= kChunk) {
        flushBuffer();
        writeAll(tempFd_, bytes.data(), bytes.size());
        return;
    }
    buffer_.append(bytes);
    if (buffer_.size() >= kChunk)
        flushBuffer();
}

void TextFileWriter::WriteLine(std::string_view line)
{
    Write(line);
    Write("\r\n");
}

void TextFileWriter::Close()
{
    if (tempFd_ < 0)
        return;
    flushBuffer();
    if (fsync(tempFd_) != 0)
        raiseErrno(errno);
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
