// The program's own settings, beside the line settings of setuprs232.txt
// (which stay where the behaviour puts them): key=value lines, "#" starting
// a comment, in $XDG_CONFIG_HOME/veltris/settings (default
// ~/.config/veltris/settings) on Linux and %APPDATA%\Veltris\settings on
// Windows. Written whole (TextFileWriter), keys the program does not know
// kept as they were. A file that cannot be read counts as empty; one that
// cannot be written leaves the old one and says why.
#pragma once

#include <map>
#include <string>

namespace veltris {

// The file `name` in the program's own folder of the user's configuration
// (where the settings, the port map and the formats file are kept); "" when
// the user's configuration folder is not known.
std::string ConfigFilePath(const std::string& name);
// "" when the user's configuration folder is not known.
inline std::string ProgramSettingsPath() { return ConfigFilePath("settings"); }

class ProgramSettings {
public:
    // The settings in `path` (default: ProgramSettingsPath()).
    static ProgramSettings Read(const std::string& path = ProgramSettingsPath());

    std::string Get(const std::string& key, const std::string& otherwise = {}) const;
    void Set(const std::string& key, const std::string& value);
    // Writes the file whole, making the program's folder when missing;
    // "" or the error's message.
    std::string Write() const;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::map<std::string, std::string> values_;
};

// Makes the program's settings folder (the one `path` lies in) and, where
// missing, the configuration folder above it.
void MakeSettingsFolder(const std::string& path);

} // namespace veltris
