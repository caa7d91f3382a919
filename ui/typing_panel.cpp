/*
 * Types weighings as keystrokes into whichever window has the keyboard, and shows the controls for
 * it. A new weighing reaches weighed(), which passes it to Type() while typing is on; the global
 * key reaches Type() through TypeCurrent(), on or off. Type() turns the weighing into keys with
 * the chosen layout and queues them with the typist. Each change of a choice or of the status ends
 * in changed(), whose single OnChanged hook makes the panel redraw itself from the typist's state.
 * The panel holds no choices of its own, and it must go before the typist it refers to.
 */
#include "ui/typing_panel.h"

#include "platform/application.h"
#include "scale/weighings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

namespace veltris {

namespace {

// Names of the choices in the settings. save() writes these four together, while kLeave is written
// by keepLeave() alone.
const char* kOn = "type";
const char* kLayout = "type.layout";
const char* kDecimal = "type.decimal";
const char* kKey = "type.key";
// What the desktop gave the last time it let the program type, with which it
// lets it again without asking the user (the remote-desktop portal's).
const char* kLeave = "type.restore";
// Also serves as a marker: ask() compares status_ with this text to see whether the waiting
// message is still the one shown.
const char* kWaiting = "Waiting for the desktop to allow typing into other windows.";

// The words save() writes. The constructor compares with "point" and "comma" and takes anything
// else as System, so the two places must agree.
const char* decimalName(DecimalChoice c)
{
    switch (c) {
    case DecimalChoice::Point: return "point";
    case DecimalChoice::Comma: return "comma";
    case DecimalChoice::System: break;
    }
    return "system";
}

// Date and time in the computer's local time zone, as fixed-form text that does not depend on the
// locale, such as "2024-03-05" and "09:07:00".
TypedClock clockOf(WallClock::time_point t)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    return {local.toString(QStringLiteral("yyyy-MM-dd")).toStdString(),
            local.toString(QStringLiteral("HH:mm:ss")).toStdString()};
}

// Whether one of the program's own windows has the keyboard: then the keys
// would go into the program itself.
bool ownWindowActive() { return QApplication::activeWindow() != nullptr; }

} // namespace

WeighingTypist::WeighingTypist(WeighingList& list, ProgramSettings settings, std::unique_ptr<Keyboard> keyboard,
                               std::unique_ptr<GlobalKey> key)
    : list_(list),
      settings_(std::move(settings)),
      typist_(keyboard ? std::move(keyboard) : SystemKeyboard()),
      globalKey_(key ? std::move(key) : SystemGlobalKey())
{
    // A stored layout that no longer passes the check is replaced by the first built-in one.
    // Nothing is saved here, since the settings are only being read.
    if (!SetTemplate(settings_.Get(kLayout, TypingLayouts().front()), false).empty())
        layout_.templ = TypingLayouts().front();
    const std::string decimal = settings_.Get(kDecimal);
    decimal_ = decimal == "point" ? DecimalChoice::Point : decimal == "comma" ? DecimalChoice::Comma : DecimalChoice::System;
    // Typing stored as on stays off for this run where keys cannot be typed; the stored choice is
    // not rewritten here.
    on_ = settings_.Get(kOn) == "on" && Unavailable().empty();
    key_ = settings_.Get(kKey);
    if (!key_.empty())
        keyProblem_ = globalKey_->Grab(key_, [this] { TypeCurrent(); });
    // The handler holds `this`, so the destructor has to take it back before the typist goes.
    list_.OnWeighed = [this](const Weighing& w) { weighed(w); };
    if (on_)
        ask();
}

WeighingTypist::~WeighingTypist()
{
    list_.OnWeighed = nullptr;
    globalKey_->Release();
}

char WeighingTypist::DecimalSeparator() const
{
    switch (decimal_) {
    case DecimalChoice::Point: return '.';
    case DecimalChoice::Comma: return ',';
    case DecimalChoice::System: break;
    }
    // Only a comma counts as a comma; a locale with any other decimal sign gets the point.
    return QLocale::system().decimalPoint() == QStringLiteral(",") ? ',' : '.';
}

void WeighingTypist::SetOn(bool on, bool keep)
{
    // A request to turn on where typing is unavailable becomes off, and so does nothing when
    // typing is already off.
    on = on && Unavailable().empty();
    if (on == on_)
        return;
    on_ = on;
    // Cleared before ask(), which may put the waiting message there.
    status_.clear();
    if (keep)
        save();
    if (on) {
        ask();
    } else {
        // What was typed before goes out first.
        typist_.Flush();
        typist_.Board().Stop();
    }
    changed();
}

