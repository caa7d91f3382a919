// The line rules and the buffering of the text files, the same on every
// system; opening, reading, writing and putting a file in place are the
// system's (textfile_posix.cpp, textfile_win32.cpp).
#include "platform/textfile.h"

#include "platform/signals.h"

#include "platform/textfile_common.h"

#include <algorithm>
#include <cstdint>

namespace veltris {

using textfile::kChunk;
using textfile::kEof;

// ---------------------------------------------------------------- reader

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

void TextFileReader::ReadRest(std::string& out)
{
    while (fill()) {
        out.append(buffer_.data() + pos_, len_ - pos_);
        pos_ = len_;
    }
}

// ---------------------------------------------------------------- writer

void TextFileWriter::flushBuffer()
{
    if (!buffer_.empty())
        writeOut(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void TextFileWriter::writeOut(const char* data, size_t size)
{
    if (!inPlace_) {
        put(data, size);
        return;
    }
    try {
        // Piece by piece, each with its mark: an ending cuts the file where
        // the last whole piece ends, and waits for no more than one.
        while (size > 0) {
            const size_t n = std::min(size, kChunk);
            EndingSignalsHeld held;
            put(data, n);
            written_ += n;
            markWrittenInPlace();
            data += n;
            size -= n;
        }
    } catch (...) {
        // What went out of this piece is not known: the part written whole.
        cutToWritten();
        throw;
    }
}

void TextFileWriter::Write(std::string_view bytes)
{
    if (bytes.size() >= kChunk) {
        flushBuffer();
        writeOut(bytes.data(), bytes.size());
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

} // namespace veltris
