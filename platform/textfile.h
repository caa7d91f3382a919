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
// description locks; a conflict is the sharing violation, 32.
//
// The writer never damages the file it replaces: it writes a temporary file
// beside it, flushes it to disk and renames it over the old one only when
// complete. Until then the old file stays exactly as it was.
#pragma once

#include <cstddef>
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
    // Reads one line without its line end.
    std::string ReadLine();
    // Appends at most `max` bytes of the current line to `out`; true when the
    // line has ended (its line end is consumed), false when more of it is left.
    // Lets a caller take a line of any length without holding it whole.
    bool ReadLinePiece(std::string& out, size_t max);
    void Close();

private:
    bool fill();
    int fd_ = -1;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t len_ = 0;
    bool ended_ = false;
};

class TextFileWriter {
public:
    // Prepares to replace `path` (created when missing). Raises EInOutError:
    // 5 for a read-only file, a folder in its place or a folder this user
    // cannot write, 32 for a file another program has open, 3 for a missing
    // folder.
    explicit TextFileWriter(const std::string& path);
    // Without Close() the old file is left untouched and the temporary removed.
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    void Write(std::string_view bytes);
    void WriteLine(std::string_view line);
    // Writes out, flushes to disk and puts the new file in place.
    void Close();

private:
    void flushBuffer();
    void discard();
    std::string path_;
    std::string tempPath_;
    int targetFd_ = -1;
    int tempFd_ = -1;
    std::string buffer_;
};

} // namespace veltris