void WeighingTypist::ask()
{
    // Set before the call because the answer may come at once, inside Ask(), or later. Once the
    // call returns, asking_ still being true means that the answer is outstanding.
    asking_ = true;
    typist_.Board().Ask(settings_.Get(kLeave), [this](const std::string& refused, const std::string& keep) {
        asking_ = false;
        // Only the waiting message is removed; a status that replaced it meanwhile stays.
        if (status_ == kWaiting)
            status_.clear();
        if (!refused.empty()) {
            // Typing was turned off while the question was open, so the refusal changes nothing.
            if (!on_)
                return;
            // Off, and kept off where the settings had it on: the next start
            // does not ask again of itself.
            on_ = false;
            status_ = refused;
            if (settings_.Get(kOn) == "on")
                save();
            changed();
            return;
        }
        // The file is written only when the desktop gave a new leave, not at each start that
        // reuses the old one.
        if (!keep.empty() && keep != settings_.Get(kLeave))
            keepLeave(keep);
        changed();
    });
    if (asking_)
        status_ = kWaiting;
}

void WeighingTypist::keepLeave(const std::string& leave)
{
    // The copy in memory needs it too: the next save() writes settings_ whole and would otherwise
    // put the old leave back.
    settings_.Set(kLeave, leave);
    // The file as it is, with the leave alone changed: typing turned on for
    // this run only (--type) is not kept by it.
    ProgramSettings file = ProgramSettings::Read(settings_.Path());
    file.Set(kLeave, leave);
    settingsProblem_ = file.Write();
}

std::string WeighingTypist::SetTemplate(const std::string& templ, bool keep)
{
    std::string problem = TemplateProblem(templ);
    if (!problem.empty())
        return problem;
    // An unchanged template neither writes the file nor calls changed(), so the panel can hand
    // over its text each time the field loses focus.
    if (templ != layout_.templ) {
        layout_.templ = templ;
        if (keep)
            save();
        changed();
    }
    return {};
}

void WeighingTypist::SetDecimal(DecimalChoice choice)
{
    if (choice == decimal_)
        return;
    decimal_ = choice;
    save();
    changed();
}

std::string WeighingTypist::SetKey(const std::string& combination)
{
    // The old combination is let go first, so that it no longer types once another is chosen or
    // the field is emptied.
    globalKey_->Release();
    key_ = combination;
    // An empty combination means no global key and is no problem. The combination is stored even
    // when the grab fails, so the next start tries it again.
    keyProblem_ = key_.empty() ? std::string() : globalKey_->Grab(key_, [this] { TypeCurrent(); });
    save();
    changed();
    return keyProblem_;
}

// Checks in turn that keys can be typed, that no window of the program is active, and that the
// whole weighing can be turned into keys. Nothing is queued unless all three hold, so a weighing
// is never typed in part for lack of a field.
bool WeighingTypist::Type(const Weighing& w)
{
    const std::string value = w.reading.weight + " " + w.reading.unit;
    if (!Unavailable().empty())
        return false;
    if (ownWindowActive()) {
        status_ = "Not typed: " + value + " (a Veltris window had the keyboard).";
        changed();
        return false;
    }
    TypingLayout layout = layout_;
    // Worked out for each weighing on a copy, so that with System chosen a changed locale counts
    // from the next weighing on.
    layout.decimal = DecimalSeparator();
    const std::optional<std::string> keys = TypedKeys(w, clockOf(w.time), layout);
    if (!keys) {
        status_ = "Not typed: the weighing has a field that cannot be typed.";
        changed();
        return false;
    }
    typist_.Type(*keys);
    // The time is the weighing's own. The keys have only been queued by now; trouble in sending
    // them is reported by TypingProblem(), which the panel adds after this text.
    status_ = "Typed " + value + " at " + clockOf(w.time).time + ".";
    changed();
    return true;
}

// Does not look at on_: the key types a weight even while automatic typing is off. Without a
// reading, or with an unstable or zero one, it only sets the status.
bool WeighingTypist::TypeCurrent()
{
    const auto& last = list_.LastReading();
    if (!last || !last->stable || last->Zero()) {
        status_ = "Not typed: the scale shows no stable weight.";
        changed();
        return false;
    }
    // Made for typing alone, stamped with the present time; it does not enter the list.
    Weighing w;
    w.time = WallClock::now();
    w.reading = *last;
    return Type(w);
}

void WeighingTypist::weighed(const Weighing& w)
{
    if (on_)
        Type(w);
}

void WeighingTypist::save()
{
    settings_.Set(kOn, on_ ? "on" : "off");
    settings_.Set(kLayout, layout_.templ);
    settings_.Set(kDecimal, decimalName(decimal_));
    settings_.Set(kKey, key_);
    settingsProblem_ = settings_.Write();
}

void WeighingTypist::changed()
{
    if (OnChanged)
        OnChanged();
}

// ------------------------------------------------------------------ panel

