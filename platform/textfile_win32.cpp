// The text files on Windows: the system's sharing modes say who else may have
// a file open, and a file is put in place with ReplaceFileW (textfile.h).
#include "platform/textfile.h"

#include "platform/errors.h"
#include "platform/signals.h"
#include "platform/syserror.h"
#include "platform/textfile_common.h"
#include "platform/win32_text.h"

#include <aclapi.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <thread>
#include <windows.h>

namespace veltris {

namespace {

using textfile::kChunk;

[[noreturn]] void raise(DWORD e) { throw EInOutError(static_cast<int>(e)); }
[[noreturn]] void raiseLastError() { throw EInOutError(LastSystemError()); }

HANDLE asHandle(void* h) { return static_cast<HANDLE>(h); }

// CreateFileW, with nullptr in place of INVALID_HANDLE_VALUE.
HANDLE openFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0)
{
    HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void closeHandle(void*& h)
{
    if (h)
        ::CloseHandle(asHandle(h));
    h = nullptr;
}

// Marks an open file for deletion when its last handle closes, or takes the
// mark back.
bool markForDeletion(HANDLE h, bool on)
{
    FILE_DISPOSITION_INFO info {};
    info.DeleteFile = on ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// A name that Windows takes for a device: CON, NUL, COM1, LPT1 (in any
// folder: the system's own rule, which GetFullPathNameW applies), or anything
// in the device namespace (\\.\ or \\?\ not followed by a drive or a share).
// Refused before it is opened: opening a serial port or a printer acts on it.
bool namesADevice(const std::wstring& path)
{
    DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return false; // not a name at all: opening it reports why
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    if (full.size() < 4 || full[0] != L'\\' || full[1] != L'\\' || (full[2] != L'.' && full[2] != L'?') ||
        full[3] != L'\\')
        return false;
    const std::wstring rest = full.substr(4);
    const bool drive = rest.size() >= 3 && std::iswalpha(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
    const bool share = rest.size() >= 4 && _wcsnicmp(rest.c_str(), L"UNC\\", 4) == 0;
    return !drive && !share;
}

// Only files on a disk are text files: a pipe or a device is refused.
bool isDiskFile(HANDLE h) { return ::GetFileType(h) == FILE_TYPE_DISK; }

void writeAll(HANDLE h, const char* data, size_t size)
{
    while (size > 0) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        DWORD done = 0;
        if (!::WriteFile(h, data, want, &done, nullptr))
            raiseLastError();
        data += done;
        size -= done;
    }
}

// The temporary file being written, if any, so that the console handler can
// remove it (see InstallTemporaryFileCleanup): its handle while open, its
// name for the moment between closing it and putting it in place.
std::atomic<HANDLE> gTempHandle {nullptr};
wchar_t gTempName[32768];
std::atomic<bool> gTempNameSet {false};

void rememberTemp(const std::wstring& name, HANDLE h)
{
    gTempNameSet = false;
    if (name.size() < sizeof gTempName / sizeof gTempName[0]) {
        std::wmemcpy(gTempName, name.c_str(), name.size() + 1);
        gTempNameSet = true;
    }
    gTempHandle = h;
}

void forgetTemp()
{
    gTempHandle = nullptr;
    gTempNameSet = false;
}

// The console's ending events' hook.
void removeTemporary()
{
    if (HANDLE h = gTempHandle.load())
        markForDeletion(h, true); // gone when the program ends, a moment later
    else if (gTempNameSet)
        ::DeleteFileW(gTempName);
}

bool gNamedTemporaryOnly = false;

// A bare name made absolute by the system's own rule (the current folder);
// as given when it names its folder, or when that fails.
std::wstring fullPathOf(const std::wstring& path)
{
    if (path.find_first_of(L"/\\:") != std::wstring::npos)
        return path; // a path with its folder is taken as it is
    const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    const DWORD m = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n)
        return path;
    full.resize(m);
    return full;
}

// The folder part of a path, with its separator ("" for a bare name), and
// the name.
void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos && path.size() >= 2 && path[1] == ':')
        slash = 1; // "C:name", in the drive's current folder
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string tempNameFor(const std::string& path)
{
    static std::atomic<unsigned> counter {0};
    std::string folder, name;
    splitPath(path, folder, name);
    return folder + "." + name + ".part-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(counter++);
}

// How long a writer waits for another program to let go of the file, and
// how often it looks.
constexpr auto kLockWait = std::chrono::seconds(1);
constexpr auto kLockRetry = std::chrono::milliseconds(10);

// Opens the file at `path` to be written, waiting up to kLockWait for another
// program to let go of it; nullptr when there is no file yet. The file is
// held as a reader holds it, or, with `forWriting`, open for writing; both
// share it for reading only. `replaceable` tells whether this user may
// delete the file, which replacing it needs.
HANDLE openAndHold(const std::wstring& path, bool forWriting, bool& replaceable)
{
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        const bool late = std::chrono::steady_clock::now() >= deadline;
        replaceable = true;
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
                return nullptr; // a new file, whose folder says whether it may be
            raise(e);
        }
        // A folder is never replaced, and a read-only file never behind the
        // user's back.
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            raise(ERROR_ACCESS_DENIED);
        // May this user write it, and has nobody else got it open for
        // writing (or open without letting others read)?
        DWORD e = ERROR_SUCCESS;
        HANDLE h = openFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
        if (!h) {
            e = ::GetLastError();
        } else if (!isDiskFile(h)) {
            ::CloseHandle(h);
            raise(ERROR_ACCESS_DENIED);
        } else if (forWriting) {
            replaceable = false;
            return h;
        } else {
            ::CloseHandle(h);
            HANDLE d = openFile(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
            replaceable = d != nullptr;
            if (d)
                ::CloseHandle(d);
            else if ((e = ::GetLastError()) == ERROR_ACCESS_DENIED)
                e = ERROR_SUCCESS; // written in place then
            if (e == ERROR_SUCCESS) {
                // Held from now on as a reader holds it: others may go on
                // reading the old file, nobody may write it.
                if ((h = openFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)))
                    return h;
                e = ::GetLastError();
            }
        }
        if ((e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) && !late)
            continue; // removed since the look: a new file, then
        if (e != ERROR_SHARING_VIOLATION)
            raise(e);
        if (late)
            raise(ERROR_SHARING_VIOLATION);
        std::this_thread::sleep_for(kLockRetry);
    }
}

