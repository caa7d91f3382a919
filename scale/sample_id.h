// Sample IDs, typed or scanned before a weighing, and the one that comes
// after each weighing: the last number in the ID counts on, keeping its
// width ("S-009" -> "S-010", "A7" -> "A8") and growing only when it must
// ("S-999" -> "S-1000"); what follows the number stays ("P12-b" -> "P13-b").
// An ID without a digit counts on in its last letters, as columns of a
// spreadsheet do ("Box-A" -> "Box-B", "AZ" -> "BA", "z" -> "aa"). An ID with
// neither stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace veltris {

std::string NextSampleId(std::string_view id);

} // namespace veltris
