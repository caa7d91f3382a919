#include "ui/transcript_model.h"

#include "platform/memory.h"

#include <algorithm>
#include <cstring>

namespace veltris {

// A block of the system's own for each chunk (huge pages where there are
// any), taken whole now: a chunk that cannot be had is refused here.
TranscriptModel::Chunk::Chunk() : p_(MapBlock(kChunkSize)) {}

TranscriptModel::Chunk::~Chunk()
{
    if (p_)
        UnmapBlock(p_, kChunkSize);
}

std::string TranscriptModel::Range(uint64_t begin, uint64_t end) const
{
    std::string out;
    end = std::min(end, size_);
    if (begin >= end)
        return out;
    out.reserve(end - begin);
    while (begin < end) {
        size_t at = begin % kChunkSize;
        size_t n = static_cast<size_t>(std::min<uint64_t>(end - begin, kChunkSize - at));
        out.append(chunks_[begin / kChunkSize].get() + at, n);
        begin += n;
    }
    return out;
}

bool TranscriptModel::Contains(uint64_t begin, uint64_t end, char c) const
{
    end = std::min(end, size_);
    while (begin < end) {
        const size_t at = begin % kChunkSize;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(end - begin, kChunkSize - at));
        if (std::memchr(chunks_[begin / kChunkSize].get() + at, c, n))
            return true;
        begin += n;
    }
    return false;
}

void TranscriptModel::ForEachPiece(const std::function<void(std::string_view)>& fn) const
{
    for (uint64_t at = 0; at < size_; at += kChunkSize)
        fn(std::string_view(chunks_[at / kChunkSize].get(),
                            static_cast<size_t>(std::min<uint64_t>(kChunkSize, size_ - at))));
}

void TranscriptModel::Append(std::string_view bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        size_t at = size_ % kChunkSize;
        if (at == 0 && size_ / kChunkSize == chunks_.size())
            chunks_.emplace_back();
        size_t n = std::min(left, kChunkSize - at);
        char* dst = chunks_[size_ / kChunkSize].get() + at;
        std::memcpy(dst, p, n);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t offset = size_ + i;
            if (offset % kPageSize == 0) {
                // Lines that start before this page: all counted so far, but
                // for one that starts right here (after a line end).
                const bool startsHere = offset == 0 || last_ == '\r' || last_ == '\n';
                pageLines_.push_back(lineCount_ - (startsHere ? 1 : 0));
            }
            const char c = dst[i];
            // A line end starts a line; the LF of a CR LF pair only moves
            // the start its CR made.
            if ((c == '\r' || c == '\n') && !(c == '\n' && last_ == '\r'))
                ++lineCount_;
            last_ = c;
        }
        size_ += n;
        p += n;
        left -= n;
    }
}

void TranscriptModel::Clear()
{
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
    lineCount_ = 1;
    pageLines_.clear();
    pageLines_.shrink_to_fit();
    last_ = 0;
}

bool TranscriptModel::startsLine(uint64_t offset) const
{
    if (offset == 0)
        return true;
    const char before = At(offset - 1);
    if (before == '\n')
        return true;
    return before == '\r' && (offset == size_ || At(offset) != '\n');
}

uint64_t TranscriptModel::afterLineEnd(uint64_t at) const
{
    return At(at) == '\r' && at + 1 < size_ && At(at + 1) == '\n' ? at + 2 : at + 1;
}

uint64_t TranscriptModel::LineStart(uint64_t line) const
{
    if (line == 0 || pageLines_.empty())
        return 0;
    // The last page before whose start fewer than `line` + 1 lines begin.
    auto it = std::upper_bound(pageLines_.begin(), pageLines_.end(), line);
    uint64_t page = static_cast<uint64_t>(it - pageLines_.begin()) - 1;
    uint64_t index = pageLines_[page];
    for (uint64_t offset = page * kPageSize; offset <= size_; ++offset) {
        if (!startsLine(offset))
            continue;
        if (index == line)
            return offset;
        ++index;
    }
    return size_;
}

uint64_t TranscriptModel::LineOf(uint64_t offset) const
{
    offset = std::min(offset, size_);
    if (pageLines_.empty())
        return 0;
    const uint64_t page = std::min<uint64_t>(offset / kPageSize, pageLines_.size() - 1);
    uint64_t starts = pageLines_[page];
    for (uint64_t at = page * kPageSize; at <= offset; ++at)
        if (startsLine(at))
            ++starts;
    return starts - 1;
}

TranscriptModel::LineSpan TranscriptModel::Line(uint64_t line) const
{
    const uint64_t start = LineStart(line);
    if (line + 1 >= lineCount_)
        return {line, start, size_, kNoLine};
    const uint64_t next = LineStart(line + 1);
    uint64_t end = next - 1;
    if (At(end) == '\n' && end > start && At(end - 1) == '\r')
        --end;
    return {line, start, end, next};
}

TranscriptModel::LineSpan TranscriptModel::NextLine(const LineSpan& line) const
{
    const uint64_t index = line.index + 1;
    const uint64_t start = line.next;
    if (index + 1 >= lineCount_)
        return {index, start, size_, kNoLine};
    // A line of ordinary length ends within a page's reach; a longer one is
    // found through the index instead of byte by byte.
    const uint64_t limit = std::min(size_, start + kPageSize);
    for (uint64_t at = start; at < limit; ++at) {
        const char c = At(at);
        if (c == '\r' || c == '\n')
            return {index, start, at, afterLineEnd(at)};
    }
    return Line(index);
}

} // namespace veltris