// Whether a new file has the owner the old one has, so that replacing the
// old one keeps who owns it (ReplaceFileW keeps its access list, not its
// owner). A volume without access lists (FAT on a memory stick) has no
// owners to keep.
bool sameOwner(HANDLE old, HANDLE fresh)
{
    DWORD flags = 0;
    if (::GetVolumeInformationByHandleW(old, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        !(flags & FILE_PERSISTENT_ACLS))
        return true;
    PSID a = nullptr, b = nullptr;
    PSECURITY_DESCRIPTOR da = nullptr, db = nullptr;
    const bool same =
        ::GetSecurityInfo(old, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &a, nullptr, nullptr, nullptr, &da) ==
            ERROR_SUCCESS &&
        ::GetSecurityInfo(fresh, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &b, nullptr, nullptr, nullptr, &db) ==
            ERROR_SUCCESS &&
        a && b && ::EqualSid(a, b);
    ::LocalFree(da);
    ::LocalFree(db);
    return same;
}

// Where a write to `name` must go: a symbolic link is followed to the file it
// names (the handle is open on that file), so that the file behind the link
// is replaced and the link kept.
std::string writeTarget(const std::string& name, HANDLE held)
{
    const DWORD attributes = ::GetFileAttributesW(Widen(name).c_str());
    if (!held || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return name;
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(held, final.data(), static_cast<DWORD>(final.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return name;
        if (n < final.size()) {
            final.resize(n);
            return Narrow(final);
        }
        final.resize(n);
    }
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
    const std::wstring wide = Widen(path);
    if (namesADevice(wide))
        raise(ERROR_ACCESS_DENIED);
    // Others may read the file meanwhile, nobody may write it: a file another
    // program has open for writing is the sharing violation.
    HANDLE h = openFile(wide, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!h)
        raiseLastError();
    // A file is read up to the size it had when it was opened.
    LARGE_INTEGER size {};
    if (!isDiskFile(h) || !::GetFileSizeEx(h, &size)) {
        ::CloseHandle(h);
        raise(ERROR_ACCESS_DENIED);
    }
    size_ = left_ = static_cast<uint64_t>(size.QuadPart);
    file_ = h;
}

TextFileReader::~TextFileReader() { Close(); }

void TextFileReader::Close() { closeHandle(file_); }

bool TextFileReader::fill()
{
    if (pos_ < len_)
        return true;
    if (ended_ || !file_)
        return false;
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(buffer_.size(), left_));
    DWORD n = 0;
    if (want > 0 && !::ReadFile(asHandle(file_), buffer_.data(), want, &n, nullptr))
        raiseLastError();
    pos_ = 0;
    len_ = n;
    left_ -= n;
    if (n == 0)
        ended_ = true;
    return n > 0;
}

// ---------------------------------------------------------------- writer

TextFileWriter::TextFileWriter(const std::string& name)
{
    const std::wstring wideName = Widen(name);
    if (namesADevice(wideName))
        raise(ERROR_ACCESS_DENIED);
    bool replaceable = true;
    target_ = openAndHold(wideName, false, replaceable);
    try {
        path_ = writeTarget(name, asHandle(target_));
    } catch (...) {
        closeHandle(target_);
        throw;
    }
    // The new content goes to a hidden file beside the target, marked for
    // deletion until it is complete: the system removes it however the
    // program ends. A name taken by a file left from before is skipped.
    HANDLE h = nullptr;
    DWORD e = ERROR_SUCCESS;
    if (replaceable) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            tempPath_ = tempNameFor(path_);
            h = openFile(Widen(tempPath_), GENERIC_WRITE | DELETE | READ_CONTROL, 0, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY);
            e = h ? ERROR_SUCCESS : ::GetLastError();
            if (e != ERROR_FILE_EXISTS)
                break;
        }
    }
    if (h) {
        temp_ = h;
        rememberTemp(Widen(tempPath_), h);
        tempMarked_ = !gNamedTemporaryOnly && markForDeletion(h, true);
        // A new file that would not have the old one's owner takes the file
        // from its owner: written in place.
        if (!target_ || sameOwner(asHandle(target_), h))
            return;
        dropTemporary();
    } else {
        tempPath_.clear();
        // A new file in a folder this user may not write (or in a folder that
        // is missing) is refused with the system's reason.
        if (!target_ || (replaceable && e != ERROR_ACCESS_DENIED)) {
            closeHandle(target_);
            raise(e);
        }
    }
    // A file this user may write but not replace: written in place, held
    // open for writing from now on.
    inPlace_ = true;
    closeHandle(target_);
    target_ = openAndHold(Widen(path_), true, replaceable);
    if (!target_)
        raise(ERROR_FILE_NOT_FOUND); // gone since it was first opened
}

