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

// Replaces the transcript with the file's lines, each followed by CR LF. A
// file that cannot be opened leaves the transcript as it was; a read that
// fails part way leaves the lines read before it. Raises EInOutError.
// `progress`, when given, is told after each batch how much of the file has
// been read and how large it is.
using LoadProgress = std::function<void(uint64_t taken, uint64_t size)>;
void LoadTranscript(TMemo& memo, const std::string& path, const LoadProgress& progress = {});

// Writes the transcript's text and CR LF. The file is replaced whole or not at
// all. Raises EInOutError.
void SaveTranscript(const TMemo& memo, const std::string& path);

} // namespace veltris
