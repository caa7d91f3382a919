// The Weighings window's check-weighing settings: on or off, and for a unit
// the target and how far under and over it a weighing may be, in the unit
// or in percent of the target. Each unit keeps its own limits; the counts
// of under, OK and over in the table stand beside them.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace veltris {

class WeighingList;

class TCheckWeighingPanel : public QWidget {
public:
    explicit TCheckWeighingPanel(WeighingList& list, QWidget* parent = nullptr);

    // The limits as shown set for `unit` (the panel shows that unit's).
    void SetLimits(const QString& unit, const QString& target, const QString& below, const QString& above,
                   bool percent);
    // The scale's unit: shown while no unit has limits, so that the limits
    // typed are for it.
    void FollowUnit(const std::string& unit);
    // The counts of the table's weighings, anew: at once, or within 100 ms
    // (once however many weighings came meanwhile).
    void Count();
    void Changed();
    // The limits changed (the chart draws the band anew).
    std::function<void()> OnChanged;

    QCheckBox* Enabled;
    QComboBox* Unit;
    QLineEdit* Target;
    QLineEdit* Below;
    QLineEdit* Above;
    QComboBox* Kind; // "unit" or "%"
    QLabel* Counts;

private:
    void showUnit();
    void apply();

    WeighingList& list_;
    bool showing_ = false;
    bool countPending_ = false;
};

} // namespace veltris
