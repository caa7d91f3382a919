// The journal's system side on Windows: HANDLEs, an event to wake the writer,
// a byte-range lock (LockFileEx) for the journal a running program holds,
// FlushFileBuffers(), and the console's ending events.
#include "platform/journal_os.h"

#include "platform/errors.h"
#include "platform/known_folder_win32.h"
#include "platform/win32_text.h"

#include <algorithm>
#include <filesystem>

#include <shlobj.h>
#include <windows.h>

namespace veltris {

namespace {

// The local application data folder.
std::wstring localAppData() { return KnownFolder(L"LOCALAPPDATA", FOLDERID_LocalAppData); }

} // namespace

std::string StateFolder()
{
    std::wstring folder = localAppData();
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (folder.empty())
        return {};
    if (folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    return Narrow(folder + L"Veltris");
}

namespace journal_os {

namespace {

// A running program holds this one byte of its journal, far beyond anything
// the journal will hold: a lock on the bytes themselves would keep every
// other program from reading them (Windows' locks are mandatory), and a
// byte beyond the end of a file can be locked all the same.
constexpr uint64_t kLockedByte = uint64_t(1) << 62;

HANDLE handleOf(Handle h) { return reinterpret_cast<HANDLE>(h); }

Handle fromHandle(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE ? kNone : reinterpret_cast<Handle>(h); }

// Takes the lock of a running program's journal; false (with the error set)
// when another handle holds it.
bool lockJournal(HANDLE file)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kLockedByte);
    at.OffsetHigh = static_cast<DWORD>(kLockedByte >> 32);
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

// Removes the file open as `file` once the handle is closed, as unlinking it
// does on Linux; false when the handle cannot (opened without DELETE, as a
// running program's journal is).
bool removeWhenClosed(HANDLE file)
{
    FILE_DISPOSITION_INFO remove{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
}

std::time_t timeOf(const FILETIME& t)
{
    // FILETIME counts 100 ns steps from 1601.
    constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
    const uint64_t at = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return at < kUnixEpoch ? 0 : static_cast<std::time_t>((at - kUnixEpoch) / 10000000ULL);
}

bool isExists(DWORD err) { return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS; }

DWORD makeFolder(const std::wstring& folder)
{
    if (::CreateDirectoryW(folder.c_str(), nullptr))
        return 0;
    DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS)
        return 0;
    if (err != ERROR_PATH_NOT_FOUND)
        return err;
    // The folder it is in is missing too (a drive or a share's root is
    // never made).
    const size_t cut = folder.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut == 0 || folder[cut - 1] == L':' || folder[cut - 1] == L'\\' ||
        folder[cut - 1] == L'/')
        return err;
    if (DWORD parent = makeFolder(folder.substr(0, cut)))
        return parent;
    if (::CreateDirectoryW(folder.c_str(), nullptr))
        return 0;
    err = ::GetLastError();
    return err == ERROR_ALREADY_EXISTS ? 0 : err;
}

} // namespace

std::string ErrorText(int err) { return EInOutError(err).Message(); }

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

int MakeFolders(const std::string& folder)
{
    const std::wstring wide = Widen(folder);
    if (DWORD err = makeFolder(wide))
        return static_cast<int>(err);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return static_cast<int>(::GetLastError());
    // A file in the way reads as on Linux: no such folder.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_PATH_NOT_FOUND;
}

Handle CreateJournal(const std::string& fresh, const std::string& named, int& err)
{
    // Shared with everyone, so that a starting program can open it to find
    // it held, and a user can read it (without DELETE: a program that opens
    // a file without sharing its removal could not open it then).
    HANDLE file = ::CreateFileW(Widen(fresh).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        err = static_cast<int>(::GetLastError());
        return kNone;
    }
    if (!lockJournal(file) || !::MoveFileExW(Widen(fresh).c_str(), Widen(named).c_str(), 0)) {
        err = static_cast<int>(::GetLastError());
        RemoveAndClose(fromHandle(file), fresh);
        return kNone;
    }
    return fromHandle(file);
}

Handle OpenLog(const std::string& path, int& err)
{
    // Append alone: every write goes to the end, after whatever others
    // added. Others may read it meanwhile, append to it, and replace or
    // remove it (a spreadsheet saves by renaming a copy over the file): the
    // recorder notices that and goes on at the name.
    HANDLE file = ::CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        err = static_cast<int>(::GetLastError());
        return kNone;
    }
    return fromHandle(file);
}

