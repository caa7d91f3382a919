/*
 * Turns errno values into Windows error numbers on systems other than Windows, where
 * GetLastError() already gives them; a missing path takes a second look at its folder to tell 3
 * from 2.
 */
#include "platform/syserror.h"

#ifdef _WIN32
#include <cerrno>
#include <windows.h>

namespace veltris {

int LastSystemError() { return static_cast<int>(::GetLastError()); }

// Only running out of resources is told apart; every other errno becomes 31.
int ErrorFromStdErrno(int e) { return e == EAGAIN || e == ENOMEM ? winerr::NotEnoughMemory : winerr::GenFailure; }

} // namespace veltris

#else
#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace veltris {

int WinErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT: return winerr::FileNotFound;
    case ENOTDIR: return winerr::PathNotFound;
    case EMFILE:
    case ENFILE: return winerr::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return winerr::AccessDenied;
    case EBADF: return winerr::InvalidHandle;
    case ENOMEM: return winerr::NotEnoughMemory;
    case ETXTBSY: return winerr::SharingViolation;
    case EDEADLK: return winerr::LockViolation;
    case EEXIST: return winerr::FileExists;
    case EINVAL: return winerr::InvalidParameter;
    case ENOSPC:
    case EDQUOT: return winerr::DiskFull;
    case EBUSY: return winerr::Busy;
    case ENAMETOOLONG: return winerr::FilenameTooLong;
    case EFBIG: return winerr::FileTooLarge;
    case EPIPE: return winerr::PipeClosing;
    case ENOTTY: return winerr::InvalidFunction;
    case EIO: return winerr::IoDevice; // never 5: that would read "File access denied"
    case ENXIO:
    case ENODEV: return winerr::DeviceNotConnected;
    case ETIMEDOUT: return winerr::Timeout;
    case ELOOP: return winerr::CantResolveFilename;
    // An errno not listed above, 0 included, becomes 31, so call this only after a failure.
    default: return winerr::GenFailure;
    }
}

int ErrorFromStdErrno(int e) { return WinErrorFromErrno(e); }

// stat may change errno, so a caller that still needs the original value must save it first.
int WinErrorForMissing(const char* path)
{
    std::string p(path);
    auto slash = p.find_last_of('/');
    // "a/b" looks at "a", "b" at "." and "/b" at "/", where the plain cut would give an empty
    // name.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    struct stat st {};
    // A folder that is gone (the current folder deleted while the program
    // runs still answers stat, with no link left) is a missing folder.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_nlink == 0)
        return winerr::PathNotFound;
    return winerr::FileNotFound;
}

} // namespace veltris

#endif
