// What the text files' line rules and buffering (textfile.cpp) share with the
// system sides that open, read and put files in place (textfile_posix.cpp,
// textfile_win32.cpp).
#pragma once

#include <cstddef>

namespace veltris::textfile {

// The byte that ends a text file.
constexpr char kEof = 26;
// The reader's buffer, and the most the writer gathers before it writes.
constexpr size_t kChunk = 64 * 1024;

} // namespace veltris::textfile