Handle OpenRecords(const std::string& path, int& err)
{
    // Read and written at the end under the lock (LockRecords), so that a
    // write that stopped in the middle of a record can be cut back.
    HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return OpenLog(path, err); // one that may be appended to only
    return fromHandle(file);
}

bool IsPlainFile(Handle file) { return ::GetFileType(handleOf(file)) == FILE_TYPE_DISK; }

AtPath FileAtPath(Handle file, const std::string& path)
{
    // Removed while open: the name stays until the last handle goes (where
    // the system does not unlink at once), and cannot be opened meanwhile.
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(handleOf(file), FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending)
        return AtPath::Missing;
    BY_HANDLE_FILE_INFORMATION open{}, named{};
    if (!::GetFileInformationByHandle(handleOf(file), &open))
        return AtPath::Same;
    HANDLE byName = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (byName == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? AtPath::Missing : AtPath::Same;
    }
    const bool same = ::GetFileInformationByHandle(byName, &named) &&
                      open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                      open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
    ::CloseHandle(byName);
    return same ? AtPath::Same : AtPath::Other;
}

std::string IdentityOf(Handle file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handleOf(file), &info))
        return {};
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string((uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

int LockRecords(Handle file)
{
    OVERLAPPED all{};
    if (!::LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &all))
        return static_cast<int>(::GetLastError());
    // A handle that may write anywhere writes where its pointer is: at the
    // end, now that nobody else appends.
    const LARGE_INTEGER none{};
    ::SetFilePointerEx(handleOf(file), none, nullptr, FILE_END);
    return 0;
}

void UnlockRecords(Handle file)
{
    OVERLAPPED all{};
    ::UnlockFileEx(handleOf(file), 0, MAXDWORD, MAXDWORD, &all);
}

int SizeOf(Handle file, uint64_t& size)
{
    LARGE_INTEGER n{};
    if (!::GetFileSizeEx(handleOf(file), &n))
        return static_cast<int>(::GetLastError());
    size = static_cast<uint64_t>(n.QuadPart);
    return 0;
}

int ByteAt(Handle file, uint64_t at, char& byte)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(handleOf(file), &byte, 1, &got, &where))
        return static_cast<int>(::GetLastError());
    // A read at an offset moves the pointer: back to the end for the write.
    const LARGE_INTEGER none{};
    ::SetFilePointerEx(handleOf(file), none, nullptr, FILE_END);
    return got == 1 ? 0 : ERROR_HANDLE_EOF;
}

int CutTo(Handle file, uint64_t size)
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(handleOf(file), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handleOf(file)))
        return static_cast<int>(::GetLastError());
    return 0;
}

int WriteAll(Handle file, const char* data, size_t size)
{
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, size_t(1) << 30));
        DWORD written = 0;
        if (!::WriteFile(handleOf(file), data, chunk, &written, nullptr))
            return static_cast<int>(::GetLastError());
        if (written == 0)
            return ERROR_WRITE_FAULT;
        data += written;
        size -= written;
    }
    return 0;
}

int WriteUnlessCancelled(Handle file, const char* data, size_t size, Handle, size_t* written)
{
    // A synchronous handle's write cannot be given up; the recorder leaves
    // a log that holds its writer behind when the program ends.
    size_t done = 0;
    if (!written)
        written = &done;
    *written = 0;
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, size_t(1) << 30));
        DWORD n = 0;
        if (!::WriteFile(handleOf(file), data, chunk, &n, nullptr))
            return static_cast<int>(::GetLastError());
        if (n == 0)
            return ERROR_WRITE_FAULT;
        data += n;
        size -= n;
        *written += n;
    }
    return 0;
}

int SyncData(Handle file)
{
    // A pipe's flush waits for its reader, and a console has none.
    if (::GetFileType(handleOf(file)) != FILE_TYPE_DISK)
        return 0;
    return ::FlushFileBuffers(handleOf(file)) ? 0 : static_cast<int>(::GetLastError());
}

int Empty(Handle file)
{
    const LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handleOf(file), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handleOf(file)))
        return static_cast<int>(::GetLastError());
    return 0;
}

void Close(Handle file) { ::CloseHandle(handleOf(file)); }

void RemoveAndClose(Handle file, const std::string& path)
{
    if (removeWhenClosed(handleOf(file))) {
        ::CloseHandle(handleOf(file));
        return;
    }
    // The running program's own journal: emptied while it is still held, so
    // that a program starting between the close and the removal finds nothing
    // to recover in it.
    Empty(file);
    ::CloseHandle(handleOf(file));
    ::DeleteFileW(Widen(path).c_str());
}

