// The Weighings window's record of the weighings: the Next ID, the
// check-weighing settings, the statistics under the table, the chart and
// the report, made and wired here, apart from the window's own controls.
#include "ui/weighings_form.h"

#include "platform/application.h"
#include "scale/weighings.h"
#include "ui/check_weighing_panel.h"
#include "ui/report_printing.h"
#include "ui/sample_id_field.h"
#include "ui/statistics_line.h"
#include "ui/weight_chart.h"
#include "ui/weighings_report.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace veltris {

namespace {
// Under, OK and over, in the table and the big display.
QColor checkColour(Verdict c)
{
    return c == Verdict::Under ? QColor(0xf0, 0xa0, 0x30) : c == Verdict::Over ? QColor(0xf0, 0x50, 0x50)
                                                                             : QColor(0x7c, 0xf0, 0x9c);
}

QPushButton* button(const char* caption, QWidget* parent)
{
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setAutoDefault(false);
    return b;
}
} // namespace

void TWeighingsForm::makeRecord(QHBoxLayout* buttons)
{
    IdField = new TSampleIdField(list_, this);
    CheckPanel = new TCheckWeighingPanel(list_, this);
    Statistics = new TStatisticsLine(list_, Table, this);
    Chart = new TWeightChart(list_, this);
    Report = button("Re&port...", this);
    Report->setToolTip(QStringLiteral("The weighings, their statistics and the chart in a PDF to sign"));
    buttons->insertWidget(3, Report);
    if (CanPrintReports()) {
        Print = button("Pri&nt...", this);
        Print->setToolTip(QStringLiteral("The same report on one of the system's printers"));
        buttons->insertWidget(4, Print);
        connect(Print, &QPushButton::clicked, this, Guarded([this](bool) {
            PrintReport(ReportOf(list_, DescribeLine ? DescribeLine() : std::string()), this);
        }));
    }
    ReportDialog.Filter = "PDF files|*.pdf|All files|*.*";
    connect(Report, &QPushButton::clicked, this, Guarded([this](bool) { ReportClick(); }));
    // The table and its statistics over the chart, the user sharing the room between them.
    auto* tablePart = new QWidget(this);
    auto* tableLayout = new QVBoxLayout(tablePart);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->addWidget(Table, 1);
    tableLayout->addWidget(Statistics);
    recordSplitter_ = new QSplitter(Qt::Vertical, this);
    recordSplitter_->addWidget(tablePart);
    recordSplitter_->addWidget(Chart);
    recordSplitter_->setStretchFactor(0, 1);
    recordSplitter_->setStretchFactor(1, 1);
    recordSplitter_->setSizes({3, 2});
    recordSplitter_->setChildrenCollapsible(false);
    // The statistics, the counts and the chart follow the table.
    auto changed = [this] {
        Statistics->Changed();
        CheckPanel->Changed();
        Chart->Changed();
    };
    connect(Table->model(), &QAbstractItemModel::rowsInserted, this, changed);
    connect(Table->model(), &QAbstractItemModel::rowsRemoved, this, changed);
    connect(Table->model(), &QAbstractItemModel::modelReset, this, changed);
    connect(Table->model(), &QAbstractItemModel::dataChanged, this, changed);
    CheckPanel->OnChanged = [this] {
        Chart->update();
        if (const auto& last = list_.LastReading())
            showCheck(*last);
    };
    CheckPanel->Count();
}

void TWeighingsForm::showCheck(const Reading& r)
{
    // The live reading judged as a weighing would be, in the display's colour.
    CheckPanel->FollowUnit(r.unit);
    const Verdict check = r.stable ? list_.Checks.Judge(r.weight, r.unit) : Verdict::None;
    CheckMark->setText(QString::fromLatin1(VerdictName(check)).toUpper());
    if (check == Verdict::None)
        return;
    QPalette p = Weight->palette();
    p.setColor(QPalette::WindowText, checkColour(check));
    for (QLabel* l : {Weight, Unit, CheckMark})
        l->setPalette(p);
}

void TWeighingsForm::ReportClick()
{
    if (!ReportDialog.Execute(this))
        return;
    WriteWeighingsReport(ReportOf(list_, DescribeLine ? DescribeLine() : std::string()), ReportDialog.FileName);
}

} // namespace veltris
