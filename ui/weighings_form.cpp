/*
 * Shows the scale's last reading large, the kept weighings in a table, and the buttons that copy,
 * export or clear them or send commands to the scale. The window and its table model keep no
 * weighings of their own: they read the WeighingList and learn of changes through its hooks. A new
 * reading queues one showLast(), which redraws the display; a timer refreshes the count of unread
 * lines. Each hook holds a single handler that captures its owner, so the owner empties it when it
 * goes, and the list must outlive both.
 */
#include "ui/weighings_form.h"

#include "scale/weighing_text.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/system_fonts.h"
#include "platform/textfile.h"
#include "scale/formats.h"
#include "ui/pattern_form.h"
#include "scale/weighings.h"
#include "ui/check_weighing_panel.h"
#include "ui/sample_id_field.h"
#include "ui/weight_chart.h"
#include "ui/typing_panel.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <set>

namespace veltris {

// The table's rows: the weighings the list keeps, oldest first.
class WeighingsModel : public QAbstractTableModel {
public:
    explicit WeighingsModel(WeighingList& list, QObject* parent) : QAbstractTableModel(parent), list_(list)
    {
        list_.OnAdding = [this](size_t dropping) {
            if (dropping > 0) {
                // The last row is inclusive: dropping 1 removes rows 0 to 0.
                beginRemoveRows({}, 0, static_cast<int>(dropping) - 1);
                // OnAdded is not told how many were dropped; this tells it that a removal is open
                // and has to be ended.
                removing_ = true;
            }
        };
        list_.OnAdded = [this] {
            if (removing_) {
                endRemoveRows();
                removing_ = false;
            }
            const int row = static_cast<int>(list_.Items().size()) - 1;
            beginInsertRows({}, row, row);
            endInsertRows();
        };
        // A clear is a full reset: it begins while the items are still there and ends once they
        // are gone, as Qt asks of a model.
        list_.OnClearing = [this] { beginResetModel(); };
        list_.OnCleared = [this] { endResetModel(); };
        list_.OnChanged = [this](size_t row) {
            // The whole row is announced, columns 0 to 5, not a single cell.
            emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), kColumns - 1));
        };
    }
    ~WeighingsModel() override
    {
        // The list goes on receiving after the window is gone, and a handler left behind would
        // call into a destroyed model.
        list_.OnAdding = nullptr;
        list_.OnAdded = nullptr;
        list_.OnClearing = nullptr;
        list_.OnCleared = nullptr;
        list_.OnChanged = nullptr;
    }
    // Goes with the header names and the cases in data(); a new column has to be added in all
    // three, and kIdColumn has to stay the case that returns the ID.
    static constexpr int kColumns = 6;
    static constexpr int kIdColumn = 4;

    int rowCount(const QModelIndex& parent) const override
    {
        // A table has no rows below a cell, so a valid parent has none.
        return parent.isValid() ? 0 : static_cast<int>(list_.Items().size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumns; }
    // The sample ID can be corrected in the table (the file gets a record saying so).
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const Qt::ItemFlags f = QAbstractTableModel::flags(index);
        return index.column() == kIdColumn ? f | Qt::ItemIsEditable : f;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        // Anything but an edit of the ID in an existing row is refused. Blanks around the entry
        // are cut off, so an entry of blanks only becomes an empty ID. No dataChanged is sent from
        // here; that is left to the OnChanged handler.
        if (role != Qt::EditRole || index.column() != kIdColumn || index.row() >= rowCount({}))
            return false;
        list_.CorrectId(static_cast<size_t>(index.row()), value.toString().trimmed().toStdString());
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            static const char* names[] = {"Time", "Weight", "Unit", "Mode", "ID", "Check"};
            return QString::fromLatin1(names[section]);
        }
        // The heading of the weights is set right, as its cells are, so that it stands above the
        // digits.
        if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == 1)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        const Weighing& w = list_.Items()[static_cast<size_t>(index.row())];
        // EditRole gives the same text as the display, so the editor opens with the present ID
        // instead of an empty field.
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            switch (index.column()) {
            case 0: return localTime(w).toString(QStringLiteral("HH:mm:ss"));
            case 1: return QString::fromStdString(w.reading.weight);
            case 2: return QString::fromStdString(w.reading.unit);
            case 3: return QString::fromLatin1(ModeName(w.reading.mode));
            case 4: return QString::fromStdString(w.id);
            case 5: {
                // The scale's own comparator result, where it said one, beside ours.
                QString check = QString::fromLatin1(VerdictName(w.check));
                // Both empty checks look at the text before anything is added to it. With our
                // result A and the scale's B the cell reads "A (scale B)"; with none of ours it
                // reads "scale B".
                if (*CheckName(w.reading.check))
                    check += (check.isEmpty() ? QStringLiteral("scale ") : QStringLiteral(" (scale ")) +
                             QLatin1String(CheckName(w.reading.check)) + QLatin1String(check.isEmpty() ? "" : ")");
                return check;
            }
            }
        }
        // Amber for under, red for over and green for the remaining result; without a check the
        // cell keeps the table's own colour.
        if (role == Qt::ForegroundRole && index.column() == 5 && w.check != Verdict::None)
            return w.check == Verdict::Under ? QColor(0xb0, 0x70, 0x00)
                   : w.check == Verdict::Over ? QColor(0xc0, 0x20, 0x20)
                                            : QColor(0x10, 0x80, 0x3c);
        // Every cell of the row gives the full date and time, which the Time column shortens, and
        // the line the weighing was read from.
        if (role == Qt::ToolTipRole)
            return QString::fromStdString(IsoTime(w.time)) + QStringLiteral("\n") + QString::fromLatin1(w.line);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(index.column() == 1 ? Qt::AlignRight | Qt::AlignVCenter
                                                           : Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }

private:
    // The stored time is a count from the epoch; Qt turns it into the computer's local time.
    static QDateTime localTime(const Weighing& w)
    {
        return QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(w.time.time_since_epoch()).count());
    }

    WeighingList& list_;
    bool removing_ = false;
};

namespace {
QPushButton* button(const char* caption, QWidget* parent)
{
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setAutoDefault(false);
    return b;
}
} // namespace

// The widgets are made first, then laid out, and connected last, so that setting their starting
// values sets nothing off. The list may already hold a reading when the window opens, so it is
// shown at once.
TWeighingsForm::TWeighingsForm(WeighingList& list, std::function<void(ScaleCommand)> send, std::function<void()> read,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), list_(list), send_(std::move(send))
{
    setWindowTitle(QStringLiteral("Weighings"));
    setObjectName(QStringLiteral("Weighings"));
    resize(760, 760);
    QWidget* display = makeDisplay();
    makeTable();
    makeButtons();
    QLayout* formats = makeFormatsRow();
    layOut(display, formats);
    wire(std::move(read));
    showLast();
    // showLast() returns early while there is no reading, and problems in the formats file have to
    // show even then.
    ShowFormats();
}

// The last reading: the weight large, its unit beside it, and what it is.
QWidget* TWeighingsForm::makeDisplay()
{
    auto* display = new QFrame(this);
    display->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Without this the frame would not paint the dark background set in its palette.
    display->setAutoFillBackground(true);
    QPalette p = display->palette();
    p.setColor(QPalette::Window, QColor(0x10, 0x18, 0x14));
    p.setColor(QPalette::WindowText, QColor(0x7c, 0xf0, 0x9c));
    display->setPalette(p);
    QFont digits = FixedPitchFont(64);
    digits.setBold(true);
    // Stands until the first reading comes; showLast() leaves it alone before that.
    Weight = new QLabel(QStringLiteral("----"), display);
    Weight->setFont(digits);
    Weight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Weight->setMinimumWidth(360);
    QFont side = font();
    side.setPixelSize(26);
    side.setBold(true);
    Unit = new QLabel(display);
    Unit->setFont(side);
    Unit->setMinimumWidth(60);
    QFont small = font();
    small.setPixelSize(14);
    small.setBold(true);
    Mark = new QLabel(QStringLiteral("no reading"), display);
    Mark->setFont(small);
    Mode = new QLabel(display);
    Mode->setFont(small);
    CheckMark = new QLabel(display);
    CheckMark->setFont(small);
    CheckMark->setObjectName(QStringLiteral("CheckMark"));
    auto* marks = new QVBoxLayout;
    marks->addWidget(Mark);
    marks->addWidget(CheckMark);
    marks->addStretch();
    marks->addWidget(Unit);
    marks->addStretch();
    marks->addWidget(Mode);
    auto* displayLayout = new QHBoxLayout(display);
    displayLayout->setContentsMargins(16, 8, 16, 8);
    displayLayout->addWidget(Weight, 1);
    displayLayout->addSpacing(12);
    displayLayout->addLayout(marks);
    return display;
}