Handle MakeWake() { return fromHandle(::CreateEventW(nullptr, FALSE, FALSE, nullptr)); }

void Wake(Handle wake)
{
    if (wake != kNone)
        ::SetEvent(handleOf(wake));
}

void WaitForWake(Handle wake, int timeoutMs)
{
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (wake == kNone)
        ::Sleep(timeout);
    else
        ::WaitForSingleObject(handleOf(wake), timeout); // an auto-reset event: taken as it is seen
}

void WaitForAnswer(Handle answer, int timeoutMs) { WaitForWake(answer, timeoutMs); }

void Pause(int ms) { ::Sleep(static_cast<DWORD>(ms)); }

std::thread StartWriter(const char*, std::function<void()> run) { return std::thread(std::move(run)); }

// ------------------------------------------------------------ recovery

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((Widen(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(Narrow(found.cFileName));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

Claim ClaimJournal(const std::string& path)
{
    Claim claim;
    const std::wstring wide = Widen(path);
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_SHARING_VIOLATION) {
            // Open by a program that lets no one in: in use, not an orphan.
            claim.state = Claim::State::Held;
        } else if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
            claim.state = Claim::State::Unreadable;
            claim.err = static_cast<int>(err);
        }
        return claim;
    }
    if (!lockJournal(file) && ::GetLastError() == ERROR_LOCK_VIOLATION) {
        ::CloseHandle(file);
        claim.state = Claim::State::Held;
        return claim;
    }
    // Still the file of that name (another program starting at the same
    // moment may have moved it meanwhile), and a plain file.
    BY_HANDLE_FILE_INFORMATION held{}, named{};
    bool same = false;
    HANDLE byName = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr);
    if (byName != INVALID_HANDLE_VALUE) {
        same = ::GetFileInformationByHandle(file, &held) && ::GetFileInformationByHandle(byName, &named) &&
               held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
               held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
        ::CloseHandle(byName);
    }
    if (!same || (held.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        ::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return claim;
    }
    claim.state = Claim::State::Claimed;
    claim.file = fromHandle(file);
    claim.size = (uint64_t(held.nFileSizeHigh) << 32) | held.nFileSizeLow;
    claim.modified = timeOf(held.ftLastWriteTime);
    return claim;
}

Moved MoveNoReplace(Handle file, const std::string& from, const std::string& to, int& err)
{
    const std::wstring wideFrom = Widen(from), wideTo = Widen(to);
    // Without MOVEFILE_REPLACE_EXISTING: never over a file of that name.
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0))
        return Moved::Done;
    DWORD e = ::GetLastError();
    err = static_cast<int>(e);
    if (isExists(e))
        return Moved::Exists;
    if (e != ERROR_NOT_SAME_DEVICE)
        return Moved::Failed;
    // Another volume: copied, flushed, and only then the journal removed.
    HANDLE out = ::CreateFileW(wideTo.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        e = ::GetLastError();
        err = static_cast<int>(e);
        return isExists(e) ? Moved::Exists : Moved::Failed;
    }
    std::vector<char> buf(1 << 16);
    err = 0;
    OVERLAPPED at{}; // read from the start, wherever the handle stands
    uint64_t offset = 0;
    for (;;) {
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!::ReadFile(handleOf(file), buf.data(), static_cast<DWORD>(buf.size()), &n, &at)) {
            e = ::GetLastError();
            if (e != ERROR_HANDLE_EOF)
                err = static_cast<int>(e);
            break;
        }
        if (n == 0)
            break;
        offset += n;
        if ((err = WriteAll(fromHandle(out), buf.data(), n)) != 0)
            break;
    }
    if (err == 0 && !::FlushFileBuffers(out))
        err = static_cast<int>(::GetLastError());
    ::CloseHandle(out);
    if (err != 0) {
        ::DeleteFileW(wideTo.c_str());
        return Moved::Failed;
    }
    // Gone once recovery lets it go.
    if (!removeWhenClosed(handleOf(file)))
        ::DeleteFileW(wideFrom.c_str());
    return Moved::Done;
}

bool SizeAndTime(const std::string& path, uint64_t& size, std::time_t& modified)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data))
        return false;
    size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    modified = timeOf(data.ftLastWriteTime);
    return true;
}

void Remove(const std::string& path) { ::DeleteFileW(Widen(path).c_str()); }

} // namespace journal_os

} // namespace veltris
