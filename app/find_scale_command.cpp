/*
 * Listens on the serial ports one after another for settings under which the scale's output makes
 * sense, and saves the best find on request. A port must be present and not refused before
 * FindScale gets it; its result is printed at once and weighed against the one kept so far.
 * Consent to send the read command is shared by the whole run. Settings are written only after the
 * last port, and a failed write turns the exit status into 1.
 */
#include "app/find_scale_command.h"

#include "link/line_listen.h"
#include "link/port_map.h"
#include "link/settings_file.h"
#include "platform/errors.h"
#include "scale/scale_command.h"
#include "scale/scale_finder.h"

#include <optional>
#include <string>

namespace veltris {

namespace {
// The read command as the question shows it: "SI".
std::string readCommandName()
{
    std::string bytes(CommandBytes(ScaleCommand::Read));
    // Trailing line-end bytes would break the question's sentence; only this copy loses them.
    while (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n'))
        bytes.pop_back();
    return bytes;
}
} // namespace

int RunFindScale(const CommandLine& cmd, std::FILE* in, std::FILE* out, std::FILE* err)
{
    const std::vector<PortDevice> ports = ResolvePorts(kUsablePorts);
    // Empty means not yet asked. --yes fills it here, otherwise the first question does, and later
    // ports reuse that answer, a no included.
    std::optional<bool> answer;
    if (cmd.yes)
        answer = true;
    std::optional<FindResult> chosen;
    bool searched = false;
    for (int n = 1; n <= kUsablePorts; ++n) {
        if (cmd.findPort != 0 && n != cmd.findPort)
            continue;
        // The user counts ports from 1, TPortType and the vector from 0: COM3 is n = 3 and index
        // 2.
        const auto port = static_cast<TPortType>(n - 1);
        const PortDevice& device = ports[static_cast<size_t>(n - 1)];
        const std::string name = PortName(port) + " (" + device.path + ")";
        if (!DevicePresent(device.path)) {
            if (cmd.findPort != 0)
                std::fprintf(out, "%s: no device there\n", name.c_str());
            continue;
        }
        if (device.refusal != PortRefusal::None) {
            std::fprintf(out, "%s: %s, skipped\n", name.c_str(),
                         device.refusal == PortRefusal::Console ? "the system console" : "a link out of the device root");
            continue;
        }
        searched = true;
        FindOptions options;
        options.pace = ListeningPace();
        options.progress = [&](const std::string& what) { std::fprintf(err, "Listening: %s\n", what.c_str()); };
        options.mayAsk = [&]() {
            if (answer)
                return *answer;
            std::fprintf(err,
                         "Nothing arrived on %s at any setting. Send the scale its read command (%s, which only\n"
                         "asks for the weight; never tare or zero) once at each setting? Answer n to press the\n"
                         "scale's print key instead. [y/n] ",
                         name.c_str(), readCommandName().c_str());
            std::fflush(err);
            char line[64] = {};
            // Only the first character counts. End of input makes fgets return null, which is
            // taken as no, so an unattended run without --yes does not consent.
            answer = std::fgets(line, sizeof line, in) && (line[0] == 'y' || line[0] == 'Y');
            if (!*answer)
                std::fprintf(err, "Nothing is sent. Press the scale's print key now and then while it listens.\n");
            return *answer;
        };
        StopSignal never;
        const FindResult result = FindScale(port, device.path, options, never);
        std::fprintf(out, "%s: %s\n", name.c_str(), ResultWords(result).c_str());
        std::fflush(out);
        const bool heard = result.outcome == FindOutcome::Weighings || result.outcome == FindOutcome::Text;
        // Weighings on COM2 replace mere text from COM1, but not the other way round; between
        // equal outcomes the earlier port stays.
        if (heard && (!chosen || (chosen->outcome == FindOutcome::Text && result.outcome == FindOutcome::Weighings)))
            chosen = result;
    }
    if (!searched && cmd.findPort == 0) {
        std::fprintf(out, "No serial port is present (see veltris --list-ports).\n");
        return 1;
    }
    if (!chosen)
        return 1;
    if (cmd.apply) {
        std::string path = kSettingsFileName;
        // The current folder is not changed here, so --desktop needs the full path.
        if (cmd.desktop) {
            const std::string folder = DesktopWorkFolder();
            if (folder.empty()) {
                std::fprintf(err, "veltris: the folder for the settings cannot be made\n");
                return 1;
            }
            path = folder + "/" + kSettingsFileName;
        }
        try {
            WriteSettingsFile(chosen->settings, path);
        } catch (const Exception& e) {
            std::fprintf(err, "veltris: the settings could not be written to %s: %s\n", path.c_str(), e.what());
            return 1;
        }
        std::fprintf(out, "Written to %s: %s, %s\n", path.c_str(), PortName(chosen->settings.Port).c_str(),
                     SettingsWords(chosen->settings).c_str());
    }
    return 0;
}

} // namespace veltris
