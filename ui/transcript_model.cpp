#include "transcript_model.h"

#include <algorithm>
#include <cstring>

namespace veltris {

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
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
        size_t n = std::min(left, kChunkSize - at);
        char* dst = chunks_[size_ / kChunkSize].get() + at;
        std::memcpy(dst, p, n);
        // Index the line ends in what was just stored.
        for (size_t i = 0; i < n; ++i) {
            char c = dst[i];
            if (c != '\r' && c != '\n') {
                afterCr_ = false;
                continue;
            }
            uint64_t next = size_ + i + 1;
            if (c == '\n' && afterCr_)
                lineStarts_.back() = next; // the LF of a CR LF pair
            else
                lineStarts_.push_back(next);
            afterCr_ = c == '\r';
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
    lineStarts_.clear();
    lineStarts_.push_back(0);
    lineStarts_.shrink_to_fit();
    afterCr_ = false;
}

uint64_t TranscriptModel::LineEnd(uint64_t line) const
{
    if (line + 1 >= lineStarts_.size())
        return size_;
    uint64_t next = lineStarts_[line + 1];
    uint64_t end = next - 1;
    if (At(end) == '\n' && end > lineStarts_[line] && At(end - 1) == '\r')
        --end;
    return end;
}

uint64_t TranscriptModel::LineOf(uint64_t offset) const
{
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
    return static_cast<uint64_t>(it - lineStarts_.begin()) - 1;
}

} // namespace veltris
