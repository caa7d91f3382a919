// The journals of runs that ended without being saved (killed, crashed, the
// power lost), found at the next start and moved next to the user's
// transcripts as veltris-recovered-YYYYMMDD-HHMMSS.txt, and the sentences
// that tell the user so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltris {

struct RecoveredJournal {
    std::string file; // the new name, absolute
    uint64_t bytes = 0;
};
struct JournalRecovery {
    std::vector<RecoveredJournal> recovered;
    // Journals that could not be read or moved: each said once, left where
    // they are.
    std::vector<std::string> problems;
};
// Moves every journal in `journalFolder` that no running program holds and
// that has bytes in it into `workFolder`, never over an existing file (a
// second journal of the same second gets "-2", and so on); removes empty
// ones.
JournalRecovery RecoverJournals(const std::string& journalFolder, const std::string& workFolder);

// The one sentence that tells the user where a run's transcript was kept.
std::string RecoveredText(const RecoveredJournal& r);
// A path as the user knows it: on Linux a file under the home folder as
// ~/..., as the desktop's folder ~/Veltris is spoken of; anything else, and
// every path on Windows, as it is.
std::string AsTheUserKnowsIt(const std::string& path);

} // namespace veltris