TextFileWriter::~TextFileWriter() { discard(); }

void TextFileWriter::dropTemporary()
{
    if (temp_) {
        gTempHandle = nullptr;
        markForDeletion(asHandle(temp_), true);
        closeHandle(temp_);
        ::DeleteFileW(Widen(tempPath_).c_str()); // where the mark could not be set
        forgetTemp();
    }
    temp_ = nullptr;
    tempMarked_ = false;
    tempPath_.clear();
}

void TextFileWriter::discard()
{
    dropTemporary();
    cutToWritten();
    closeHandle(target_);
}

namespace {

bool endAt(HANDLE h, uint64_t size)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
}

} // namespace

// Where the bytes go. Written in place, the old content goes when the first
// new bytes do, so that a writer given up before that leaves it as it was;
// and only once the room for the new content is taken, so that a disk that
// cannot hold it leaves it whole. The new bytes overwrite the old from the
// start (emptying the file first would give its room back to the disk).
void* TextFileWriter::out()
{
    if (!inPlace_)
        return temp_;
    if (!emptied_) {
        HANDLE h = asHandle(target_);
        LARGE_INTEGER size {};
        if (reserve_ > 0 && ::GetFileSizeEx(h, &size) && reserve_ > static_cast<uint64_t>(size.QuadPart)) {
            // The room taken; the file's length and content stay.
            FILE_ALLOCATION_INFO room {};
            room.AllocationSize.QuadPart = static_cast<LONGLONG>(reserve_);
            if (!::SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room) &&
                ::GetLastError() == ERROR_DISK_FULL)
                raiseLastError();
        }
        LARGE_INTEGER start {};
        if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN))
            raiseLastError();
        emptied_ = true;
    }
    return target_;
}

void TextFileWriter::put(const char* data, size_t size) { writeAll(asHandle(out()), data, size); }

// A console ending event removes only the temporary (removeTemporary): a
// file written in place is left as the writes left it.
void TextFileWriter::markWrittenInPlace() noexcept {}