// The weighings, oldest first, the newest coming into view.
void TWeighingsForm::makeTable()
{
    model_ = new WeighingsModel(list_, this);
    Table = new QTableView(this);
    Table->setModel(model_);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // These start an edit only in the ID column, the one flags() marks as editable.
    Table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    Table->setAlternatingRowColors(true);
    Table->setWordWrap(false);
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Table->setColumnWidth(0, 110);
    Table->setColumnWidth(1, 130);
    Table->setColumnWidth(2, 70);
    Table->setColumnWidth(3, 70);
    Table->setColumnWidth(4, 140);
    // New weighings come into view while the table shows the newest.
    connect(model_, &QAbstractItemModel::rowsInserted, Table, [this] {
        // Followed only while the bar is near its end, so a user who has scrolled well up to older
        // weighings is not pulled away from them.
        QScrollBar* bar = Table->verticalScrollBar();
        if (bar->value() >= bar->maximum() - Table->verticalHeader()->defaultSectionSize())
            Table->scrollToBottom();
    });
}

void TWeighingsForm::makeButtons()
{
    Copy = button("&Copy", this);
    Export = button("&Export...", this);
    Clear = button("C&lear", this);
    Tare = button("&Tare", this);
    Zero = button("&Zero", this);
    Read = button("&Read", this);
    FindScale = button("&Find scale...", this);
    FindScale->setToolTip(QStringLiteral("Find the line settings the scale sends with"));
    Ask = new QCheckBox(QStringLiteral("&Ask every"), this);
    AskSeconds = new QSpinBox(this);
    // The lower limit keeps the interval above zero; the upper one gives 3,600,000 ms, which fits
    // the 32 bits SetAskEvery() casts to.
    AskSeconds->setRange(1, 3600);
    AskSeconds->setValue(5);
    AskSeconds->setSuffix(QStringLiteral(" s"));
    EveryStable = new QCheckBox(QStringLiteral("Record e&very stable reading"), this);
    // Set before wire() connects the box, so taking over the list's rule does not write it back.
    EveryStable->setChecked(list_.EveryStable());
    Copy->setToolTip(QStringLiteral("The selected weighings, or the last one, as columns for a spreadsheet"));
    Export->setToolTip(QStringLiteral("The weighings the table holds (the last 10,000) in a CSV file; the file of "
                                      "--csv keeps every one"));
    EveryStable->setToolTip(QStringLiteral("Off: a weight repeated by the scale is one weighing until it changes"));
}

// How the lines are read: the family, the lines with no reading, Pattern...,
// and under them what is wrong in the formats file.
QLayout* TWeighingsForm::makeFormatsRow()
{
    // Stays until a line has been read, because ShowFormats() changes it only when there is a last
    // reading.
    Recognised = new QLabel(QStringLiteral("Family: none yet"), this);
    Unread = new QLabel(this);
    Pattern = button("&Pattern...", this);
    Pattern->setToolTip(QStringLiteral("Try a pattern of the formats file on the lines that carried no reading"));
    FormatsProblems = new QLabel(this);
    // Several problems can stand here at once, so the text wraps, and it can be selected for
    // copying. The label is hidden while there are none.
    FormatsProblems->setWordWrap(true);
    FormatsProblems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette p = FormatsProblems->palette();
    p.setColor(QPalette::WindowText, QColor(0xb0, 0x20, 0x20));
    FormatsProblems->setPalette(p);
    auto* row = new QHBoxLayout;
    row->addWidget(Recognised, 1);
    row->addWidget(Unread);
    row->addWidget(Pattern);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(2);
    rows->addLayout(row);
    rows->addWidget(FormatsProblems);
    return rows;
}

