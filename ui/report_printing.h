// Print... of the Weighings window: the weighing report through the
// system's printers (its print dialog, then the report drawn on the printer
// chosen, scaled to its paper). A build without Qt Print Support (the
// Windows build, until its Qt has the module) has none: CanPrintReports()
// is false there, and the window shows no Print... button; the PDF of
// Report... is printed instead.
#pragma once

class QWidget;

namespace veltris {

struct WeighingsReport;

bool CanPrintReports();
// Asks for a printer and prints; false when the user cancelled. Throws
// Exception when the printer cannot be drawn on.
bool PrintReport(const WeighingsReport& report, QWidget* parent);

} // namespace veltris
