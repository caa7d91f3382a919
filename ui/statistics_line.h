// The statistics under the Weighings window's table, live: of the selected
// weighings when some are selected, else of all in the table; one set per
// unit (StatisticsLine).
#pragma once

#include <QLabel>

class QTableView;

namespace veltris {

class WeighingList;

class TStatisticsLine : public QLabel {
public:
    TStatisticsLine(WeighingList& list, QTableView* table, QWidget* parent = nullptr);
    // Worked out anew (at most every 100 ms while weighings pour in).
    void Changed();
    // The text for the weighings now chosen, at once.
    void Update();

private:
    WeighingList& list_;
    QTableView* table_;
    bool pending_ = false;
};

} // namespace veltris