void TWeighingsForm::layOut(QWidget* display, QLayout* formats)
{
    auto* scale = new QHBoxLayout;
    scale->addWidget(new QLabel(QStringLiteral("Scale:"), this));
    scale->addWidget(Tare);
    scale->addWidget(Zero);
    scale->addWidget(Read);
    scale->addSpacing(16);
    scale->addWidget(Ask);
    scale->addWidget(AskSeconds);
    scale->addStretch();
    scale->addWidget(FindScale);

    auto* table = new QHBoxLayout;
    table->addWidget(Copy);
    table->addWidget(Export);
    table->addWidget(Clear);
    table->addStretch();
    table->addWidget(EveryStable);

    makeRecord(table);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addWidget(display);
    layout->addLayout(scale);
    layout->addWidget(IdField);
    layout->addWidget(CheckPanel);
    // The only row with a stretch: extra height goes here, and the rows around it keep theirs.
    layout->addWidget(recordSplitter_, 1);
    layout->addLayout(table);
    layout->addLayout(formats);

    // The keys go from the table to what is done with it, then to the
    // scale; the window opens with Copy in focus, where Enter does no harm.
    setTabOrder(Table, Copy);
    // Each call puts its second widget after its first, so the calls form a chain in which each
    // begins with the widget the last one ended with. A widget added to the chain needs both of
    // its neighbours' calls changed.
    setTabOrder(Copy, Export);
    setTabOrder(Export, Clear);
    setTabOrder(Clear, Report);
    setTabOrder(Report, EveryStable);
    setTabOrder(EveryStable, Tare);
    setTabOrder(Tare, Zero);
    setTabOrder(Zero, Read);
    setTabOrder(Read, Ask);
    setTabOrder(Ask, AskSeconds);
    setTabOrder(AskSeconds, Pattern);
    Copy->setFocus();
}

void TWeighingsForm::wire(std::function<void()> read)
{
    connect(Copy, &QPushButton::clicked, this, Guarded([this](bool) { CopyClick(); }));
    connect(Export, &QPushButton::clicked, this, Guarded([this](bool) { ExportClick(); }));
    connect(Clear, &QPushButton::clicked, this, Guarded([this](bool) { ClearClick(); }));
    connect(Tare, &QPushButton::clicked, this, Guarded([this](bool) { send_(ScaleCommand::Tare); }));
    connect(Zero, &QPushButton::clicked, this, Guarded([this](bool) { send_(ScaleCommand::Zero); }));
    // The callback is moved into the button's handler, its only user, and so lives as long as the
    // connection.
    connect(Read, &QPushButton::clicked, this, Guarded([read = std::move(read)](bool) { read(); }));
    // The box and the seconds both end in SetAskEvery() with the two current values, so a change
    // of either takes effect at once.
    connect(Ask, &QCheckBox::toggled, this, [this](bool on) { SetAskEvery(on, AskSeconds->value()); });
    connect(AskSeconds, &QSpinBox::valueChanged, this, [this](int s) { SetAskEvery(Ask->isChecked(), s); });
    connect(FindScale, &QPushButton::clicked, this, Guarded([this](bool) {
        if (OnFindScale)
            OnFindScale();
    }));
    connect(EveryStable, &QCheckBox::toggled, this, [this](bool on) { list_.SetEveryStable(on); });
    connect(Pattern, &QPushButton::clicked, this, Guarded([this](bool) { PatternClick(); }));
    // The scale is asked without the watchdog of Read: a scale that does
    // not answer shows no new reading, and no box comes every N seconds.
    AskTimer.SetEnabled(false);
    AskTimer.SetOnTimer(Guarded([this] { send_(ScaleCommand::Read); }));
    // Lines with no reading bring no receive event of their own to the
    // window: their count is looked at twice a second.
    FormatsTimer.SetInterval(500);
    FormatsTimer.SetOnTimer([this] { ShowFormats(); });
    FormatsTimer.SetEnabled(true);

    SaveDialog.Title = "Export";
    SaveDialog.Filter = "CSV files|*.csv|All files|*.*";

    list_.OnReading = [this] {
        // Drawn once per receive event however many lines it held.
        if (showPending_)
            return;
        // Marks a redraw as queued. If three receive events come before the event loop gets to it,
        // the first queues showLast() and the other two return, and the one redraw shows the
        // newest reading. With `this` as its context the queued call is dropped if the window goes
        // first.
        showPending_ = true;
        QMetaObject::invokeMethod(this, [this] { showLast(); }, Qt::QueuedConnection);
    };
}

