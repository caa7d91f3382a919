/*
 * Lets the user try a regular expression on a given set of lines from the scale and add it to the
 * formats file. The constructor takes over the lines and gives each a table row of the same index,
 * which later updates rely on. An edit runs TryPattern, which fills the Reading column, words the
 * verdict and enables Keep only for a pattern that was accepted. Keep runs KeepPattern, which
 * writes the file anew with the pattern as its last line; the dialog closes only if that succeeds.
 */
#include "ui/pattern_form.h"

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/textfile.h"
#include "scale/formats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace veltris {

// Makes control bytes readable: a line of STX, "12.5" and CR shows as <STX>12.5<CR>. A tab stays a
// tab, and a byte from 128 up becomes the Latin-1 character of that number, so no byte is lost or
// joined with its neighbour.
QString VisibleLine(const std::string& line)
{
    static const char* names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
                                    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    QString out;
    for (char c : line) {
        // A plain char may be signed: a byte such as 0xE9 would then be negative, pass the test
        // below 32 and index before the table.
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 32 && b != '\t')
            out += QLatin1Char('<') + QLatin1String(names[b]) + QLatin1Char('>');
        else if (b == 127)
            out += QStringLiteral("<DEL>");
        else
            out += QChar(b);
    }
    return out;
}

namespace {
// Builds texts such as "12.50 kg, stable". Mode and check are added only when their names are not
// empty, which the tests of the first character find out.
QString describe(const std::optional<Reading>& r)
{
    if (!r)
        return QStringLiteral("no reading");
    QString text = QString::fromStdString(r->weight + " " + r->unit) +
                   (r->stable ? QStringLiteral(", stable") : QStringLiteral(", unstable"));
    if (*ModeName(r->mode))
        text += QStringLiteral(", ") + QLatin1String(ModeName(r->mode));
    if (*CheckName(r->check))
        text += QStringLiteral(", ") + QLatin1String(CheckName(r->check));
    return text;
}
} // namespace

TPatternForm::TPatternForm(std::vector<std::string> lines, std::string path, QWidget* parent)
    : QDialog(parent), lines_(std::move(lines)), path_(std::move(path))
{
    setWindowTitle(QStringLiteral("Try a pattern"));
    setObjectName(QStringLiteral("Pattern"));
    resize(640, 420);

    auto* intro = new QLabel(
        QStringLiteral("A regular expression that matches a whole line of the scale, with named groups: "
                       "<b>weight</b> and <b>unit</b>, and where the line says so <b>stable</b> or "
                       "<b>unstable</b>, <b>gross</b>, <b>net</b> or <b>tare</b>, <b>check</b>. "
                       "For example: <tt>WT:(?&lt;weight&gt;[-+]?\\d+\\.\\d+)(?&lt;unit&gt;kg) "
                       "(?:(?&lt;stable&gt;S)|M)</tt>"),
        this);
    intro->setWordWrap(true);
    Pattern = new QLineEdit(this);
    Pattern->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Pattern->setPlaceholderText(QStringLiteral("(?<weight>...) (?<unit>...)"));
    Verdict = new QLabel(this);
    Verdict->setWordWrap(true);
    Verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // The parameter was moved from in the initialiser list, so from here on only lines_ holds the
    // lines.
    Lines = new QTableWidget(static_cast<int>(lines_.size()), 2, this);
    Lines->setHorizontalHeaderLabels({QStringLiteral("Line (not read)"), QStringLiteral("Reading")});
    Lines->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Lines->setSelectionBehavior(QAbstractItemView::SelectRows);
    Lines->verticalHeader()->hide();
    Lines->horizontalHeader()->setStretchLastSection(true);
    Lines->setColumnWidth(0, 330);
    Lines->setWordWrap(false);
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto* item = new QTableWidgetItem(VisibleLine(lines_[i]));
        item->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        Lines->setItem(static_cast<int>(i), 0, item);
        // The empty item must exist: TryPattern sets its text without testing for null.
        Lines->setItem(static_cast<int>(i), 1, new QTableWidgetItem);
    }

    Keep = new QPushButton(QStringLiteral("&Keep"), this);
    Keep->setToolTip(QString::fromStdString("Add the pattern to " + (path_.empty() ? std::string("the formats file") : path_)));
    Close = new QPushButton(QStringLiteral("Close"), this);
    // In a dialog, Enter in the pattern field would press an auto-default button; with both
    // switched off it neither keeps the pattern nor closes the window.
    Close->setAutoDefault(false);
    Keep->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Keep);
    buttons->addWidget(Close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(Pattern);
    layout->addWidget(Verdict);
    layout->addWidget(Lines, 1);
    layout->addLayout(buttons);

    connect(Pattern, &QLineEdit::textChanged, this, [this] { TryPattern(); });
    connect(Keep, &QPushButton::clicked, this, Guarded([this](bool) {
                if (KeepPattern())
                    accept();
            }));
    connect(Close, &QPushButton::clicked, this, &QDialog::reject);
    // Run once by hand, since no edit has happened yet. It must come last because it uses the
    // table, the verdict and the Keep button.
    TryPattern();
}

