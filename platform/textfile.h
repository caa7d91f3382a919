// Plain 8-bit text files, shared by the settings file and the transcript files.
//
// Reading: a line ends at CR; an LF right after the CR belongs to the line end;
// an LF on its own stays in the line's text. The byte 26 ends the file. Lines
// may be of any length; reading past the end gives an empty line.
// Writing: every line ends in CR LF.
//
// While a file is open other programs may read it but not write it: the reader
// holds a read lock, the writer takes a write lock (so that it fails on a file
// someone else has open) and then holds a read lock. Both are open-file-
// description locks; a conflict is the sharing violation, 32. A writer waits
// up to a second for another writer to finish (two copies of the program
// quitting in one folder at once write the settings file within milliseconds
// of each other); a lock held longer is the sharing violation.
//
// The writer never damages the file it replaces: it writes an unnamed
// temporary file in its folder, flushes it to disk, gives it a name and
// renames it over the old one only when complete. Until then the old file
// stays exactly as it was, and an interrupted write leaves nothing behind. The
// new file keeps who may read and write the old one: its owner and group, its
// mode and its extended attributes, the access list among them. A name that
// is a symbolic link is written through: the file it leads to is replaced, in
// that file's folder, and the link stays. (A file with several hard links gets
// a new file under this name; its other names keep the old content, as with
// any replacement that cannot leave a half-written file.)
//
// Where a new file could not keep all that (the old one belongs to another
// user, or carries an attribute this user may not set), or where this user may
// write the file but not its folder (a sticky shared folder, a read-only
// folder), the file is written in place instead: emptied when the first bytes
// go out, written, and flushed to disk at Close(). Such a write is not atomic:
// a failure part way leaves the part written; and every hard link of the file
// sees the new content.
//
// Only regular files are read or replaced: a FIFO, a device or a folder in
// their place is refused as access denied (5). A file is read up to the size
// it had when it was opened.
//
// On Windows the same rules are carried by the system's sharing modes, and the
// error numbers are the system's own. The reader opens the file sharing it for
// reading only; the writer first opens it for writing, sharing it for reading
// only (so that it fails on a file another program has open for writing, or
// open without sharing it for reading: 32 again, waited out for a second),
// and then holds it as a reader does while the new content is written. The
// temporary file beside the target is hidden, has a unique name, and is
// marked for deletion while it is written, so that the system removes it
// however the program ends, killed included; it is flushed to disk, given
// the old file's attributes (hidden, say), unmarked and put in place with
// ReplaceFileW, which gives it the old file's access list, or moved in place
// when there is no old file. The old file is let go the moment before it is
// replaced; a program that has it open then (a reader, another writer
// replacing it at that moment) is waited out for up to a second, after which
// the write fails with 32 and the old file stays as it was. (Should the
// system remove the old file and the new one not get its name within that
// second, the new content stays in the temporary file rather than being
// lost.) A file this user may write but not replace (a folder they cannot
// write, no right to delete the file, another owner) is written in place, as
// above; while it is, the writer holds it open for writing, so that readers
// are refused with 32. A read-only file (the attribute), a folder and a
// device name (CON, NUL, COM1, \\.\...) are refused as 5. A symbolic link
// is written through; a link that leads nowhere is replaced by the new file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltris {

class TextFileReader {
public:
    // Opens for reading; the file must exist. Raises EInOutError.
    explicit TextFileReader(const std::string& path);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // True when no byte is left or the next byte is 26.
    bool AtEnd();
    // The file's size when it was opened, and how much of it has been taken.
    uint64_t Size() const { return size_; }
    uint64_t Taken() const { return size_ - left_ - (len_ - pos_); }
    // Reads one line without its line end.
    std::string ReadLine();
    // Appends at most `max` bytes of the current line to `out`; true when the
    // line has ended (its line end is consumed), false when more of it is left.
    // Lets a caller take a line of any length without holding it whole.
    bool ReadLinePiece(std::string& out, size_t max);
    // Appends the rest of the file to `out` byte for byte (line ends and 26
    // included).
    void ReadRest(std::string& out);
    void Close();

private:
    bool fill();
#ifdef _WIN32
    void* file_ = nullptr; // the HANDLE; nullptr when closed
#else
    int fd_ = -1;
#endif
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t len_ = 0;
    uint64_t size_ = 0;
    uint64_t left_ = 0; // bytes of the file still to read
    bool ended_ = false;
};

// Every signal that ends the program (SIGTERM, SIGINT, SIGHUP, SIGQUIT, ...)
// still ends it at once, but first removes a named temporary file that a write
// has under way, and cuts a file written in place where its new content went
// out whole: a hook of the ending signals' one handler (platform/signals.h),
// which says which signals are left as they are.
// On Windows a temporary file is marked for deletion while it is written, and
// the system removes it whenever the program ends; the hook runs on the
// console's ending events (Ctrl+C, Ctrl+Break, the console closed, the
// session ending) and also removes the one moment's named file between
// unmarking it and putting it in place.
void InstallTemporaryFileCleanup();
// Tests: write through named temporary files, as on a file system without
// unnamed ones (on Windows: the temporary is not marked for deletion).
void UseNamedTemporaryFilesOnly(bool on);

// Whether something (a file, a folder) is at `path` now.
bool FileExists(const std::string& path);
// Whether the two names lead to one file that exists: the same file through a
// link, another spelling (case on Windows, "..", a short name) or another
// hard link. Two names of which neither exists are compared as names.
bool SameFile(const std::string& a, const std::string& b);

class TextFileWriter {
public:
    // Prepares to replace `path` (created when missing). Raises EInOutError:
    // 5 for a read-only file, a folder in its place, or a new file in a folder
    // this user cannot write, 32 for a file another program has had open for
    // a second, 3 for a missing folder.
    explicit TextFileWriter(const std::string& path);
    // Without Close() the temporary is removed and the old file left untouched
    // (written in place: untouched unless bytes have gone out already, and
    // then it holds the part written).
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    // The new content is to be `size` bytes. Written in place, that room is
    // taken on the disk before anything of the old file is touched, so that
    // a disk that cannot hold it raises 112 and leaves the old file byte for
    // byte. (A replaced file is untouched until the new one is complete.)
    void Reserve(uint64_t size) { reserve_ = size; }
    void Write(std::string_view bytes);
    void WriteLine(std::string_view line);
    // Writes out, flushes to disk and puts the new file in place.
    void Close();

private:
    void dropTemporary();
    void writeOut(const char* data, size_t size); // to the temporary, or in place
    void put(const char* data, size_t size);      // the system's write of writeOut
    void markWrittenInPlace() noexcept;           // where an ending signal cuts the file
    void flushBuffer();
    void discard();
    void cutToWritten() noexcept; // in place: the file ends where the new bytes do
    std::string path_;
    std::string tempPath_;
#ifdef _WIN32
    void* out();
    void* target_ = nullptr; // HANDLEs; nullptr when none is open
    void* temp_ = nullptr;
    bool tempMarked_ = false; // the temporary is marked for deletion
#else
    int out();
    int targetFd_ = -1;
    int tempFd_ = -1;
#endif
    bool inPlace_ = false;
    // In place: the old content is being overwritten from the start; the
    // file is cut to the new length when complete, or when given up.
    bool emptied_ = false;
    uint64_t reserve_ = 0;
    uint64_t written_ = 0; // in place: new bytes written so far
    std::string buffer_;
};

} // namespace veltris
