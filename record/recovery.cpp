#include "record/recovery.h"

#include "platform/journal_os.h"
#include "record/journal_names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Which journals recovery takes, the names it gives them, and what it says.
// The system calls are journal_os's (platform/journal_posix.cpp,
// platform/journal_win32.cpp).

namespace veltris {

namespace os = journal_os;
using journal_names::kNewSuffix;
using journal_names::kSuffix;

namespace {

std::string errorText(int err) { return os::ErrorText(err); }

bool endsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool isStamp(const std::string& s)
{
    if (s.size() < 15 || s[8] != '-')
        return false;
    for (size_t i = 0; i < 15; ++i)
        if (i != 8 && (s[i] < '0' || s[i] > '9'))
            return false;
    return true;
}

// Moves the journal open as `file` to a new name in `workFolder`; the name,
// or "" with `err` set.
std::string moveJournal(os::Handle file, const std::string& path, const std::string& stamp,
                        const std::string& workFolder, int& err)
{
    for (int k = 1; k < 1000; ++k) {
        const std::string dest = workFolder + os::kSeparator + "veltris-recovered-" + stamp +
                                 (k > 1 ? "-" + std::to_string(k) : std::string()) + ".txt";
        switch (os::MoveNoReplace(file, path, dest, err)) {
        case os::Moved::Done: return dest;
        case os::Moved::Exists: continue;
        case os::Moved::Failed: return {};
        }
    }
    return {}; // `err` says the last name was taken
}

} // namespace

JournalRecovery RecoverJournals(const std::string& journalFolder, const std::string& workFolder)
{
    JournalRecovery out;
    if (journalFolder.empty())
        return out;
    std::vector<std::string> names;
    for (const std::string& name : os::NamesIn(journalFolder))
        if (endsWith(name, kSuffix))
            names.push_back(name);
    std::sort(names.begin(), names.end());
    // Journals that stay where they are, said in one box for each reason
    // (not one for each journal: a working folder that cannot be written
    // keeps every crashed run's there), with the folder they stay in.
    struct Left {
        std::string what; // "cannot be read", "cannot be moved to …"
        int err = 0;
        std::vector<std::string> names;
    } unreadable{"cannot be read", 0, {}}, unmoved{"cannot be moved to " + workFolder, 0, {}};
    auto leave = [](Left& left, const std::string& name, int err) {
        if (left.names.empty())
            left.err = err;
        left.names.push_back(name);
    };
    for (const std::string& name : names) {
        const std::string path = journalFolder + os::kSeparator + name;
        const os::Claim claim = os::ClaimJournal(path);
        if (claim.state == os::Claim::State::Unreadable)
            leave(unreadable, name, claim.err);
        // A journal that a running program holds is that program's.
        if (claim.state != os::Claim::State::Claimed)
            continue;
        if (claim.size == 0) {
            os::RemoveAndClose(claim.file, path); // nothing was left unsaved
            continue;
        }
        std::string stamp = name.substr(0, std::min<size_t>(15, name.size()));
        if (!isStamp(stamp))
            stamp = journal_names::StampOf(claim.modified);
        int err = 0;
        const std::string dest = moveJournal(claim.file, path, stamp, workFolder, err);
        if (dest.empty())
            leave(unmoved, name, err);
        else
            out.recovered.push_back({dest, claim.size});
        os::Close(claim.file);
    }
    for (const Left* left : {&unreadable, &unmoved}) {
        const size_t n = left->names.size();
        if (n == 1) {
            out.problems.push_back("The transcript of an earlier run that ended without being saved is in " +
                                   journalFolder + os::kSeparator + left->names[0] + ", but it " + left->what + " (" +
                                   errorText(left->err) + "). It is left there.");
        } else if (n > 1) {
            std::string list;
            for (const std::string& name : left->names)
                list += (list.empty() ? "" : ", ") + name;
            out.problems.push_back("The transcripts of " + std::to_string(n) +
                                   " earlier runs that ended without being saved are in " + journalFolder + " (" +
                                   list + "), but they " + left->what + " (" + errorText(left->err) +
                                   "). They are left there.");
        }
    }
    // Journals of programs killed while they were being made hold nothing.
    for (const std::string& name : os::NamesIn(journalFolder)) {
        const std::string path = journalFolder + os::kSeparator + name;
        uint64_t size = 0;
        std::time_t modified = 0;
        if (endsWith(name, kNewSuffix) && os::SizeAndTime(path, size, modified) && size == 0 &&
            modified < std::time(nullptr) - 60)
            os::Remove(path);
    }
    return out;
}

std::string RecoveredText(const RecoveredJournal& r)
{
    return "The transcript of the last run, which ended without being saved, was kept in " +
           AsTheUserKnowsIt(r.file) + " (" + std::to_string(r.bytes) + " bytes).";
}

} // namespace veltris
