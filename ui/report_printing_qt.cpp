/*
 * Lets the user set up a printer in a dialog, then has PaintWeighingsReport draw on it; a result
 * of 0 from that counts as failure and throws.
 */
#include "ui/report_printing.h"

#include "platform/errors.h"
#include "ui/weighings_report.h"

#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>

namespace veltris {

bool CanPrintReports() { return true; }

bool PrintReport(const WeighingsReport& report, QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    // Set before the dialog opens, so A4 is only the starting choice and the user can still change
    // it there.
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setFullPage(true);
    printer.setDocName(QStringLiteral("Weighing report"));
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Print the weighing report"));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (PaintWeighingsReport(printer, report) == 0)
        throw Exception("The report cannot be printed on " + printer.printerName().toStdString() + ".");
    return true;
}

} // namespace veltris
