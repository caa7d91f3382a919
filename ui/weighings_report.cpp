/*
 * Turns a list of weighings into a signed-off A4 report, painted the same way for a PDF file and
 * for another paged device. ReportOf gathers the data, WriteWeighingsReport opens the file and
 * hands a PDF writer to PaintWeighingsReport, and that function first shares the rows out over
 * pages and then draws them. Everything is laid out in dots of a fixed 150 dpi page and scaled
 * once to the device. The row capacities and the drawing use the same constants, so a change to a
 * height must suit both. Zero pages is the sign of failure between painter and writer.
 */
#include "ui/weighings_report.h"

#include "link/com_port.h"
#include "link/serial_device.h"
#include "platform/errors.h"
#include "scale/reading_series.h"
#include "scale/weighing_statistics.h"
#include "scale/weighing_text.h"
#include "scale/weighings.h"
#include "ui/weight_chart.h"

#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSysInfo>

#include <algorithm>
#include <cmath>

namespace veltris {

namespace {

// The page at 150 dots an inch: A4 is 1240 x 1754, the margins 15 mm.
constexpr int kDpi = 150;
// Millimetres to dots: 15 / 25.4 * 150 is about 88.6.
constexpr double kMargin = 15 / 25.4 * kDpi;
constexpr double kPageW = 210 / 25.4 * kDpi, kPageH = 297 / 25.4 * kDpi;
constexpr double kRow = 19;          // a row of the table
// Both tops count from the margin, not from the paper's edge. The first page's 610 dots must hold
// the title, the source lines, the statistics and the chart.
constexpr double kFirstTop = 610;    // where the first page's table starts
constexpr double kLaterTop = 60;     // and a later page's
constexpr double kSignatures = 140;  // the lines to sign, at the end
constexpr double kFooter = 30;

// The lowest y for rows and signatures, about 1635 of the page's 1754 dots; the footer is drawn
// just below it.
double bottom() { return kPageH - kMargin - kFooter; }

// One row is taken off for the table's head. The first page has 936.8 dots from 698.6 to 1635.4:
// 49 whole rows, so 48 weighings. The head takes two dots more than a row, which the rounding down
// leaves room for at the present sizes.
int rowsBetween(double top, double bottomEdge) { return static_cast<int>((bottomEdge - top) / kRow) - 1; }

// The limits of each unit on one line, joined by "; ". A target of 100 g with 2 below and 3 above
// reads "100 g −2 g +3 g", or "100 g −2 % +3 %" when the limits are percentages; the target itself
// keeps its unit in both cases.
std::string checkLimitsText(const CheckWeighing& checks)
{
    std::string text;
    for (const auto& [unit, l] : checks.limits) {
        const std::string u = l.percent ? " %" : " " + unit;
        text += (text.empty() ? "" : "; ") + l.target.Text() + " " + unit + " \u2212" + l.below.Text() + u + " +" +
                l.above.Text() + u;
    }
    return text;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// The weighings are copied, but the readings and the checks are only pointed to: the list must
// outlive the report. The scale's name is not filled in here, and an empty one is printed as "not
// said by the scale".
WeighingsReport ReportOf(const WeighingList& list, std::string source)
{
    WeighingsReport r;
    r.source = std::move(source);
    r.FillComputerAndUser();
    r.weighings.assign(list.Items().begin(), list.Items().end());
    r.readings = &list.AllSeries();
    r.checks = &list.Checks;
    return r;
}

// The parity and stop bit enums index the two tables directly, so the order of the texts must
// follow the order of the enum values. Data bits count from 5: a value of 3 prints "8 data bits".
std::string LineText(const TComPort& port)
{
    static const char* parity[] = {"no parity", "odd parity", "even parity", "mark parity", "space parity"};
    static const char* stop[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
    return PortName(port.Port()) + " (" + DevicePathFor(port.Port()) + "), " +
           std::to_string(BaudRateValue(port.BaudRate())) + " bit/s, " +
           std::to_string(static_cast<int>(port.DataBits()) + 5) + " data bits, " +
           parity[static_cast<int>(port.ParityBits())] + ", " + stop[static_cast<int>(port.StopBits())];
}

void WeighingsReport::FillComputerAndUser()
{
    computer = QSysInfo::machineHostName().toStdString();
    // The login's name as the session gives it (USER, LOGNAME; USERNAME on
    // Windows), else the name of the home folder.
    QString name;
    // The first variable that is not empty wins; the later ones are then not looked at.
    for (const char* variable : {"USER", "LOGNAME", "USERNAME"})
        if (name.isEmpty())
            name = qEnvironmentVariable(variable);
    // A home of /home/lab gives "lab".
    if (name.isEmpty())
        name = QDir::home().dirName();
    user = name.toStdString();
}

// The capacity of a page without signatures: 48 rows on the first, 77 on a later one. The last
// page takes fewer, 40 or 69, because the signatures need their room. It shares rowsBetween with
// the painting, so the two agree.
int ReportRowsPerPage(bool firstPage)
{
    return rowsBetween(firstPage ? kMargin + kFirstTop : kMargin + kLaterTop, bottom());
}

// Writes the PDF and returns its number of pages; throws when the file cannot be opened, painted
// or completely written.
int WriteWeighingsReport(const WeighingsReport& r, const std::string& path)
{
    QFile file(q(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception("The report " + path + " cannot be written (" + file.errorString().toStdString() + ").");
    int pages = 0;
    {
        // The writer lives in its own block so that it is gone, with its last output handed to the
        // file, before the file is closed.
        QPdfWriter pdf(&file);
        pdf.setResolution(kDpi);
        // No margins on the device, as the layout keeps its own 15 mm.
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        pdf.setTitle(QStringLiteral("Weighing report"));
        pdf.setCreator(QStringLiteral("Veltris"));
        pages = PaintWeighingsReport(pdf, r);
        if (pages == 0)
            throw Exception("The report " + path + " cannot be written.");
    }
    file.close();
    // Asked after close(), which writes out what is still buffered: a full disk may show only
    // then.
    if (file.error() != QFile::NoError)
        throw Exception("The report " + path + " cannot be written (" + file.errorString().toStdString() + ").");
    return pages;
}

// Paints the whole report and returns the number of pages, or 0 when the painter cannot begin or
// end. The pages are settled before anything is drawn, because each footer names the total.
int PaintWeighingsReport(QPagedPaintDevice& device, const WeighingsReport& r)
{
    // The pages: the rows each holds, and whether the signatures fit after
    // the last rows or need a page of their own.
    std::vector<std::pair<size_t, size_t>> pages; // first row, rows
    size_t next = 0;
    const size_t n = r.weighings.size();
    bool signaturesPlaced = false;
    // Runs until a page has room for the signatures, so there is at least one page, even with no
    // weighings. 100 weighings give 48 and 52 rows. 45 fit the first page's 48 but not the 40
    // beside the signatures, so they fill page one and a second page with no rows carries the
    // signatures.
    for (bool first = true; !signaturesPlaced; first = false) {
        const double top = kMargin + (first ? kFirstTop : kLaterTop);
        // Clamped at zero before the cast, since a negative count would become a huge size_t. The
        // loop ends only because a page holds at least one row: keep that true when changing the
        // heights.
        const size_t fit = static_cast<size_t>(std::max(0, rowsBetween(top, bottom())));
        const size_t fitWithSignatures = static_cast<size_t>(std::max(0, rowsBetween(top, bottom() - kSignatures)));
        const size_t left = n - next;
        if (left <= fitWithSignatures) {
            pages.push_back({next, left});
            next = n;
            signaturesPlaced = true;
        } else {
            const size_t take = std::min(left, fit);
            pages.push_back({next, take});
            next += take;
        }
    }

    QPainter p;
    if (!p.begin(&device))
        return 0;
    // The page is laid out as A4 at 150 dots an inch, and drawn scaled to
    // the device's page (a printer's resolution, another paper).
    const QRectF paper = device.pageLayout().fullRectPixels(device.logicalDpiX());
    // The smaller ratio keeps the whole layout on the paper in its proportions. A4 at 600 dpi
    // gives about 4; Letter at 150 dpi gives 1650 / 1754, about 0.94, decided by its height.
    const double scale = std::min(paper.width() / kPageW, paper.height() / kPageH);
    p.scale(scale, scale);
    // Sizes in the layout's own dots (points at 150 dots an inch), so that
    // the text scales with the page.
    auto dots = [](double points) { return static_cast<int>(std::lround(points * kDpi / 72)); };
    QFont body(QStringLiteral("DejaVu Sans"));
    // Pixel sizes, not point sizes: the painter would fit points to the device's resolution and
    // the scale would then enlarge them again. 8.5 points become 18 dots, which just fits a 19 dot
    // row.
    body.setPixelSize(dots(8.5));
    QFont small = body;
    small.setPixelSize(dots(7.5));
    QFont bold = body;
    bold.setBold(true);
    QFont title = body;
    title.setPixelSize(dots(16));
    title.setBold(true);
    const QColor ink(0x20, 0x24, 0x28), grey(0x70, 0x78, 0x80), rule(0xc8, 0xcc, 0xd0);
    const double left = kMargin, right = kPageW - kMargin, width = right - left;
    const QString made = r.made.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    // The columns of the table: #, time, ID, weight, unit, mode, check.
    const double colX[] = {left, left + 60, left + 300, left + 560, left + 770, left + 860, left + 980};
    auto drawTableHead = [&](double y) {
        p.setFont(bold);
        p.setPen(ink);
        const char* names[] = {"#", "Time", "ID", "Weight", "Unit", "Mode", "Check"};
        for (int c = 0; c < 7; ++c) {
            // A cell ends 12 dots before the next column, the last one before the right margin.
            // drawRow uses the same sum, so the heads stand over their columns.
            const QRectF cell(colX[c], y, (c < 6 ? colX[c + 1] : right) - colX[c] - 12, kRow);
            p.drawText(cell, (c == 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, QString::fromLatin1(names[c]));
        }
        p.setPen(QPen(ink, 1.5));
        p.drawLine(QPointF(left, y + kRow), QPointF(right, y + kRow));
    };
    // `i` counts through all weighings, not within the page, so the numbers and the shading of
    // alternate rows carry on over a page break: index 48, the first row of page two, prints as
    // 49.
    auto drawRow = [&](double y, size_t i) {
        const Weighing& w = r.weighings[i];
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(w.time.time_since_epoch()).count());
        const QString cells[] = {QString::number(i + 1), t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), q(w.id),
                                 q(w.reading.weight), q(w.reading.unit), QString::fromLatin1(ModeName(w.reading.mode)),
                                 QString::fromLatin1(VerdictName(w.check))};
        if (i % 2 == 1)
            p.fillRect(QRectF(left, y, width, kRow), QColor(0xf3, 0xf5, 0xf7));
        p.setFont(body);
        for (int c = 0; c < 7; ++c) {
            const QRectF cell(colX[c], y, (c < 6 ? colX[c + 1] : right) - colX[c] - 12, kRow);
            QColor colour = ink;
            if (c == 6)
                colour = w.check == Verdict::Under ? QColor(0xb0, 0x70, 0x00)
                         : w.check == Verdict::Over ? QColor(0xc0, 0x20, 0x20)
                                                  : QColor(0x10, 0x80, 0x3c);
            p.setPen(colour);
            p.drawText(cell, (c == 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                       p.fontMetrics().elidedText(cells[c], Qt::ElideRight, static_cast<int>(cell.width())));
        }
    };

    for (size_t page = 0; page < pages.size(); ++page) {
        // Beginning the painter has opened the first page already; a new page before it would
        // leave a blank one.
        if (page > 0)
            device.newPage();
        double y = kMargin;
        if (page == 0) {
            p.setFont(title);
            p.setPen(ink);
            p.drawText(QRectF(left, y, width, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Weighing report"));
            y += 60;
            // Where the numbers came from.
            const std::pair<const char*, std::string> lines[] = {
                {"Made", made.toStdString()},
                {"Source", r.source},
                {"Scale", r.scale.empty() ? std::string("not said by the scale") : r.scale},
                {"Computer", r.computer},
                {"User", r.user},
                {"Check", r.checks && r.checks->enabled && !r.checks->limits.empty() ? checkLimitsText(*r.checks)
                                                                                       : std::string("no limits set")},
            };
            for (const auto& [label, value] : lines) {
                p.setFont(bold);
                p.setPen(grey);
                p.drawText(QRectF(left, y, 150, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(label));
                p.setFont(body);
                p.setPen(ink);
                p.drawText(QRectF(left + 150, y, width - 150, 24), Qt::AlignLeft | Qt::AlignVCenter,
                           p.fontMetrics().elidedText(q(value), Qt::ElideMiddle, static_cast<int>(width - 150)));
                y += 24;
            }
            y += 10;
            // The statistics, a line a unit, with the counts of the checks.
            StatisticsBuilder b;
            // A weighing with no verdict adds to none of the three, so a list that was never
            // checked gets no line of checks below.
            size_t under = 0, ok = 0, over = 0;
            for (const Weighing& w : r.weighings) {
                b.Add(w.reading.weight, w.reading.unit);
                under += w.check == Verdict::Under;
                ok += w.check == Verdict::Ok;
                over += w.check == Verdict::Over;
            }
            p.setFont(bold);
            p.drawText(QRectF(left, y, width, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Statistics"));
            y += 24;
            p.setFont(body);
            const auto stats = b.Result();
            if (stats.empty()) {
                p.drawText(QRectF(left, y, width, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("No weighings"));
                y += 24;
            }
            for (const UnitStatistics& s : stats) {
                p.drawText(QRectF(left, y, width, 24), Qt::AlignLeft | Qt::AlignVCenter,
                           p.fontMetrics().elidedText(q(StatisticsLine({s})), Qt::ElideRight, static_cast<int>(width)));
                y += 24;
                // Stops after six units at the present heights. Together with the line of checks
                // that still leaves the chart about 164 dots; with one unit it has about 284.
                if (y > kMargin + 380)
                    break; // more units than room: the table still has them all
            }
            if (under + ok + over > 0) {
                p.drawText(QRectF(left, y, width, 24), Qt::AlignLeft | Qt::AlignVCenter,
                           QStringLiteral("Checks: %1 under \u00b7 %2 OK \u00b7 %3 over").arg(under).arg(ok).arg(over));
                y += 24;
            }
            // The chart, in the room left above the table: of the first
            // unit's readings, or of its weighings.
            const double chartTop = y + 16, chartH = kMargin + kFirstTop - 24 - chartTop;
            // The unit of the first weighing; without weighings, the first unit that has readings;
            // else an empty name and an empty chart.
            const std::string unit = r.weighings.empty()
                                         ? (r.readings && !r.readings->empty() ? r.readings->begin()->first : "")
                                         : r.weighings.front().reading.unit;
            // Declared outside the branch because `series` may point to it until the chart is
            // painted.
            ReadingSeries own;
            const ReadingSeries* series = nullptr;
            if (r.readings && r.readings->count(unit))
                series = &r.readings->at(unit);
            else {
                // No readings kept for this unit: the curve is built from the weighings
                // themselves.
                for (const ChartMark& m : MarksOf(r.weighings, unit))
                    own.Add(m.ms, m.value);
                series = &own;
            }
            int64_t from = series->Empty() ? 0 : series->FirstMs(), to = series->Empty() ? 1 : series->LastMs();
            // A fortieth of the span on each side, at least a second: ten minutes get 15 s. The
            // minimum also keeps the time axis from having zero length when there is a single
            // reading.
            const int64_t pad = std::max<int64_t>((to - from) / 40, 1000);
            from -= pad, to += pad;
            p.setFont(small);
            PaintWeightChart(p, QRectF(left, chartTop, width, chartH), series, MarksOf(r.weighings, unit),
                             r.checks ? r.checks->For(unit) : nullptr, unit, from, to);
            // The table starts at the fixed top that the row count assumed, however much the
            // header took.
            y = kMargin + kFirstTop;
        } else {
            p.setFont(small);
            p.setPen(grey);
            p.drawText(QRectF(left, y, width, 30), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("Weighing report, made %1 (continued)").arg(made));
            y = kMargin + kLaterTop;
        }
        // The weighings of this page.
        const auto [firstRow, rows] = pages[page];
        // An empty report still shows the table's head on page one; a later page with only
        // signatures goes without it.
        if (rows > 0 || page == 0) {
            drawTableHead(y);
            y += kRow + 2;
            for (size_t i = firstRow; i < firstRow + rows; ++i, y += kRow)
                drawRow(y, i);
        }
        // The signatures after the last row.
        if (page + 1 == pages.size()) {
            // At the foot of the page, or 50 dots below the last row if that is lower. The first
            // line normally lies at about 1545 and the second 55 further down, both above
            // bottom(); kSignatures is the room kept for them.
            y = std::max(y + 50, bottom() - kSignatures + 50);
            p.setFont(body);
            p.setPen(ink);
            for (const char* who : {"Weighed by", "Checked by"}) {
                p.drawText(QRectF(left, y - 30, 200, 30), Qt::AlignLeft | Qt::AlignBottom, QString::fromLatin1(who));
                p.setPen(QPen(ink, 1));
                p.drawLine(QPointF(left + 200, y), QPointF(left + 700, y));
                p.drawText(QRectF(left + 740, y - 30, 100, 30), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Date"));
                p.drawLine(QPointF(left + 830, y), QPointF(right, y));
                y += 55;
            }
        }
        // The footer.
        p.setPen(QPen(rule, 1));
        p.drawLine(QPointF(left, kPageH - kMargin - kFooter + 4), QPointF(right, kPageH - kMargin - kFooter + 4));
        p.setFont(small);
        p.setPen(grey);
        p.drawText(QRectF(left, kPageH - kMargin - kFooter + 6, width, kFooter), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Veltris \u00b7 %1 weighings \u00b7 made %2").arg(n).arg(made));
        p.drawText(QRectF(left, kPageH - kMargin - kFooter + 6, width, kFooter), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("%1 of %2").arg(page + 1).arg(pages.size()));
    }
    // A device may report its failure only at the end, so this too gives 0 and not the page count.
    if (!p.end())
        return 0;
    return static_cast<int>(pages.size());
}

} // namespace veltris
