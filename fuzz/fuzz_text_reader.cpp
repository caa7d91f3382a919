// The text-line reader against a plain statement of the line rules, with
// files past the reader's 64 KiB chunks (plain inputs up to 256 KiB, runs up
// to 2 MiB: see runs.h).
#include "platform/textfile.h"
#include "runs.h"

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
    // Whole stretches at a time (inputs reach megabytes, and a byte-by-byte
    // loop here would cost more than the reader under test).
    const std::string data = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < data.size()) {
        const size_t cr = data.find('\r', at);
        if (cr == std::string::npos) {
            lines.push_back(data.substr(at));
            break;
        }
        lines.push_back(data.substr(at, cr - at));
        at = cr + 1;
        if (at < data.size() && data[at] == '\n')
            ++at;
    }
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
    std::string bytes;
    if (fuzz_input::IsRuns(data, size)) {
        for (const auto& run : fuzz_input::Runs(data, size, 1))
            bytes.append(run.count, run.value);
    } else {
        bytes.assign(reinterpret_cast<const char*>(data), size);
    }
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
