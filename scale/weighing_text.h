// Weighings as text: the CSV file that --csv appends to and Export... writes
// (RFC 4180: fields parted by commas, records by CR LF, a field quoted when
// it holds a comma, a quote or a line end, a quote inside doubled), and the
// tab-parted rows Copy puts on the clipboard, which a spreadsheet pastes as
// columns.
#pragma once

#include "scale/reading.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltris {

// The columns of a weighings file. A new file has them all:
// time,weight,unit,mode,line,id,check,corrects. A file begun by an earlier
// version of the program, whose header is time,weight,unit,mode,line, is
// appended to in its own five columns, so that whatever reads it (a
// spreadsheet's import, a script) keeps reading it; its weighings then go
// without their ID and check, and an ID corrected is not written to it.
enum class CsvLayout { Full, FirstFive };

// The header and CR LF.
std::string CsvHeader(CsvLayout layout = CsvLayout::Full);
// The layout to append in to a file whose first line (without its line
// end) is `header`.
CsvLayout CsvLayoutOf(std::string_view header);
// One record and CR LF: the time in ISO 8601 with milliseconds and the UTC
// offset of the local time ("2026-03-04T09:15:02.125+01:00"), the weight as
// sent without its padding, the unit, gross/net/tare or nothing, and the
// line as received, always quoted (its bytes read as Latin-1, written as
// UTF-8, NUL left out); then the sample's ID, the check ("under", "OK",
// "over" or nothing) and an empty `corrects`.
std::string CsvRecord(const Weighing& w, CsvLayout layout = CsvLayout::Full);
// The record that corrects the ID of a weighing written earlier (the file is
// only ever appended to): the time it was corrected, no weight, unit, mode
// or line (a sum over the column counts the weighing once), the new ID, and
// in `corrects` the time of the weighing it corrects, as its record gives it.
std::string CsvCorrection(const Weighing& w, WallClock::time_point now);

// A weighings file read back (--csv's, or Export's): the weighings in the
// order written, each correction applied to the weighing it names.
struct WeighingsFile {
    std::vector<Weighing> weighings;
    std::string error; // why the text is no weighings file; "" when it is
};
WeighingsFile ParseWeighingsCsv(std::string_view text);

// The readings file of --readings: "time,weight,unit,stable,mode" and a
// record per reading ("stable" or "unstable").
std::string ReadingsCsvHeader();
std::string ReadingCsvRecord(const Reading& r, WallClock::time_point time);
// The local time with milliseconds and the offset, as the CSV gives it.
std::string IsoTime(WallClock::time_point t);
// Time (local, "2026-03-04 09:15:02"), weight, unit, mode, ID and check,
// parted by tabs, and a line end.
std::string CopyRow(const Weighing& w);

} // namespace veltris
