#include "textfile.h"

#include "errors.h"
#include "syserror.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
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

// Takes an open-file-description lock on the whole file; false on a conflict.
bool lockWhole(int fd, short type)
{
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

std::string tempNameFor(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    auto slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

} // namespace

// ---------------------------------------------------------------- reader

TextFileReader::TextFileReader(const std::string& path) : buffer_(kChunk)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        raiseOpenError(errno, path);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw EInOutError(winerr::AccessDenied);
    }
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
        ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raiseErrno(errno);
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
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

TextFileWriter::TextFileWriter(const std::string& path) : path_(path)
{
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode))
            throw EInOutError(winerr::AccessDenied);
        // A file with no write permission for anybody counts as read-only, for
        // the administrator too; it is never replaced behind the user's back.
        if ((st.st_mode & 0222) == 0)
            throw EInOutError(winerr::AccessDenied);
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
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
    tempPath_ = tempNameFor(path);
    int fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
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
        ::unlink(tempPath_.c_str());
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
    int fd = tempFd_;
    tempFd_ = -1;
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tempPath_.c_str());
        raiseErrno(e);
    }
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        int e = errno;
        ::unlink(tempPath_.c_str());
        raiseErrno(e);
    }
    if (targetFd_ >= 0)
        ::close(targetFd_);
    targetFd_ = -1;
}

} // namespace veltris
