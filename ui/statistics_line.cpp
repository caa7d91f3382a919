/*
 * Keeps a label's text in step with a table's selection over a weighing list. Selection changes go
 * to Changed(), which starts one timer for a whole burst; Update() then reads list and selection
 * afresh.
 */
#include "ui/statistics_line.h"

#include "scale/weighing_statistics.h"
#include "scale/weighings.h"

#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>

#include <set>

namespace veltris {

TStatisticsLine::TStatisticsLine(WeighingList& list, QTableView* table, QWidget* parent)
    : QLabel(parent), list_(list), table_(table)
{
    setObjectName(QStringLiteral("Statistics"));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setWordWrap(true);
    // The table must have its model by now: a later setModel() would bring a new selection model,
    // not connected here.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { Changed(); });
    Update();
}

void TStatisticsLine::Changed()
{
    if (pending_)
        return;
    pending_ = true;
    QTimer::singleShot(100, this, [this] { Update(); });
}

void TStatisticsLine::Update()
{
    pending_ = false;
    const auto& items = list_.Items();
    std::set<int> rows;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows())
        rows.insert(i.row());
    StatisticsBuilder b;
    if (rows.empty()) {
        for (const Weighing& w : items)
            b.Add(w.reading.weight, w.reading.unit);
    } else {
        // A table row serves as index into the list, so both must keep the same order; rows past
        // the list's end are skipped.
        for (int row : rows)
            if (row >= 0 && static_cast<size_t>(row) < items.size())
                b.Add(items[static_cast<size_t>(row)].reading.weight, items[static_cast<size_t>(row)].reading.unit);
    }
    const std::string line = StatisticsLine(b.Result());
    setText(line.empty() ? QStringLiteral("No weighings")
                         : (rows.empty() ? QString() : QStringLiteral("Selected: ")) + QString::fromStdString(line));
}

} // namespace veltris