TTypingPanel::TTypingPanel(WeighingTypist& typist, QWidget* parent) : QWidget(parent), typist_(typist)
{
    setObjectName(QStringLiteral("Typing"));
    TypeInto = new QCheckBox(QStringLiteral("T&ype weighings into the active window"), this);
    Layout = new QComboBox(this);
    Layout->setEditable(true);
    // A layout typed by hand is used but not added to the choices.
    Layout->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& l : TypingLayouts())
        Layout->addItem(QString::fromStdString(l));
    Layout->setToolTip(QStringLiteral("Fields: {weight} {unit} {mode} {time} {date} {tab} {enter}"));
    Layout->setMinimumContentsLength(24);
    // The entries must stand in the order of DecimalChoice (System 0, Point 1, Comma 2), because
    // the index is cast to the enum and back.
    Decimal = new QComboBox(this);
    const QString system = QLocale::system().decimalPoint();
    Decimal->addItem(QStringLiteral("As the system (%1)").arg(system == QStringLiteral(",") ? QStringLiteral("12,34")
                                                                                           : QStringLiteral("12.34")));
    Decimal->addItem(QStringLiteral("Point (12.34)"));
    Decimal->addItem(QStringLiteral("Comma (12,34)"));
    Key = new QKeySequenceEdit(this);
    Key->setClearButtonEnabled(true);
    Key->setToolTip(QStringLiteral("Types the current stable weight once, whichever window has the keyboard"));
    Where = new QLabel(this);
    Where->setWordWrap(true);
    Status = new QLabel(this);
    Status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setBuddy(buddy);
        return l;
    };
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(TypeInto, 0, 0, 1, 4);
    grid->addWidget(label("La&yout:", Layout), 1, 0);
    grid->addWidget(Layout, 1, 1);
    grid->addWidget(label("&Decimal:", Decimal), 1, 2);
    grid->addWidget(Decimal, 1, 3);
    grid->addWidget(label("&Key for the current weight:", Key), 2, 0, 1, 1);
    grid->addWidget(Key, 2, 1);
    grid->addWidget(Where, 3, 0, 1, 4);
    grid->addWidget(Status, 4, 0, 1, 4);
    grid->setColumnStretch(1, 1);

    connect(TypeInto, &QCheckBox::toggled, this, Guarded([this](bool on) { typist_.SetOn(on); }));
    // Comes on Enter or when the field loses focus, while activated below comes on a pick from the
    // list. When both come for one edit, the second finds the template unchanged.
    connect(Layout->lineEdit(), &QLineEdit::editingFinished, this, Guarded([this] { layoutEdited(); }));
    connect(Layout, &QComboBox::activated, this, Guarded([this](int) { layoutEdited(); }));
    connect(Decimal, &QComboBox::activated, this,
            Guarded([this](int i) { typist_.SetDecimal(static_cast<DecimalChoice>(i)); }));
    // The portable form does not depend on the user's language, and refresh() reads it back in the
    // same form.
    connect(Key, &QKeySequenceEdit::editingFinished, this, Guarded([this] {
                typist_.SetKey(Key->keySequence().toString(QKeySequence::PortableText).toStdString());
            }));
    // Only emptying the field acts at once; any other change waits for editingFinished, so a
    // half-entered combination is not grabbed.
    connect(Key, &QKeySequenceEdit::keySequenceChanged, this, Guarded([this](const QKeySequence& k) {
                if (k.isEmpty())
                    typist_.SetKey({});
            }));
    typist_.OnChanged = [this] { refresh(); };
    refresh();
}

TTypingPanel::~TTypingPanel() { typist_.OnChanged = nullptr; }

void TTypingPanel::layoutEdited()
{
    // After a problem refresh() is not called, as it would put the old template back over the text
    // the user still has to correct. On success it also removes an earlier problem from the
    // status.
    const std::string problem = typist_.SetTemplate(Layout->currentText().toStdString());
    if (!problem.empty())
        Status->setText(QString::fromStdString(problem));
    else
        refresh();
}

void TTypingPanel::refresh()
{
    const std::string unavailable = typist_.Unavailable();
    // Setting the widgets would otherwise send their signals and hand the values back to the
    // typist as if the user had chosen them.
    const QSignalBlocker b1(TypeInto), b2(Layout), b3(Decimal), b4(Key);
    TypeInto->setEnabled(unavailable.empty());
    TypeInto->setChecked(typist_.On());
    // Left alone when equal, so the cursor in the field does not move.
    if (Layout->currentText().toStdString() != typist_.Template())
        Layout->setEditText(QString::fromStdString(typist_.Template()));
    Decimal->setCurrentIndex(static_cast<int>(typist_.Decimal()));
    Key->setKeySequence(QKeySequence::fromString(QString::fromStdString(typist_.Key()), QKeySequence::PortableText));
    if (!unavailable.empty())
        Where->setText(QString::fromStdString(unavailable));
    else if (typist_.On())
        Where->setText(QStringLiteral("<b>Typing is on:</b> click into the cell that should get the next weight."));
    else
        Where->setText(QStringLiteral("Off: the weighings stay in this window, Copy and the CSV file."));
    std::string status = typist_.Status();
    // Problems follow the status with one blank between them, and no leading blank when the status
    // is empty.
    for (const std::string& p : {typist_.TypingProblem(), typist_.KeyProblem(), typist_.SettingsProblem()})
        if (!p.empty())
            status += (status.empty() ? "" : " ") + p;
    Status->setText(QString::fromStdString(status));
}

} // namespace veltris
