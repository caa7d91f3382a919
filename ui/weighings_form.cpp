#include "ui/weighings_form.h"

#include "scale/weighing_text.h"
#include "platform/application.h"
#include "platform/textfile.h"
#include "scale/weighings.h"
#include "ui/check_weighing_panel.h"
#include "ui/sample_id_field.h"
#include "ui/weight_chart.h"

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
                beginRemoveRows({}, 0, static_cast<int>(dropping) - 1);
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
        list_.OnClearing = [this] { beginResetModel(); };
        list_.OnCleared = [this] { endResetModel(); };
        list_.OnChanged = [this](size_t row) {
            emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), kColumns - 1));
        };
    }
    ~WeighingsModel() override
    {
        list_.OnAdding = nullptr;
        list_.OnAdded = nullptr;
        list_.OnClearing = nullptr;
        list_.OnCleared = nullptr;
        list_.OnChanged = nullptr;
    }
    static constexpr int kColumns = 6;
    static constexpr int kIdColumn = 4;

    int rowCount(const QModelIndex& parent) const override
    {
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
        if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == 1)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        const Weighing& w = list_.Items()[static_cast<size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            switch (index.column()) {
            case 0: return localTime(w).toString(QStringLiteral("HH:mm:ss"));
            case 1: return QString::fromStdString(w.reading.weight);
            case 2: return QString::fromStdString(w.reading.unit);
            case 3: return QString::fromLatin1(ModeName(w.reading.mode));
            case 4: return QString::fromStdString(w.id);
            case 5: return QString::fromLatin1(CheckName(w.check));
            }
        }
        if (role == Qt::ForegroundRole && index.column() == 5 && w.check != Check::None)
            return w.check == Check::Under ? QColor(0xb0, 0x70, 0x00)
                   : w.check == Check::Over ? QColor(0xc0, 0x20, 0x20)
                                            : QColor(0x10, 0x80, 0x3c);
        if (role == Qt::ToolTipRole)
            return QString::fromStdString(IsoTime(w.time)) + QStringLiteral("\n") + QString::fromLatin1(w.line);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(index.column() == 1 ? Qt::AlignRight | Qt::AlignVCenter
                                                           : Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }

private:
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

