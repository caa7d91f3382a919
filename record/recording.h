// What the main window tells the recording of what the scale sends (the
// journal of bytes not yet saved, the log of --log, the weighings file of
// --csv): what was received and weighed, and what became of the transcript.
// Handed to the main window by whoever made the recording; the window
// neither makes nor finds one. Every call returns at once: none waits for
// the disk.
#pragma once

#include "scale/weighings.h"

#include <string>
#include <string_view>

namespace veltris {

// Weighed (a WeighingSink's): a weighing made, its record for the weighings
// file when there is one.
class Recording : public WeighingSink {
public:
    // Bytes received, as they came (NUL bytes too): the log keeps them all,
    // the journal those the transcript keeps (TranscriptBytes).
    virtual void Received(std::string_view bytes) = 0;
    // The transcript is all in a file now: nothing of it is left to recover.
    virtual void TranscriptSaved() = 0;
    // The transcript was cleared, or replaced by a loaded file: what it had
    // received is dropped on purpose, and nothing is left to recover.
    virtual void TranscriptCleared() = 0;
    // The file the weighings are recorded into ("" for none): nothing else
    // may replace it while the program runs.
    virtual std::string WeighingsFile() const { return {}; }

protected:
    ~Recording() = default;
};

} // namespace veltris
