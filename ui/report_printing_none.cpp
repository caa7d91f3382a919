#include "ui/report_printing.h"

namespace veltris {

// Built without Qt Print Support: no printing but through the PDF.
bool CanPrintReports() { return false; }

bool PrintReport(const WeighingsReport&, QWidget*) { return false; }

} // namespace veltris
