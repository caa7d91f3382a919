// Loading a text file into the transcript and saving the transcript to one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace veltris {

class TMemo;

// The name a transcript is saved under: unchanged when its fourth character
// from the end is a full stop, else with ".txt" appended.
std::string WithTextExtension(const std::string& name);

// Replaces the transcript with the file's lines, each followed by CR LF. The
// lines are read into a transcript of their own, which takes the view's place
// only when the load is complete: a load stopped part way leaves the
// transcript exactly as it was.
// A file that cannot be opened leaves the transcript as it was (EInOutError);
// so does a file larger than the memory the program can still take, refused
// before a byte is read, or one that finds memory running short part way
// (Exception, naming the file and the sizes). A read that fails part way
// leaves the lines read before it (EInOutError).
// `progress`, when given, is told after each batch how much of the file has
// been read and how large it is; the load goes on while it returns true.
// Returns false when the load was stopped.
using LoadProgress = std::function<bool(uint64_t taken, uint64_t size)>;
bool LoadTranscript(TMemo& memo, const std::string& path, const LoadProgress& progress = {});

// Writes the transcript's text and CR LF. The file is replaced whole or not at
// all. Raises EInOutError.
void SaveTranscript(const TMemo& memo, const std::string& path);

} // namespace veltris
