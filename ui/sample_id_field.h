// The Weighings window's "Next ID": the sample ID the next weighing takes,
// typed or read by a barcode scanner (a scanner types the ID and Enter,
// which ends it). After each weighing the field shows the ID that follows
// (S-009, S-010, ...). Empty: weighings have no ID.
#pragma once

#include <QWidget>

class QLineEdit;

namespace veltris {

class WeighingList;

class TSampleIdField : public QWidget {
public:
    explicit TSampleIdField(WeighingList& list, QWidget* parent = nullptr);
    ~TSampleIdField() override;

    QLineEdit* NextId;

private:
    void take();

    WeighingList& list_;
};

} // namespace veltris