// The list outlives the window and would otherwise call a handler that holds a dead pointer. The
// model takes back its own hooks.
TWeighingsForm::~TWeighingsForm() { list_.OnReading = nullptr; }

void TWeighingsForm::showLast()
{
    // Cleared before the early return; were it left set, OnReading would never queue another
    // redraw.
    showPending_ = false;
    const auto& last = list_.LastReading();
    if (!last)
        return;
    const Reading& r = *last;
    // The weight is kept and shown as text, so no digit is lost or added by going through a
    // number.
    Weight->setText(QString::fromStdString(r.weight));
    Unit->setText(QString::fromStdString(r.unit));
    Mark->setText(r.stable ? QStringLiteral("\u25cf STABLE") : QStringLiteral("\u25cb UNSTABLE"));
    // Mark's palette, with only the text colour changed, is given to all four labels, so the
    // weight itself turns amber while it is unstable. CheckMark is left out of this.
    QPalette p = Mark->palette();
    p.setColor(QPalette::WindowText, r.stable ? QColor(0x7c, 0xf0, 0x9c) : QColor(0xf0, 0xc0, 0x50));
    for (QLabel* l : {Weight, Unit, Mark, Mode})
        l->setPalette(p);
    const char* mode = ModeName(r.mode);
    QString said = *mode ? QString::fromLatin1(mode).toUpper() : QString();
    // The mode and the scale's own check share one label with a blank between them; either can be
    // missing, and with both missing the label is emptied.
    if (*CheckName(r.check))
        said += (said.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1String(CheckName(r.check));
    Mode->setText(said);
    showCheck(r);
    Chart->Changed();
    ShowFormats();
}

void TWeighingsForm::ShowFormats()
{
    const auto& last = list_.LastReading();
    // A reading made by a user's pattern names the line of the formats file, so that the user can
    // tell which of several patterns matched.
    if (last && last->family == Family::Pattern)
        Recognised->setText(QStringLiteral("Family: your pattern, line %1 of the formats file").arg(last->patternLine));
    else if (last)
        Recognised->setText(QStringLiteral("Family: ") + QLatin1String(FamilyWords(last->family)));
    const QString unread = QStringLiteral("Lines with no reading: %1").arg(list_.UnreadCount());
    // This runs twice a second, so the label is touched only when the count has changed.
    if (Unread->text() != unread)
        Unread->setText(unread);
    // There may be no formats loaded at all; that counts as no problems, and the label is hidden.
    const std::string problems = list_.Formats() ? list_.Formats()->ProblemText() : std::string();
    FormatsProblems->setText(QString::fromStdString(problems).trimmed());
    FormatsProblems->setVisible(!problems.empty());
}

void TWeighingsForm::PatternClick()
{
    const auto& unread = list_.UnreadLines();
    // Copied in the reverse of the list's order. The dialog owns its copy, so lines the list takes
    // in or drops while it is open do not affect it.
    std::vector<std::string> lines(unread.rbegin(), unread.rend());
    const std::string path = UserFormats::DefaultPath();
    TPatternForm dialog(std::move(lines), path, this);
    dialog.OnKept = [this, path] {
        // The file is read anew and replaces the old set as a whole, so lines from then on can be
        // read with the kept pattern without a restart.
        list_.UseFormats(std::make_shared<UserFormats>(UserFormats::Load(path)));
        ShowFormats();
    };
    RunModal(dialog);
}

void TWeighingsForm::CopyClick()
{
    const auto& items = list_.Items();
    // With nothing to copy, the clipboard keeps what it had.
    if (items.empty())
        return;
    // A set, because the selection comes in the order the user made it; the rows are copied in
    // table order, oldest first, each once.
    std::set<int> rows;
    for (const QModelIndex& i : Table->selectionModel()->selectedRows())
        rows.insert(i.row());
    // With no selection the newest weighing is copied, which is the last row.
    if (rows.empty())
        rows.insert(static_cast<int>(items.size()) - 1);
    std::string text;
    for (int row : rows)
        text += CopyRow(items[static_cast<size_t>(row)]);
    QApplication::clipboard()->setText(QString::fromLatin1(text));
}

namespace {

// ".csv" added to a name whose last part has no extension.
std::string withCsvExtension(const std::string& path)
{
    const size_t name = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // The dot counts only after the last separator and with something behind it: "a.txt" stays as
    // it is, while in "v1.2/a" the dot belongs to the folder and the name becomes "v1.2/a.csv".
    if (dot != std::string::npos && (name == std::string::npos || dot > name) && dot + 1 < path.size())
        return path;
    // A name ending in a dot gets only the letters: "a." becomes "a.csv". With no dot at all, npos
    // + 1 wraps to 0, which differs from the length of any name that is not empty, so ".csv" is
    // added.
    return dot + 1 == path.size() ? path + "csv" : path + ".csv";
}

} // namespace

// Asks until a usable name is given or the user cancels, and opens no file for writing before
// that. Both checks come back to the dialog, which offers the last name again.
void TWeighingsForm::ExportClick()
{
    std::string path;
    for (;;) {
        if (!SaveDialog.Execute(this))
            return;
        // Completed before the checks, so that they look at the file that will really be written:
        // for "day" that is "day.csv".
        path = withCsvExtension(SaveDialog.FileName);
        SaveDialog.FileName = path; // offered again when the dialog comes back
        if (!RecordedFile.empty() && SameFile(path, RecordedFile)) {
            // Replacing it would drop the records before the last Clear, and
            // every later weighing would go to a deleted file.
            if (ShowMessage({.parent = this,
                             .text = path + " is the file the weighings are being recorded into and cannot be "
                                            "replaced.\nChoose another name.",
                             .caption = "Export",
                             .buttons = MsgButtons::OkCancel,
                             .icon = MsgIcon::Error}) != mrOk)
                return;
            continue;
        }
        // Asked only when the file exists; any answer but Yes goes back to choosing a name.
        if (FileExists(path) && ShowMessage({.parent = this,
                                             .text = path + " already exists.\nDo you want to replace it?",
                                             .caption = "Confirm Save As",
                                             .buttons = MsgButtons::YesNo,
                                             .icon = MsgIcon::Question}) != mrYes)
            continue;
        break;
    }
    TextFileWriter out(path);
    out.Write(CsvHeader());
    // The list is read after the last box has closed, so weighings made while the dialogs were
    // open are in the file too. It holds at most WeighingList::kKept of them.
    for (const Weighing& w : list_.Items())
        out.Write(CsvRecord(w));
    out.Close();
}

void TWeighingsForm::ShowTyping(WeighingTypist& typist)
{
    Typing = new TTypingPanel(typist, this);
    // Relies on layOut() having given the window a QVBoxLayout; the panel goes below everything
    // else. Each call adds another panel, so it is meant for one call per window.
    static_cast<QVBoxLayout*>(layout())->addWidget(Typing);
    setTabOrder(AskSeconds, Typing->TypeInto);
    // The window grows by the panel's height, so that the table does not have to give up its room.
    resize(width(), height() + Typing->sizeHint().height());
}

// Clears without asking. The list's hooks reset the table around it; the big display keeps the
// last reading, which does not belong to the kept items.
void TWeighingsForm::ClearClick() { list_.Clear(); }

void TWeighingsForm::SetAskEvery(bool on, int seconds)
{
    // 5 seconds become 5000 ms. The timer runs only while the box is ticked and the window can be
    // seen, so a hidden or minimised window sends the scale nothing by itself.
    AskTimer.SetInterval(static_cast<uint32_t>(seconds) * 1000);
    AskTimer.SetEnabled(on && isVisible() && !isMinimized());
}

void TWeighingsForm::askWhileSeen() { SetAskEvery(Ask->isChecked(), AskSeconds->value()); }

void TWeighingsForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Starts the asking again if the box was still ticked when the window was hidden.
    askWhileSeen();
}

void TWeighingsForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only the timer stops; the box keeps its tick, from which showEvent() resumes.
    AskTimer.SetEnabled(false);
}

void TWeighingsForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Minimising and restoring come as a change of window state and need not bring a hide or show
    // event, so the timer is set again here.
    if (event->type() == QEvent::WindowStateChange)
        askWhileSeen();
}

} // namespace veltris
