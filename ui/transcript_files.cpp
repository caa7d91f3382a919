#include "ui/transcript_files.h"

#include "platform/errors.h"
#include "platform/memory.h"
#include "platform/textfile.h"
#include "ui/transcript_view.h"

#include <algorithm>
#include <cstdio>

namespace veltris {

std::string WithTextExtension(const std::string& name)
{
    if (name.size() >= 4 && name[name.size() - 4] == '.')
        return name;
    return name + ".txt";
}

namespace {

// Memory left free for the rest of the program (the view, the channel, the
// window system) beside what a load takes: as much again as the load for a
// small file (which leaves even a nearly full system), up to this.
constexpr uint64_t kMemoryReserve = 64ull << 20;
// How often a load looks at the memory again. A transcript grows up to twice
// as fast as its file is read (a file of lone CRs): up to 32 MiB between two
// looks, less than the reserve; and the last 64 MiB of a file, where the
// reserve shrinks, go on only with twice their size free.
constexpr uint64_t kMemoryLookEvery = 16ull << 20;

std::string sizeText(uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit + 1 < 6) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// Raises the error that refuses a load when what is still to come does not
// fit into the memory the program can still take.
void refuseBeyondMemory(const std::string& path, uint64_t size, uint64_t toCome)
{
    const uint64_t available = AvailableMemory();
    const uint64_t reserve = std::min(toCome, kMemoryReserve);
    if (available >= reserve && available - reserve >= toCome)
        return;
    throw Exception("Not enough memory to load " + path + ": the file holds " + sizeText(size) + " and " +
                    sizeText(available) + " of memory is free. The transcript is left as it was.");
}

} // namespace

bool LoadTranscript(TMemo& memo, const std::string& path, const LoadProgress& progress)
{
    TextFileReader file(path);
    refuseBeyondMemory(path, file.Size(), file.Size());
    // Lines go into a transcript of their own in batches, and that takes the
    // view's place when complete.
    // A line longer than a batch goes in piece by piece, so that even a
    // file that is one huge line is never held twice.
    // A batch is small enough that counting its rows (a file of line ends
    // is a line per byte) never holds the window still for long between two
    // looks at its events.
    TMemo::Staged loaded = memo.BeginStaged();
    constexpr size_t kBatch = 1 << 18;
    std::string batch;
    batch.reserve(kBatch + 2);
    uint64_t nextMemoryLook = kMemoryLookEvery;
    // False when the load is to stop.
    auto flush = [&] {
        loaded.Append(batch);
        batch.clear();
        if (file.Taken() >= nextMemoryLook) {
            nextMemoryLook = file.Taken() + kMemoryLookEvery;
            refuseBeyondMemory(path, file.Size(), file.Size() - file.Taken());
        }
        return !progress || progress(file.Taken(), file.Size());
    };
    try {
        while (!file.AtEnd()) {
            while (!file.ReadLinePiece(batch, kBatch - std::min(batch.size(), kBatch - 1)))
                if (!flush())
                    return false;
            batch += "\r\n";
            if (batch.size() >= kBatch && !flush())
                return false;
        }
    } catch (const EInOutError&) {
        // A read that fails part way: the lines read before it are the
        // transcript.
        loaded.Append(batch);
        memo.TakeStaged(std::move(loaded));
        throw;
    }
    loaded.Append(batch);
    file.Close();
    memo.TakeStaged(std::move(loaded));
    return true;
}

void SaveTranscript(const TMemo& memo, const std::string& path)
{
    TextFileWriter file(path);
    file.Reserve(memo.Model().Size() + 2);
    memo.Model().ForEachPiece([&](std::string_view piece) { file.Write(piece); });
    file.Write("\r\n");
    file.Close();
}

} // namespace veltris