TWeighingsForm::TWeighingsForm(WeighingList& list, std::function<void(ScaleCommand)> send, std::function<void()> read,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), list_(list), send_(std::move(send))
{
    setWindowTitle(QStringLiteral("Weighings"));
    setObjectName(QStringLiteral("Weighings"));
    resize(760, 900);

    // The last reading: the weight large, its unit beside it, and what it is.
    auto* display = new QFrame(this);
    display->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    display->setAutoFillBackground(true);
    QPalette p = display->palette();
    p.setColor(QPalette::Window, QColor(0x10, 0x18, 0x14));
    p.setColor(QPalette::WindowText, QColor(0x7c, 0xf0, 0x9c));
    display->setPalette(p);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(64);
    digits.setBold(true);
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

    model_ = new WeighingsModel(list_, this);
    Table = new QTableView(this);
    Table->setModel(model_);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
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
        QScrollBar* bar = Table->verticalScrollBar();
        if (bar->value() >= bar->maximum() - Table->verticalHeader()->defaultSectionSize())
            Table->scrollToBottom();
    });

    Copy = button("&Copy", this);
    Export = button("&Export...", this);
    Clear = button("C&lear", this);
    Tare = button("&Tare", this);
    Zero = button("&Zero", this);
    Read = button("&Read", this);
    Ask = new QCheckBox(QStringLiteral("&Ask every"), this);
    AskSeconds = new QSpinBox(this);
    AskSeconds->setRange(1, 3600);
    AskSeconds->setValue(5);
    AskSeconds->setSuffix(QStringLiteral(" s"));
    EveryStable = new QCheckBox(QStringLiteral("Record e&very stable reading"), this);
    EveryStable->setChecked(list_.EveryStable());
    Copy->setToolTip(QStringLiteral("The selected weighings, or the last one, as columns for a spreadsheet"));
    Export->setToolTip(QStringLiteral("All the weighings in a CSV file"));
    EveryStable->setToolTip(QStringLiteral("Off: a weight repeated by the scale is one weighing until it changes"));

    auto* scale = new QHBoxLayout;
    scale->addWidget(new QLabel(QStringLiteral("Scale:"), this));
    scale->addWidget(Tare);
    scale->addWidget(Zero);
    scale->addWidget(Read);
    scale->addSpacing(16);
    scale->addWidget(Ask);
    scale->addWidget(AskSeconds);
    scale->addStretch();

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
    layout->addWidget(recordSplitter_, 1);
    layout->addLayout(table);

    // The keys go from the table to what is done with it, then to the
    // scale; the window opens with Copy in focus, where Enter does no harm.
    setTabOrder(Table, Copy);
    setTabOrder(Copy, Export);
    setTabOrder(Export, Clear);
    setTabOrder(Clear, Report);
    setTabOrder(Report, EveryStable);
    setTabOrder(EveryStable, Tare);
    setTabOrder(Tare, Zero);
    setTabOrder(Zero, Read);
    setTabOrder(Read, Ask);
    setTabOrder(Ask, AskSeconds);
    Copy->setFocus();

    connect(Copy, &QPushButton::clicked, this, Guarded([this](bool) { CopyClick(); }));
    connect(Export, &QPushButton::clicked, this, Guarded([this](bool) { ExportClick(); }));
    connect(Clear, &QPushButton::clicked, this, Guarded([this](bool) { ClearClick(); }));
    connect(Tare, &QPushButton::clicked, this, Guarded([this](bool) { send_(ScaleCommand::Tare); }));
    connect(Zero, &QPushButton::clicked, this, Guarded([this](bool) { send_(ScaleCommand::Zero); }));
    connect(Read, &QPushButton::clicked, this, Guarded([read = std::move(read)](bool) { read(); }));
    connect(Ask, &QCheckBox::toggled, this, [this](bool on) { SetAskEvery(on, AskSeconds->value()); });
    connect(AskSeconds, &QSpinBox::valueChanged, this, [this](int s) { SetAskEvery(Ask->isChecked(), s); });
    connect(EveryStable, &QCheckBox::toggled, this, [this](bool on) { list_.SetEveryStable(on); });
    // The scale is asked without the watchdog of Read: a scale that does
    // not answer shows no new reading, and no box comes every N seconds.
    AskTimer.SetEnabled(false);
    AskTimer.SetOnTimer(Guarded([this] { send_(ScaleCommand::Read); }));

    SaveDialog.Filter = "CSV files|*.csv|All files|*.*";

    list_.OnReading = [this] {
        // Drawn once per receive event however many lines it held.
        if (showPending_)
            return;
        showPending_ = true;
        QMetaObject::invokeMethod(this, [this] { showLast(); }, Qt::QueuedConnection);
    };
    showLast();
}

TWeighingsForm::~TWeighingsForm() { list_.OnReading = nullptr; }

void TWeighingsForm::showLast()
{
    showPending_ = false;
    const auto& last = list_.LastReading();
    if (!last)
        return;
    const Reading& r = *last;
    Weight->setText(QString::fromStdString(r.weight));
    Unit->setText(QString::fromStdString(r.unit));
    Mark->setText(r.stable ? QStringLiteral("\u25cf STABLE") : QStringLiteral("\u25cb UNSTABLE"));
    QPalette p = Mark->palette();
    p.setColor(QPalette::WindowText, r.stable ? QColor(0x7c, 0xf0, 0x9c) : QColor(0xf0, 0xc0, 0x50));
    for (QLabel* l : {Weight, Unit, Mark, Mode})
        l->setPalette(p);
    const char* mode = ModeName(r.mode);
    Mode->setText(*mode ? QString::fromLatin1(mode).toUpper() : QString());
    showCheck(r);
    Chart->Changed();
}

void TWeighingsForm::CopyClick()
{
    const auto& items = list_.Items();
    if (items.empty())
        return;
    std::set<int> rows;
    for (const QModelIndex& i : Table->selectionModel()->selectedRows())
        rows.insert(i.row());
    if (rows.empty())
        rows.insert(static_cast<int>(items.size()) - 1);
    std::string text;
    for (int row : rows)
        text += CopyRow(items[static_cast<size_t>(row)]);
    QApplication::clipboard()->setText(QString::fromLatin1(text));
}

void TWeighingsForm::ExportClick()
{
    if (!SaveDialog.Execute(this))
        return;
    TextFileWriter out(SaveDialog.FileName);
    out.Write(CsvHeader());
    for (const Weighing& w : list_.Items())
        out.Write(CsvRecord(w));
    out.Close();
}

void TWeighingsForm::ClearClick() { list_.Clear(); }

void TWeighingsForm::SetAskEvery(bool on, int seconds)
{
    AskTimer.SetInterval(static_cast<uint32_t>(seconds) * 1000);
    AskTimer.SetEnabled(on);
}

} // namespace veltris
