/*
 * Edits the limits held in the weighing list's Checks, which the panel refers to but does not own.
 * A change of unit runs showUnit, which fills the fields from the list; typing in a field or
 * changing Kind runs apply, which writes the fields back and calls OnChanged. The showing_ flag
 * keeps the first path from setting off the second. The verdict counts go their own way: Changed
 * gathers calls into one delayed Count, which tallies the list's items.
 */
#include "ui/check_weighing_panel.h"

#include "scale/weighings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace veltris {

TCheckWeighingPanel::TCheckWeighingPanel(WeighingList& list, QWidget* parent) : QWidget(parent), list_(list)
{
    Enabled = new QCheckBox(QStringLiteral("Chec&k"), this);
    Enabled->setChecked(list_.Checks.enabled);
    Enabled->setToolTip(QStringLiteral("Judge each weighing against the target: under, OK or over"));
    Unit = new QComboBox(this);
    // Typed text counts as a unit too, so limits can be set for one that is not offered here.
    Unit->setEditable(true);
    Unit->addItems({QStringLiteral("g"), QStringLiteral("kg"), QStringLiteral("mg"), QStringLiteral("lb"),
                    QStringLiteral("oz"), QStringLiteral("ct"), QStringLiteral("t")});
    Unit->setToolTip(QStringLiteral("The unit these limits are for; each unit keeps its own"));
    auto edit = [this](const char* name, const char* tip) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setToolTip(QString::fromLatin1(tip));
        e->setMaximumWidth(90);
        return e;
    };
    Target = edit("Target", "The target weight");
    Below = edit("Below", "How far under the target a weighing may be");
    Above = edit("Above", "How far over the target a weighing may be");
    Kind = new QComboBox(this);
    // The order matters: index 1 is taken as percent in SetLimits, showUnit and apply.
    Kind->addItems({QStringLiteral("unit"), QStringLiteral("%")});
    Kind->setToolTip(QStringLiteral("The limits in the unit, or in percent of the target"));
    Counts = new QLabel(this);
    Counts->setObjectName(QStringLiteral("CheckCounts"));
    auto* targetLabel = new QLabel(QStringLiteral("Tar&get"), this);
    targetLabel->setBuddy(Target);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Enabled);
    layout->addWidget(targetLabel);
    layout->addWidget(Target);
    layout->addWidget(Unit);
    layout->addWidget(new QLabel(QStringLiteral("\u2212"), this));
    layout->addWidget(Below);
    layout->addWidget(new QLabel(QStringLiteral("+"), this));
    layout->addWidget(Above);
    layout->addWidget(Kind);
    layout->addSpacing(8);
    layout->addWidget(Counts, 1);

    connect(Enabled, &QCheckBox::toggled, this, [this](bool on) {
        list_.Checks.enabled = on;
        if (OnChanged)
            OnChanged();
    });
    connect(Unit, &QComboBox::currentTextChanged, this, [this] { showUnit(); });
    // textEdited comes from the user's typing and not from setText, so filling these fields in
    // code does not run apply.
    for (QLineEdit* e : {Target, Below, Above})
        connect(e, &QLineEdit::textEdited, this, [this] { apply(); });
    connect(Kind, &QComboBox::currentIndexChanged, this, [this] { apply(); });
}

void TCheckWeighingPanel::SetLimits(const QString& unit, const QString& target, const QString& below,
                                    const QString& above, bool percent)
{
    // A change of unit runs showUnit at once, which fills in what that unit has stored; the new
    // texts must therefore be set after it.
    Unit->setCurrentText(unit);
    Target->setText(target);
    Below->setText(below);
    Above->setText(above);
    Kind->setCurrentIndex(percent ? 1 : 0);
    // setText sets off no apply, and Kind does so only when its index changes, so the limits are
    // stored by a call of their own.
    apply();
}

void TCheckWeighingPanel::showUnit()
{
    // Setting Kind below can emit currentIndexChanged; without the flag, merely looking at a unit
    // would run apply and report a change.
    showing_ = true;
    // at() throws for a missing key, hence the count first. A unit without limits gives null:
    // empty fields and Kind at "unit".
    const auto* limits = list_.Checks.limits.count(Unit->currentText().toStdString())
                             ? &list_.Checks.limits.at(Unit->currentText().toStdString())
                             : nullptr;
    Target->setText(limits ? QString::fromStdString(limits->target.Text()) : QString());
    Below->setText(limits ? QString::fromStdString(limits->below.Text()) : QString());
    Above->setText(limits ? QString::fromStdString(limits->above.Text()) : QString());
    Kind->setCurrentIndex(limits && limits->percent ? 1 : 0);
    // The marks belong to what was typed for the unit shown before.
    for (QLineEdit* e : {Target, Below, Above})
        e->setStyleSheet(QString());
    showing_ = false;
}

void TCheckWeighingPanel::apply()
{
    if (showing_)
        return;
    const std::string unit = Unit->currentText().trimmed().toStdString();
    const auto limits = CheckLimits::Parse(Target->text().toStdString(), Below->text().toStdString(),
                                           Above->text().toStdString(), Kind->currentIndex() == 1);
    // A limit that is no number (or is negative) is marked, and the unit
    // judged no longer until it is one.
    for (QLineEdit* e : {Target, Below, Above}) {
        // An empty field is not marked. A number below zero is marked in Below and Above, but not
        // in Target.
        const auto d = Decimal::Parse(e->text().toStdString());
        const bool bad = !e->text().isEmpty() && (!d || (e != Target && d->units < 0));
        e->setStyleSheet(bad ? QStringLiteral("background: #ffd8d8") : QString());
    }
    // Fields that do not parse as a whole take the unit's entry out of the map; erasing a unit
    // that has none does nothing.
    if (limits && !unit.empty())
        list_.Checks.limits[unit] = *limits;
    else
        list_.Checks.limits.erase(unit);
    if (OnChanged)
        OnChanged();
}

void TCheckWeighingPanel::FollowUnit(const std::string& unit)
{
    // Once any unit has limits, the user's choice stands. The box is also left alone while it has
    // the focus, so that text being typed there is not replaced.
    if (list_.Checks.limits.empty() && !unit.empty() && Unit->currentText().toStdString() != unit && !Unit->hasFocus())
        Unit->setCurrentText(QString::fromStdString(unit));
}

void TCheckWeighingPanel::Changed()
{
    if (countPending_)
        return;
    countPending_ = true;
    // Later calls find the flag set and return, so a burst shares this one timer. With the panel
    // as its context, the timer does nothing once the panel is gone.
    QTimer::singleShot(100, this, [this] { Count(); });
}

void TCheckWeighingPanel::Count()
{
    countPending_ = false;
    size_t under = 0, ok = 0, over = 0;
    // Each comparison adds 0 or 1; a weighing with none of these three verdicts is left out of the
    // counts.
    for (const Weighing& w : list_.Items()) {
        under += w.check == Verdict::Under;
        ok += w.check == Verdict::Ok;
        over += w.check == Verdict::Over;
    }
    // With nothing judged the label is empty. For 2 under, 5 OK and 1 over the sum is 8, and all
    // three numbers are shown, zeros included.
    Counts->setText(under + ok + over == 0 ? QString()
                                           : QStringLiteral("%1 under \u00b7 %2 OK \u00b7 %3 over")
                                                 .arg(under)
                                                 .arg(ok)
                                                 .arg(over));
}

} // namespace veltris
