#include "platform/program_settings.h"

#include "platform/errors.h"
#include "platform/textfile.h"

#include <algorithm>

namespace veltris {

namespace {
// A settings file is a handful of lines; anything larger is not one.
constexpr uint64_t kLargest = 64 * 1024;

std::string trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
} // namespace

ProgramSettings ProgramSettings::Read(const std::string& path)
{
    ProgramSettings settings;
    settings.path_ = path;
    if (path.empty())
        return settings;
    try {
        TextFileReader in(path);
        if (in.Size() > kLargest)
            return settings;
        while (!in.AtEnd()) {
            // The reader ends a line at CR; a file written on Linux by hand
            // ends its lines with LF alone.
            const std::string lines = in.ReadLine();
            size_t from = 0;
            while (from <= lines.size()) {
                const size_t end = std::min(lines.find('\n', from), lines.size());
                const std::string line = lines.substr(from, end - from);
                from = end + 1;
                const size_t eq = line.find('=');
                if (eq == std::string::npos || trimmed(line).rfind('#', 0) == 0)
                    continue;
                const std::string key = trimmed(line.substr(0, eq));
                if (!key.empty())
                    settings.values_[key] = trimmed(line.substr(eq + 1));
            }
        }
    } catch (const std::exception&) {
        // Missing or unreadable: the program's defaults.
    }
    return settings;
}

std::string ProgramSettings::Get(const std::string& key, const std::string& otherwise) const
{
    const auto it = values_.find(key);
    return it == values_.end() ? otherwise : it->second;
}

void ProgramSettings::Set(const std::string& key, const std::string& value)
{
    // A value is one line: a line end in it would make a key of its own.
    std::string v;
    for (char c : value)
        if (c != '\r' && c != '\n')
            v += c;
    values_[key] = v;
}

std::string ProgramSettings::Write() const
{
    if (path_.empty())
        return "The folder for the program's settings is not known.";
    try {
        MakeSettingsFolder(path_);
        TextFileWriter out(path_);
        for (const auto& [key, value] : values_)
            out.WriteLine(key + "=" + value);
        out.Close();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace veltris