void TextFileWriter::cutToWritten() noexcept
{
    if (inPlace_ && emptied_ && target_)
        endAt(asHandle(target_), written_);
}

void TextFileWriter::Close()
{
    if (inPlace_) {
        if (!target_)
            return;
        flushBuffer();
        HANDLE h = asHandle(out()); // emptied even when nothing was written
        if (!endAt(h, written_) || !::FlushFileBuffers(h))
            raiseLastError();
        target_ = nullptr;
        if (!::CloseHandle(h))
            raiseLastError();
        return;
    }
    if (!temp_)
        return;
    flushBuffer();
    HANDLE h = asHandle(temp_);
    // Complete and on disk; from now on an ordinary file with the old file's
    // attributes (hidden, say), no longer to be deleted. (ReplaceFileW would
    // carry them over as well; set here, they hold wherever it does not.)
    FILE_BASIC_INFO basic {}; // times of zero stay as they are
    BY_HANDLE_FILE_INFORMATION old {};
    if (target_ && ::GetFileInformationByHandle(asHandle(target_), &old))
        basic.FileAttributes = old.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = target_ ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_ARCHIVE;
    if (!::FlushFileBuffers(h) || !::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ||
        (tempMarked_ && !markForDeletion(h, false)))
        raiseLastError(); // the destructor removes the temporary
    tempMarked_ = false;
    gTempHandle = nullptr; // the console handler goes by the name now
    temp_ = nullptr;
    // Full paths: Wine's ReplaceFileW refuses a bare name in the current
    // folder (267), where Windows takes it.
    const std::wstring temp = fullPathOf(Widen(tempPath_)), target = fullPathOf(Widen(path_));
    // Set when ReplaceFileW removed the old file but could not give the new
    // one its name: the new content is then the only copy, and stays under
    // the temporary's name whatever happens.
    bool oldRemoved = false;
    auto fail = [&](DWORD e) {
        if (!oldRemoved)
            ::DeleteFileW(temp.c_str());
        forgetTemp();
        tempPath_.clear();
        raise(e);
    };
    if (!::CloseHandle(h))
        fail(::GetLastError());
    // ReplaceFileW opens the old file for itself: let go of it. A reader
    // that opens it in that moment is waited out.
    bool oldGone = target_ == nullptr;
    closeHandle(target_);
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        DWORD e = ERROR_SUCCESS;
        if (!oldGone) {
            e = ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr) ? ERROR_SUCCESS
                                                                                           : ::GetLastError();
            // The old file went meanwhile, or ReplaceFileW removed it and
            // could not rename the new one (someone had the name open).
            oldRemoved = e == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
            oldGone = e == ERROR_FILE_NOT_FOUND || oldRemoved;
        }
        // No old file: the new one takes its name.
        if (oldGone)
            e = ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                    ? ERROR_SUCCESS
                    : ::GetLastError();
        if (e == ERROR_SUCCESS)
            break;
        // Another program has the old file open (a reader, a writer about to
        // replace it too: the name is denied while its replacement is under
        // way, and may even be missing for that moment), or the removed one
        // still holds the name while someone has it open: waited out. Until
        // replaced, the old file is under its name as it was.
        const bool busy = e == ERROR_SHARING_VIOLATION || e == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                          e == ERROR_ACCESS_DENIED;
        if (!busy || std::chrono::steady_clock::now() >= deadline)
            fail(e == ERROR_UNABLE_TO_REMOVE_REPLACED ? ERROR_SHARING_VIOLATION : e);
        std::this_thread::sleep_for(kLockRetry);
    }
    forgetTemp();
    tempPath_.clear();
}

} // namespace veltris

namespace veltris {

bool FileExists(const std::string& path)
{
    return !path.empty() && ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// The volume and the file's number on it, which every name of the file shares.
bool fileIdOf(const std::string& path, BY_HANDLE_FILE_INFORMATION& info)
{
    HANDLE h = ::CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return ok;
}

} // namespace

bool SameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    const bool hasA = fileIdOf(a, ia);
    const bool hasB = fileIdOf(b, ib);
    if (hasA || hasB)
        return hasA && hasB && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    return ::_wcsicmp(fullPathOf(Widen(a)).c_str(), fullPathOf(Widen(b)).c_str()) == 0;
}

} // namespace veltris
