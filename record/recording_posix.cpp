// The recording on Linux: the session's end comes as an ending signal
// (SIGHUP, SIGTERM), which the recorder's own hook handles; a file under the
// home folder is named as ~/...
#include "record/recording_os.h"

#include "record/journal_names.h"
#include "record/recovery.h"

#include <QAbstractNativeEventFilter>

#include <ctime>

#include <climits>
#include <cstdlib>
#include <vector>

namespace veltris {

std::string AsTheUserKnowsIt(const std::string& path)
{
    // The home folder as HOME names it, and as getcwd() names it (links
    // resolved), which is how the recovered file's folder was found.
    const char* home = std::getenv("HOME");
    if (!home || *home != '/')
        return path;
    std::vector<std::string> homes{home};
    if (char real[PATH_MAX]; ::realpath(home, real))
        homes.emplace_back(real);
    for (std::string h : homes) {
        while (!h.empty() && h.back() == '/')
            h.pop_back();
        if (!h.empty() && path.size() > h.size() + 1 && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/')
            return "~" + path.substr(h.size());
    }
    return path;
}

} // namespace veltris

namespace veltris::journal_names {

std::string StampOf(std::time_t t)
{
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

} // namespace veltris::journal_names

namespace veltris::recording_os {

const char* const kNoStateFolder = "Received bytes cannot be kept on disk until they are saved: neither "
                                   "XDG_STATE_HOME nor HOME names an absolute folder. The program goes on without "
                                   "it.";

std::unique_ptr<QAbstractNativeEventFilter> FlushAtSessionEnd(ReceiveRecorder&) { return nullptr; }

} // namespace veltris::recording_os
