// The weighing report, a PDF to sign: a header saying where the numbers
// came from (when it was made, the port and its line settings, the scale's
// identity where it said it, the computer and the user), the statistics,
// the weight-over-time chart, the table of weighings with their IDs and
// checks, and lines for "Weighed by" and "Checked by" with a date. A4; one
// page holds some 40 weighings, more pages follow as needed, each numbered
// "1 of N". The same report from the Weighings window and from
// `veltris --report WEIGHINGS.csv OUT.pdf`.
#pragma once

#include "scale/check_weighing.h"
#include "scale/reading.h"

#include <QDateTime>

class QPagedPaintDevice;

#include <map>
#include <string>
#include <vector>

namespace veltris {

class ReadingSeries;
class TComPort;
class WeighingList;

struct WeighingsReport {
    QDateTime made = QDateTime::currentDateTime();
    std::string source;     // the port and line settings, or the file read
    std::string scale;      // the scale's identity; "" when it said none
    std::string computer;   // the computer's name
    std::string user;       // the user's name
    std::vector<Weighing> weighings;
    // Every reading by unit, for the chart; none: the chart draws the weighings.
    const std::map<std::string, ReadingSeries>* readings = nullptr;
    const CheckWeighing* checks = nullptr; // the limits, for the band and the header

    // The computer and the user as the system names them.
    void FillComputerAndUser();
};

// The report of the weighings and readings `list` holds now, read from the
// line `source` describes (it refers to `list`, which must outlive it).
WeighingsReport ReportOf(const WeighingList& list, std::string source);

// "COM1 (/dev/ttyUSB0), 9600 bit/s, 8 data bits, no parity, 1 stop bit".
std::string LineText(const TComPort& port);

// Rows of the weighings table on a page of their own, and on the first.
int ReportRowsPerPage(bool firstPage);

// Draws the report on `device` (a PDF writer, a printer), its pages one after
// the other; returns the number of pages, 0 when the device cannot be drawn on.
int PaintWeighingsReport(QPagedPaintDevice& device, const WeighingsReport& report);

// Writes the report to `path`; throws Exception when it cannot be written.
// Returns the number of pages.
int WriteWeighingsReport(const WeighingsReport& report, const std::string& path);

} // namespace veltris