// The line, counted from 1, where the pattern would stand if kept now. A missing or unreadable
// file gives 1, as for a new one.
int TPatternForm::nextLine() const
{
    QFile file(QString::fromStdString(path_));
    if (path_.empty() || !file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray text = file.readAll();
    // "a\nb\n" has two line feeds and gives 2 + 1 = 3. "a\nb" has one and gives 1 + 2 = 3 as well,
    // because KeepPattern first ends the open last line. An empty file gives 0 + 1 = 1.
    return static_cast<int>(text.count('\n')) + (text.isEmpty() || text.endsWith('\n') ? 1 : 2);
}

void TPatternForm::TryPattern()
{
    const std::string pattern = Pattern->text().toStdString();
    // Made anew on each run, so patterns from earlier edits never take part.
    UserFormats formats;
    std::string problem;
    if (!pattern.empty())
        problem = formats.Add(pattern, nextLine());
    int read = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        // With no pattern, or one that was refused, the table falls back to the built-in reading,
        // so half-typed patterns do not leave stale results in it.
        std::optional<Reading> r = pattern.empty() || !problem.empty() ? ParseReading(lines_[i]) : formats.Parse(lines_[i]);
        read += r ? 1 : 0;
        Lines->item(static_cast<int>(i), 1)->setText(describe(r));
    }
    const QString count = QStringLiteral("%1 of %2 lines").arg(read).arg(lines_.size());
    if (pattern.empty())
        Verdict->setText(QStringLiteral("No pattern yet: the table shows what the built-in families read (") +
                         count + QStringLiteral(")."));
    else if (!problem.empty())
        Verdict->setText(QStringLiteral("The pattern cannot be used: ") + QString::fromStdString(problem));
    else
        Verdict->setText(QStringLiteral("The pattern reads ") + count + QStringLiteral("."));
    // KeepPattern tests only for an empty pattern, so this is what keeps a refused one out of the
    // file.
    Keep->setEnabled(!pattern.empty() && problem.empty());
}

// Returns true only once the file is written; on false the dialog stays open with the pattern
// still in its field.
bool TPatternForm::KeepPattern()
{
    const std::string pattern = Pattern->text().toStdString();
    if (pattern.empty())
        return false;
    if (path_.empty()) {
        ShowMessage({this, "There is no configuration folder for the formats file (HOME is not set).", "Veltris",
                     MsgButtons::Ok, MsgIcon::Error});
        return false;
    }
    const QString path = QString::fromStdString(path_);
    QByteArray text;
    if (QFile file(path); file.exists()) {
        // Stops here because the whole file is written back below: going on without its text would
        // replace the patterns already kept with the new one alone. A file that does not exist yet
        // is no error and leaves text empty.
        if (!file.open(QIODevice::ReadOnly)) {
            ShowMessage({this, "Cannot read " + path_ + ": " + file.errorString().toStdString(), "Veltris",
                         MsgButtons::Ok, MsgIcon::Error});
            return false;
        }
        text = file.readAll();
        // Without this the new pattern would be joined to an unfinished last line and spoil both.
        if (!text.isEmpty() && !text.endsWith('\n'))
            text += '\n';
    }
    text += QByteArray::fromStdString(pattern) + '\n';
    try {
        // The folder may not exist before the first pattern is kept.
        QDir().mkpath(QFileInfo(path).absolutePath());
        TextFileWriter out(path_);
        out.Write(std::string_view(text.constData(), static_cast<size_t>(text.size())));
        // Closed inside the try, so that an Exception raised while finishing the file is reported
        // too.
        out.Close();
    } catch (const Exception& e) {
        ShowMessage({this, "Cannot write " + path_ + ": " + e.Message(), "Veltris", MsgButtons::Ok, MsgIcon::Error});
        return false;
    }
    // Called after the file is closed, so a listener that reads it finds the new pattern.
    if (OnKept)
        OnKept();
    return true;
}

} // namespace veltris
