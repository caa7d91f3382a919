// The text-line reader against a plain statement of the line rules.
#include "platform/textfile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// CR ends a line, an LF right after it belongs to the line end, a lone LF
// stays in the text, byte 26 ends the file.
std::vector<std::string> expectedLines(const std::string& bytes)
{
    std::string data = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r') {
            lines.push_back(line);
            line.clear();
            if (i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        } else {
            line += data[i];
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string scratchFile()
{
    static std::string path = [] {
        char tmpl[] = "/tmp/veltris-fuzz-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        return std::string(tmpl);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = scratchFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    veltris::TextFileReader reader(path);
    std::vector<std::string> lines;
    while (!reader.AtEnd())
        lines.push_back(reader.ReadLine());
    if (lines != expectedLines(bytes) || !reader.ReadLine().empty())
        std::abort();
    return 0;
}
