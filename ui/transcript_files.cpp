#include "transcript_files.h"

#include "textfile.h"
#include "transcript_view.h"

namespace veltris {

std::string WithTextExtension(const std::string& name)
{
    if (name.size() >= 4 && name[name.size() - 4] == '.')
        return name;
    return name + ".txt";
}

void LoadTranscript(TMemo& memo, const std::string& path)
{
    TextFileReader file(path);
    memo.Clear();
    // Lines go into the transcript in batches; a read that fails part way
    // leaves the lines read before it.
    std::string batch;
    auto flush = [&] {
        memo.AppendBytes(batch);
        batch.clear();
    };
    try {
        while (!file.AtEnd()) {
            batch += file.ReadLine();
            batch += "\r\n";
            if (batch.size() >= (1u << 20))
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
