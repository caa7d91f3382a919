// Weighings as text: the CSV file that --csv appends to and Export... writes
// (RFC 4180: fields parted by commas, records by CR LF, a field quoted when
// it holds a comma, a quote or a line end, a quote inside doubled), and the
// tab-parted rows Copy puts on the clipboard, which a spreadsheet pastes as
// columns.
#pragma once

#include "scale/reading.h"

#include <string>

namespace veltris {

// "time,weight,unit,mode,line" and CR LF.
std::string CsvHeader();
// One record and CR LF: the time in ISO 8601 with milliseconds and the UTC
// offset of the local time ("2026-03-04T09:15:02.125+01:00"), the weight as
// sent without its padding, the unit, gross/net/tare or nothing, and the
// line as received, always quoted (its bytes read as Latin-1, written as
// UTF-8, NUL left out).
std::string CsvRecord(const Weighing& w);
// The local time with milliseconds and the offset, as the CSV gives it.
std::string IsoTime(WallClock::time_point t);
// Time (local, "2026-03-04 09:15:02"), weight, unit and mode, parted by
// tabs, and a line end.
std::string CopyRow(const Weighing& w);

} // namespace veltris
