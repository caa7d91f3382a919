#include "ui/transcript_files.h"

#include "platform/textfile.h"
#include "ui/transcript_view.h"

#include <algorithm>

namespace veltris {

std::string WithTextExtension(const std::string& name)
{
    if (name.size() >= 4 && name[name.size() - 4] == '.')
        return name;
    return name + ".txt";
}

void LoadTranscript(TMemo& memo, const std::string& path, const LoadProgress& progress)
{
    TextFileReader file(path);
    memo.Clear();
    // Lines go into the transcript in batches; a read that fails part way
    // leaves the lines read before it.
    // A line longer than a batch goes in piece by piece, so that even a
    // file that is one huge line is never held twice.
    constexpr size_t kBatch = 1 << 20;
    std::string batch;
    batch.reserve(kBatch + 2);
    auto flush = [&] {
        memo.AppendBytes(batch);
        batch.clear();
        if (progress)
            progress(file.Taken(), file.Size());
    };
    try {
        while (!file.AtEnd()) {
            while (!file.ReadLinePiece(batch, kBatch - std::min(batch.size(), kBatch - 1)))
                flush();
            batch += "\r\n";
            if (batch.size() >= kBatch)
                flush();
        }
    } catch (...) {
        flush();
        throw;
    }
    flush();
    file.Close();
}

void SaveTranscript(const TMemo& memo, const std::string& path)
{
    TextFileWriter file(path);
    memo.Model().ForEachPiece([&](std::string_view piece) { file.Write(piece); });
    file.Write("\r\n");
    file.Close();
}

} // namespace veltris
