// The transcript's bytes and where its lines start. The bytes are kept in
// fixed-size chunks, so that appending never moves what is already there (no
// copy of a large transcript, no stall), and every line start is indexed once,
// as it arrives. CR LF, a lone CR and a lone LF each end a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltris {

class TranscriptModel {
public:
    static constexpr size_t kChunkSize = 1 << 20;

    uint64_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    char At(uint64_t offset) const { return chunks_[offset / kChunkSize][offset % kChunkSize]; }
    // The bytes from `begin` to `end`.
    std::string Range(uint64_t begin, uint64_t end) const;
    std::string Text() const { return Range(0, size_); }
    // Calls `fn` with consecutive pieces of the whole text.
    void ForEachPiece(const std::function<void(std::string_view)>& fn) const;

    void Append(std::string_view bytes);
    void Clear();

    // Lines: a transcript always has at least one (maybe empty) line.
    uint64_t LineCount() const { return lineStarts_.size(); }
    uint64_t LineStart(uint64_t line) const { return lineStarts_[line]; }
    // Where the line's text ends, before its line end.
    uint64_t LineEnd(uint64_t line) const;
    // The line that holds `offset`.
    uint64_t LineOf(uint64_t offset) const;

private:
    std::vector<std::unique_ptr<char[]>> chunks_;
    uint64_t size_ = 0;
    std::deque<uint64_t> lineStarts_{0};
    bool afterCr_ = false;
};

} // namespace veltris
