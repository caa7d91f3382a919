// The transcript's bytes and where its lines start. The bytes are kept in
// fixed-size chunks, so that appending never moves what is already there (no
// copy of a large transcript, no stall). CR LF, a lone CR and a lone LF each
// end a line.
//
// Lines are not indexed one by one (that would cost 8 bytes per line end, and
// a flood of line ends would cost ten times the bytes it brings): for each
// page of kPageSize bytes the model keeps how many lines start before it, and
// finds a line within its page by looking at the bytes. Memory stays about one
// byte per byte kept, whatever the bytes are; finding a line costs a search
// over the pages and a look at one page; walking lines one after the other
// (NextLine) costs the bytes walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltris {

class TranscriptModel {
public:
    // Two MiB: the size of a huge page, so that a chunk can be one.
    static constexpr size_t kChunkSize = 2 << 20;
    static constexpr uint64_t kPageSize = 1024;
    static constexpr uint64_t kNoLine = UINT64_MAX;

    uint64_t Size() const { return size_; }
    char At(uint64_t offset) const { return chunks_[offset / kChunkSize][offset % kChunkSize]; }
    // The bytes from `begin` to `end`.
    std::string Range(uint64_t begin, uint64_t end) const;
    std::string Text() const { return Range(0, size_); }
    // Whether byte `c` occurs from `begin` to `end`.
    bool Contains(uint64_t begin, uint64_t end, char c) const;
    // Calls `fn` with consecutive pieces of the whole text.
    void ForEachPiece(const std::function<void(std::string_view)>& fn) const;

    void Append(std::string_view bytes);
    void Clear();

    // Lines: a transcript always has at least one (maybe empty) line.
    uint64_t LineCount() const { return lineCount_; }
    uint64_t LineStart(uint64_t line) const;
    // Where the line's text ends, before its line end.
    uint64_t LineEnd(uint64_t line) const { return Line(line).end; }
    // The line that holds `offset`.
    uint64_t LineOf(uint64_t offset) const;

    // A line with its bounds: its text runs from `start` to `end`; `next` is
    // where the following line starts (kNoLine for the last line).
    struct LineSpan {
        uint64_t index, start, end, next;
        uint64_t Length() const { return end - start; }
    };
    LineSpan Line(uint64_t line) const;
    // The line after `line` (which must not be the last).
    LineSpan NextLine(const LineSpan& line) const;

private:
    bool startsLine(uint64_t offset) const;
    // The line end that begins at `at` (a CR or an LF): where the next line starts.
    uint64_t afterLineEnd(uint64_t at) const;

    // A chunk's memory, faulted in whole when it is made (as one huge page
    // where the system gives one): appending then never stops for a page
    // fault per 4 KiB.
    class Chunk {
    public:
        Chunk();
        ~Chunk();
        Chunk(Chunk&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
        Chunk& operator=(Chunk&&) = delete;
        char* get() const { return p_; }
        char& operator[](size_t i) const { return p_[i]; }

    private:
        char* p_;
    };
    std::vector<Chunk> chunks_;
    uint64_t size_ = 0;
    uint64_t lineCount_ = 1;
    // For each page: the number of lines that start before it.
    std::vector<uint64_t> pageLines_;
    char last_ = 0; // the last byte appended
};

} // namespace veltris
