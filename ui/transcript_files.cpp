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
    std::string text;
    try {
        while (!file.AtEnd()) {
            text += file.ReadLine();
            text += "\r\n";
        }
    } catch (...) {
        memo.SetText(std::move(text));
        throw;
    }
    file.Close();
    memo.SetText(std::move(text));
}

void SaveTranscript(const TMemo& memo, const std::string& path)
{
    TextFileWriter file(path);
    file.Write(memo.Text());
    file.Write("\r\n");
    file.Close();
}

} // namespace veltris
