// The Weighings window on the program's own channel: the scale plays on a
// pseudo-terminal, the window shows the last reading and the weighings, and
// Copy, Export..., Clear and the scale's commands do what they say.
#include "record/receive_recording.h"
#include "scale/weighing_text.h"
#include "program_fixture.h"
#include "record/recorder.h"
#include "ui/check_weighing_panel.h"
#include "ui/glowny.h"
#include "ui/sample_id_field.h"
#include "ui/statistics_line.h"
#include "ui/weight_chart.h"
#include "ui/weighings_form.h"
#include "ui/pattern_form.h"
#include "scale/formats.h"
#include "scale/weighings.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QWheelEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QLineEdit>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>

#ifdef SCALE_SIM
#include "ui/weighings_report.h"
#include <QPrinter>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace veltris;
using namespace testing_support;

namespace {
class WeighingsWindowTest : public ProgramTest {
protected:
    TWeighingsForm* open()
    {
        CreateMainWindow();
        form->show();
        form->Weighings1Click(form->Weighings1);
        return form->WeighingsForm();
    }
    int rows(TWeighingsForm* w) { return w->Table->model()->rowCount({}); }
    QString cell(TWeighingsForm* w, int row, int column)
    {
        return w->Table->model()->index(row, column).data().toString();
    }
};
} // namespace

TEST_F(WeighingsWindowTest, ShowsTheLastReadingAndTheWeighings)
{
    TWeighingsForm* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(form->Weighings1->shortcut(), QKeySequence("F3"));
    EXPECT_EQ(form->Weighings1->text(), "Weighings");

    const std::string lines = "ST,NT,-00001.20 kg\r\nST,NT,-00001.20 kg\r\nUS,GS,+00012.51 kg\r\n";
    pty.Send(lines);
    ASSERT_TRUE(WaitUntil([&] { return w->Weight->text() == "+12.51"; }));
    EXPECT_EQ(w->Unit->text(), "kg");
    EXPECT_NE(w->Mark->text().indexOf("UNSTABLE"), -1);
    EXPECT_EQ(w->Mode->text(), "GROSS");
    ASSERT_EQ(rows(w), 1) << "one weighing of the repeated weight";
    EXPECT_EQ(cell(w, 0, 1), "-1.20");
    EXPECT_EQ(cell(w, 0, 2), "kg");
    EXPECT_EQ(cell(w, 0, 3), "net");
    EXPECT_TRUE(QTime::fromString(cell(w, 0, 0), "HH:mm:ss").isValid()) << cell(w, 0, 0).toStdString();
    EXPECT_EQ(form->Memo1->Text(), "\r\n" + lines) << "the transcript is as it was";

    // A busy answer says no weight: the display keeps the last one.
    pty.Send("S I\r\n");
    ASSERT_TRUE(WaitUntil([&] { return form->Memo1->Text().find("S I") != std::string::npos; }));
    Pump(50);
    EXPECT_EQ(w->Weight->text(), "+12.51");

    pty.Send("ST,GS,+00012.50 kg\r\n");
    ASSERT_TRUE(WaitUntil([&] { return rows(w) == 2; }));
    EXPECT_NE(w->Mark->text().indexOf("STABLE"), -1);
    EXPECT_EQ(w->Mark->text().indexOf("UNSTABLE"), -1);

    // Copy: the last one, or those selected, as columns.
    w->Copy->click();
    const auto& items = form->WeighingList1.Items();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), CopyRow(items[1]));
    w->Table->selectAll();
    w->Copy->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), CopyRow(items[0]) + CopyRow(items[1]));

    // Export...: the same records as the file of --csv.
    user.ChooseFiles([&](const TFileDialog&) -> std::optional<std::string> { return dir.File("out.csv"); });
    w->Export->click();
    EXPECT_EQ(ReadAll(dir.File("out.csv")), CsvHeader() + CsvRecord(items[0]) + CsvRecord(items[1]));

    w->Clear->click();
    EXPECT_EQ(rows(w), 0);
    w->Copy->click(); // nothing to copy: nothing happens
    EXPECT_TRUE(boxes.empty());
}

// Export...: ".csv" added to a bare name; an existing file replaced only when
// the user says so (No brings the dialog back); the file --csv records into
// never replaced, whatever name leads to it, and still recording after.
TEST_F(WeighingsWindowTest, ExportNamesTheFileAndReplacesOnlyWhatItMay)
{
    const std::string recorded = dir.File("record.csv");
    ReceiveRecorder recorder({"", "", recorded, CsvHeader()}, nullptr);
    CreateMainWindow();
    form->UseRecording(&recorder);
    form->show();
    form->Weighings1Click(form->Weighings1);
    TWeighingsForm* w = form->WeighingsForm();
    pty.Send("ST,GS,+00001.00 kg\r\n");
    ASSERT_TRUE(WaitUntil([&] { return rows(w) == 1; }));
    recorder.Flush();
    const std::string before = ReadAll(recorded);
    ASSERT_NE(before.find("1.00"), std::string::npos);
    const std::string exported = CsvHeader() + CsvRecord(form->WeighingList1.Items()[0]);
    WriteAll(dir.File("old.csv"), "old\r\n");

    struct Case {
        const char* what;
        std::vector<std::string> chosen; // one per dialog shown; then a cancel
        std::vector<int> answers;        // one per box
        std::vector<std::string> boxTexts;
        const char* written;             // the file written, or none (old.csv as it was)
    } cases[] = {
        {"a bare name", {"out"}, {}, {}, "out.csv"},
        {"an existing file, not replaced", {"old.csv"}, {mrNo}, {"old.csv already exists.\nDo you want to replace it?"},
         nullptr},
        {"an existing file, replaced", {"old.csv"}, {mrYes}, {"old.csv already exists.\nDo you want to replace it?"},
         "old.csv"},
        {"the recorded file, then another name", {"./record", "other.csv"}, {mrOk},
         {"./record.csv is the file the weighings are being recorded into and cannot be replaced.\nChoose another name."},
         "other.csv"},
        {"the recorded file, given up", {"record.csv"}, {mrCancel},
         {"record.csv is the file the weighings are being recorded into and cannot be replaced.\nChoose another name."},
         nullptr},
    };
    for (const Case& c : cases) {
        size_t shown = 0, answered = 0;
        std::vector<std::string> texts;
        const std::string old = ReadAll(dir.File("old.csv"));
        user.ChooseFiles([&](const TFileDialog&) -> std::optional<std::string> {
            if (shown == c.chosen.size())
                return std::nullopt;
            return dir.File(c.chosen[shown++]);
        });
        user.AnswerBoxes([&](const MessageRequest& r) {
            texts.push_back(r.text.substr(dir.File("").size()));
            return answered < c.answers.size() ? c.answers[answered++] : int(mrCancel);
        });
        w->Export->click();
        EXPECT_EQ(texts, c.boxTexts) << c.what;
        if (c.written)
            EXPECT_EQ(ReadAll(dir.File(c.written)), exported) << c.what;
        else
            EXPECT_EQ(ReadAll(dir.File("old.csv")), old) << c.what << ": nothing written";
        EXPECT_EQ(ReadAll(recorded), before) << c.what;
    }
    // The recording goes on into the file at its name.
    pty.Send("ST,GS,+00002.00 kg\r\n");
    ASSERT_TRUE(WaitUntil([&] { return rows(w) == 2; }));
    recorder.Flush();
    EXPECT_EQ(ReadAll(recorded), before + CsvRecord(form->WeighingList1.Items()[1]));
    form->UseRecording(nullptr);
    recorder.Finish();
}

TEST_F(WeighingsWindowTest, ScaleCommandsGoOnTheChannel)
{
    TWeighingsForm* w = open();
    w->Tare->click();
    EXPECT_EQ(pty.Receive(4), "ST\r\n");
    w->Zero->click();
    EXPECT_EQ(pty.Receive(4), "SZ\r\n");
    w->Read->click();
    EXPECT_EQ(pty.Receive(4), "SI\r\n");
    EXPECT_EQ(form->Timer1.Interval(), 3000u) << "Read is the main window's, with its watchdog";
    pty.Send("S S     1.00 g\r\n");
    ASSERT_TRUE(WaitUntil([&] { return rows(w) == 1; }));

    // Asked every second (run faster by the tests' timers), without the
    // watchdog: a scale that does not answer brings no box.
    w->AskSeconds->setValue(1);
    w->Ask->setChecked(true);
    std::string asked;
    EXPECT_TRUE(WaitUntil([&] { return (asked += pty.Drain(1)).size() >= 8; }, 4000));
    EXPECT_EQ(asked.substr(0, 8), "SI\r\nSI\r\n");
    w->Ask->setChecked(false);
    Pump(Scaled(1500));
    pty.Drain();
    Pump(Scaled(1500));
    EXPECT_EQ(pty.Drain(), "");
    EXPECT_TRUE(boxes.empty());
}

// Export... writes the weighings the table holds, the last 10,000, and says
// so where the user points at it; the file of --csv keeps every one.
TEST_F(WeighingsWindowTest, ExportWritesTheLastWeighingsTheTableHoldsAndSaysSo)
{
    TWeighingsForm* w = open();
    std::string lines;
    for (int i = 0; i < 10005; ++i)
        lines += "ST,GS,+  " + std::to_string(10000 + i) + ".00 kg\r\n";
    form->WeighingList1.Received(lines, {}, 1);
    form->WeighingList1.Settle();
    ASSERT_EQ(rows(w), 10000);
    user.ChooseFiles([&](const TFileDialog&) -> std::optional<std::string> { return dir.File("out.csv"); });
    w->Export->click();
    const std::string out = ReadAll(dir.File("out.csv"));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 10000);
    EXPECT_EQ(out.find("10004.00 kg"), std::string::npos) << "the oldest are the table's no more";
    EXPECT_NE(out.find("10005.00 kg"), std::string::npos);
    EXPECT_NE(w->Export->toolTip().indexOf("the last 10,000"), -1) << w->Export->toolTip().toStdString();
}

// "Ask every N s" asks only while the window is on the screen, where the
// user sees that it is on: closed, it stops; opened again, it goes on.
TEST_F(WeighingsWindowTest, AskingEveryFewSecondsStopsWithTheWindowClosed)
{
    TWeighingsForm* w = open();
    w->AskSeconds->setValue(1);
    w->Ask->setChecked(true);
    EXPECT_TRUE(w->AskTimer.IsRunning());
    w->close();
    EXPECT_FALSE(w->AskTimer.IsRunning());
    Pump(Scaled(1500));
    pty.Drain();
    Pump(Scaled(1500));
    EXPECT_EQ(pty.Drain(), "") << "nothing asked while closed";
    form->Weighings1Click(form->Weighings1);
    ASSERT_EQ(form->WeighingsForm(), w);
    EXPECT_TRUE(w->Ask->isChecked());
    EXPECT_TRUE(w->AskTimer.IsRunning());
    std::string asked;
    EXPECT_TRUE(WaitUntil([&] { return (asked += pty.Drain(1)).size() >= 4; }, 4000));
    EXPECT_EQ(asked.substr(0, 4), "SI\r\n");
}

// The channel paces its receive events for the eye while a window that shows
// the bytes is on the screen; minimised or hidden, it needs not.
TEST_F(WeighingsWindowTest, TheChannelIsWatchedWhileAWindowThatShowsTheBytesIsOnTheScreen)
{
    CreateMainWindow();
    form->show();
    struct Step {
        const char* what;
        std::function<void()> act;
        bool watched;
    } steps[] = {
        {"shown", [] {}, true},
        {"minimised", [&] { form->setWindowState(Qt::WindowMinimized); }, false},
        {"restored", [&] { form->setWindowState(Qt::WindowNoState); }, true},
        {"hidden", [&] { form->hide(); }, false},
        {"shown again, with the Weighings window", [&] { form->show(); form->Weighings1Click(form->Weighings1); }, true},
        {"minimised, the Weighings window open", [&] { form->setWindowState(Qt::WindowMinimized); }, true},
        {"the Weighings window closed", [&] { form->WeighingsForm()->close(); }, false},
        {"restored", [&] { form->setWindowState(Qt::WindowNoState); }, true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(form->ComPort1.Watched(), step.watched) << step.what;
    }
}

// A large hand-off is read just after it, from the event loop; small ones are
// read at once. However they alternate, each line is read once and in order,
// lines cut between hand-offs included: the list ends as one reading of the
// whole stream would make it, through the event loop alone, and Clear() takes
// what still waits to be read with it.
TEST(WeighingListOrder, LargeHandOffsAreReadAsideAndKeepTheirOrder)
{
    std::string stream;
    for (int i = 1; i <= 6000; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "ST,GS,+%08.2f kg\r\n", i / 100.0);
        stream += line;
    }
    const size_t big = WeighingList::kReadAtOnce + 1000;
    // Small, large (ending in a line), small (read while the large one may be
    // under way), large, and the rest in small pieces.
    std::vector<size_t> cuts = {45, 45 + big, 45 + big + 7, 45 + 2 * big + 7};
    for (size_t at = cuts.back() + 100; at < stream.size(); at += 100)
        cuts.push_back(at);
    cuts.push_back(stream.size());

    const WallClock::time_point t0 = WallClock::now();
    WeighingFeed whole;
    std::vector<Weighing> expected;
    whole.OnWeighing = [&](Weighing&& w) { expected.push_back(std::move(w)); };
    WeighingList list;
    size_t from = 0;
    for (size_t k = 0; k < cuts.size(); ++k) {
        const std::string_view piece = std::string_view(stream).substr(from, cuts[k] - from);
        const std::vector<ArrivalMark> marks = {{0, t0 + std::chrono::milliseconds(k)}};
        whole.Received(piece, marks);
        list.Received(piece, marks, 1);
        from = cuts[k];
    }
    ASSERT_EQ(expected.size(), 6000u);
    ASSERT_TRUE(WaitUntil([&] { return list.Items().size() == expected.size(); }, 10000));
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(list.Items()[i].line, expected[i].line) << i;
        ASSERT_EQ(list.Items()[i].time, expected[i].time) << i;
    }
    ASSERT_TRUE(list.LastReading());
    EXPECT_EQ(list.LastReading()->weight, "+60.00");

    list.Received(std::string_view(stream).substr(0, big), {{0, t0}}, 2);
    list.Clear();
    EXPECT_TRUE(list.Items().empty());
    Pump(50);
    EXPECT_TRUE(list.Items().empty()) << "nothing of the cleared bytes comes later";
}

// A weighings file begun by an earlier version keeps its five columns: what
// reads it goes on reading it. A new file gets them all.
TEST(WeighingsFileColumns, AnOldFileKeepsItsColumnsANewOneGetsIdAndCheck)
{
    IsolateFromThisMachine();
    WorkFolder dir;
    SetEnv("XDG_STATE_HOME", dir.File("state"));
    const std::string old = dir.File("old.csv"), fresh = dir.File("new.csv");
    const std::string oldHeader = "time,weight,unit,mode,line\r\n";
    WriteAll(old, oldHeader);
    Weighing w{WallClock::now(), {"+1.000", "kg", true, WeightMode::Gross}, "ST,GS,+0001.000 kg", "S-1", Verdict::Ok};
    for (const std::string& path : {old, fresh}) {
        ReceiveRecording recording("", path);
        recording.Recorder().Weighed(w);
        Weighing corrected = w;
        corrected.id = "S-2";
        recording.Recorder().Corrected(corrected);
        recording.Recorder().Flush();
        recording.Finish();
    }
    EXPECT_EQ(ReadAll(old), oldHeader + CsvRecord(w, CsvLayout::FirstFive)) << "no ID, no check, no correction";
    Weighing corrected = w;
    corrected.id = "S-2";
    const std::string text = ReadAll(fresh);
    ASSERT_EQ(text.rfind(CsvHeader() + CsvRecord(w), 0), 0u) << text;
    EXPECT_EQ(ParseWeighingsCsv(text).weighings.at(0).id, "S-2");
}

#ifdef SCALE_SIM
namespace {
// A child process, its standard output read through `out` (when given).
pid_t spawn(const std::vector<std::string>& args, FILE** out)
{
    int fds[2] = {-1, -1};
    if (out && pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (out) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
        }
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (out) {
        close(fds[1]);
        *out = fdopen(fds[0], "r");
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a shell command prints.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t got; (got = fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, got);
        pclose(f);
    }
    return out;
}

// The text of a PDF's pages (poppler's pdftotext), and whether pdftoppm makes
// a picture of each of its `pages` pages.
std::string pdfText(const std::string& pdf) { return run("pdftotext -layout '" + pdf + "' - 2>&1"); }
bool pdfPictures(const std::string& pdf, const std::string& prefix, int pages)
{
    if (std::system(("pdftoppm -r 40 -png '" + pdf + "' '" + prefix + "'").c_str()) != 0)
        return false;
    for (int p = 1; p <= pages; ++p) {
        const std::string png = prefix + "-" + std::to_string(p) + ".png";
        if (ReadAll(png).substr(1, 3) != "PNG")
            return false;
    }
    return true;
}
} // namespace

// A report of 55 weighings: two pages, the first with some 40 rows, the
// same on a printer's resolution and another paper as in the PDF.
TEST(WeighingsReportPages, FortyOnTheFirstPageTheRestAfterOnAnyPaper)
{
    WorkFolder dir;
    WeighingsReport report;
    report.source = "COM1";
    report.computer = "bench-pc";
    report.user = "anna";
    const auto t0 = WallClock::now();
    for (int i = 0; i < 55; ++i) {
        char id[16], weight[16];
        std::snprintf(id, sizeof id, "S-%03d", i + 1);
        std::snprintf(weight, sizeof weight, "+%d.%03d", 100 + i % 3, i);
        report.weighings.push_back(
            {t0 + std::chrono::seconds(10 * i), {weight, "g", true, WeightMode::Net}, "", id, Verdict::Ok});
    }
    EXPECT_GE(ReportRowsPerPage(true), 40);
    EXPECT_EQ(WriteWeighingsReport(report, dir.File("r.pdf")), 2);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.File("printed.pdf")));
    printer.setPageSize(QPageSize(QPageSize::Letter));
    printer.setFullPage(true);
    EXPECT_EQ(PaintWeighingsReport(printer, report), 2);
    for (const std::string& pdf : {dir.File("r.pdf"), dir.File("printed.pdf")}) {
        const std::string text = pdfText(pdf);
        for (const char* part : {"1 of 2", "2 of 2", "S-001", "S-040", "S-055", "Weighed by", "Checked by", "anna",
                                 "bench-pc", "n 55"})
            EXPECT_NE(text.find(part), std::string::npos) << pdf << ": " << part;
        // The signatures come after the last row, on the last page.
        const size_t second = text.find('\f');
        ASSERT_NE(second, std::string::npos);
        EXPECT_NE(text.find("Weighed by", second), std::string::npos);
        EXPECT_LT(text.find("S-040"), second) << "forty rows on the first page";
        EXPECT_GT(text.find("S-055"), second);
    }
    EXPECT_NE(run("pdfinfo '" + dir.File("printed.pdf") + "'").find("612 x 792 pts (letter)"), std::string::npos);
}

// The whole record, on the simulator's line: an ID scanned (typed and
// Enter), a tolerance of 2 % about 1 kg, ten weighings of loads about it.
// The IDs count on, each weighing is judged, the statistics line, the
// --csv and --readings files and the report say the same, and the report
// made from the CSV by `veltris --report` too.
TEST_F(WeighingsWindowTest, TenWeighingsWithIdsAToleranceTheFilesAndTheReport)
{
    FILE* simOut = nullptr;
    const pid_t sim = spawn({SCALE_SIM, "--format", "header", "--interval", "25", "--load-range", "0.95:1.05",
                             "--load-every", "0.7"},
                            &simOut);
    ASSERT_GT(sim, 0);
    char device[256] = {};
    ASSERT_TRUE(simOut && std::fgets(device, sizeof device, simOut));
    std::string path = device;
    path.erase(path.find_last_not_of("\r\n") + 1);
    SetEnv("VELTRIS_COM1", path);
    SetEnv("XDG_STATE_HOME", dir.File("state"));
    const std::string csv = dir.File("weighings.csv"), readings = dir.File("readings.csv");
    auto recording = std::make_unique<ReceiveRecording>("", csv, readings);
    TWeighingsForm* w = open();
    form->UseRecording(&recording->Recorder());
    form->WeighingList1.UseReadings(recording->Readings());

    // A scanner types the ID and Enter.
    w->IdField->NextId->setFocus();
    QTest::keyClicks(w->IdField->NextId, "S-009");
    QTest::keyClick(w->IdField->NextId, Qt::Key_Return);
    w->CheckPanel->SetLimits("kg", "1.000", "2", "2", true);

    ASSERT_TRUE(WaitUntil([&] { return rows(w) >= 10; }, 30000)) << rows(w);
    kill(sim, SIGTERM);
    waitFor(sim);
    fclose(simOut);
    Pump(200);
    const int n = rows(w);
    const auto& items = form->WeighingList1.Items();

    // The IDs count on; each weighing is judged as the limits say (0.980 to
    // 1.020 kg, either limit itself OK).
    long long sumGrams = 0;
    int under = 0, ok = 0, over = 0;
    for (int i = 0; i < n; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "S-%03d", 9 + i);
        EXPECT_EQ(cell(w, i, 4).toStdString(), id);
        const double kg = std::stod(items[static_cast<size_t>(i)].reading.weight);
        const long long grams = std::llround(kg * 1000);
        sumGrams += grams;
        const char* expected = grams < 980 ? "under" : grams > 1020 ? "over" : "OK";
        (grams < 980 ? under : grams > 1020 ? over : ok)++;
        EXPECT_EQ(cell(w, i, 5).toStdString(), expected) << kg;
    }
    char nextId[16];
    std::snprintf(nextId, sizeof nextId, "S-%03d", 9 + n);
    EXPECT_EQ(w->IdField->NextId->text().toStdString(), nextId);
    EXPECT_EQ(w->CheckPanel->Counts->text().toStdString(),
              std::to_string(under) + " under \u00b7 " + std::to_string(ok) + " OK \u00b7 " + std::to_string(over) +
                  " over");

    // The statistics line: n, and the sum and mean worked out here from the grams.
    w->Statistics->Update();
    char sum[32], mean[32];
    std::snprintf(sum, sizeof sum, "%lld.%03lld", sumGrams / 1000, sumGrams % 1000);
    const long long meanTenthGrams = (sumGrams * 10 * 2 + n) / (2 * n);
    std::snprintf(mean, sizeof mean, "%lld.%04lld", meanTenthGrams / 10000, meanTenthGrams % 10000);
    const std::string line = w->Statistics->text().toStdString();
    EXPECT_EQ(line.rfind("n " + std::to_string(n) + " \u00b7 sum " + sum + " kg \u00b7 mean " + mean + " kg \u00b7 s 0.", 0),
              0u)
        << line;
    // Of the selected ones when some are.
    w->Table->selectRow(0);
    w->Statistics->Update();
    EXPECT_EQ(w->Statistics->text().toStdString().rfind("Selected: n 1 \u00b7", 0), 0u);
    w->Table->clearSelection();

    // The third ID corrected in the table.
    ASSERT_TRUE(w->Table->model()->setData(w->Table->model()->index(2, 4), "S-011b"));
    EXPECT_EQ(cell(w, 2, 4), "S-011b");

    // The report, from the window.
    user.ChooseFiles([&](const TFileDialog&) -> std::optional<std::string> { return dir.File("report.pdf"); });
    w->Report->click();
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    const std::string report = pdfText(dir.File("report.pdf"));
    EXPECT_TRUE(pdfPictures(dir.File("report.pdf"), dir.File("report"), 1));
    for (const std::string& part : {std::string("Weighing report"), std::string("S-009"), std::string("S-011b"),
                                    std::string("COM1 (") + path + ")", std::string("9600 bit/s"),
                                    std::string("Weighed by"), std::string("Checked by"), std::string("1 of 1"),
                                    std::string("n ") + std::to_string(n), std::string(mean),
                                    std::string("1.000 kg \u22122 % +2 %")})
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;

    // The files: a record per weighing with its ID and check, the
    // correction after them; every reading in the readings file, on the
    // disk as they come.
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(readings).size() > ReadingsCsvHeader().size() * 10; }, 3000))
        << ReadAll(readings);
    recording->Recorder().Flush();
    form->WeighingList1.UseReadings(nullptr);
    form->UseRecording(nullptr);
    recording->Finish();
    recording.reset();
    const WeighingsFile file = ParseWeighingsCsv(ReadAll(csv));
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.weighings.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(file.weighings[static_cast<size_t>(i)].id, cell(w, i, 4).toStdString());
        EXPECT_EQ(VerdictName(file.weighings[static_cast<size_t>(i)].check), cell(w, i, 5).toStdString());
        EXPECT_EQ(file.weighings[static_cast<size_t>(i)].reading.weight, items[static_cast<size_t>(i)].reading.weight);
    }
    const std::string text = ReadAll(csv);
    EXPECT_NE(text.find(",,,,,S-011b,," + IsoTime(items[2].time) + "\r\n"), std::string::npos) << text;
    const std::string readingsText = ReadAll(readings);
    ASSERT_EQ(readingsText.rfind(ReadingsCsvHeader(), 0), 0u);
    size_t readingLines = 0, stable = 0;
    for (size_t at = 0; (at = readingsText.find("\r\n", at)) != std::string::npos; at += 2)
        ++readingLines;
    for (size_t at = 0; (at = readingsText.find(",stable,", at)) != std::string::npos; ++at)
        ++stable;
    EXPECT_GT(readingLines, static_cast<size_t>(n) * 5) << "every reading, not only the weighings";
    EXPECT_GE(stable, static_cast<size_t>(n));
    EXPECT_NE(readingsText.find(IsoTime(items[0].time) + "," + items[0].reading.weight + ",kg,stable,gross\r\n"),
              std::string::npos);

    // The same report from the CSV, without a window.
    const pid_t made = spawn({VELTRIS_PROGRAM, "--report", csv, dir.File("from-csv.pdf")}, nullptr);
    EXPECT_EQ(waitFor(made), 0);
    const std::string fromCsv = pdfText(dir.File("from-csv.pdf"));
    for (const std::string& part : {std::string("S-011b"), std::string("Weighed by"), std::string(mean),
                                    csv})
        EXPECT_NE(fromCsv.find(part), std::string::npos) << part << "\n" << fromCsv;
    // A file of another shape: said, and exit code 1.
    WriteAll(dir.File("other.csv"), "name,age\r\nBob,12\r\n");
    const std::string said = run(std::string(VELTRIS_PROGRAM) + " --report '" + dir.File("other.csv") + "' '" +
                                 dir.File("x.pdf") + "' 2>&1; echo rc=$?");
    EXPECT_NE(said.find("veltris: " + dir.File("other.csv") +
                        " is not a weighings file as --csv or Export writes it: its first line is not the header "
                        "time,weight,unit,mode,line,id,check,corrects\nrc=1\n"),
              std::string::npos)
        << said;
    EXPECT_NE(access(dir.File("x.pdf").c_str(), F_OK), 0);
}
#endif

// The chart follows the readings live; the wheel zooms the time about the
// pointer, dragging pans, a double click goes back to the live view, and
// Export PNG writes the picture.
TEST_F(WeighingsWindowTest, TheChartZoomsPansAndExports)
{
    TWeighingsForm* w = open();
    w->resize(760, 900);
    for (int i = 0; i < 30; ++i)
        pty.Send("ST,GS,+0001." + std::to_string(100 + i) + " kg\r\nUS,GS,+0000.500 kg\r\n");
    ASSERT_TRUE(WaitUntil([&] { return rows(w) == 30; }));
    TWeightChart* chart = w->Chart;
    EXPECT_EQ(chart->Unit(), "kg");
    int64_t from = 0, to = 0;
    chart->Window(from, to);
    EXPECT_EQ(to - from, 300000) << "the last 5 minutes";
    EXPECT_GE(to, form->WeighingList1.Series("kg")->LastMs()) << "the latest at the right";

    const QPointF middle(chart->width() / 2.0, chart->height() / 2.0);
    QWheelEvent in(middle, chart->mapToGlobal(middle), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &in);
    int64_t zFrom = 0, zTo = 0;
    chart->Window(zFrom, zTo);
    EXPECT_EQ(zTo - zFrom, 240000) << "a notch in: four fifths of the time";
    QTest::mousePress(chart, Qt::LeftButton, {}, middle.toPoint());
    QTest::mouseMove(chart, middle.toPoint() + QPoint(100, 0));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, middle.toPoint() + QPoint(100, 0));
    int64_t pFrom = 0, pTo = 0;
    chart->Window(pFrom, pTo);
    EXPECT_LT(pFrom, zFrom) << "dragged right: earlier times come into view";
    EXPECT_EQ(pTo - pFrom, 240000);
    QTest::mouseDClick(chart, Qt::LeftButton, {}, middle.toPoint());
    chart->Window(from, to);
    EXPECT_EQ(to - from, 300000) << "back to the live view";

    user.ChooseFiles([&](const TFileDialog&) -> std::optional<std::string> { return dir.File("chart.png"); });
    chart->ExportPng->click();
    const QImage picture(QString::fromStdString(dir.File("chart.png")));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), chart->width() * 2);
    EXPECT_TRUE(boxes.empty());
}

// Which family the lines are read as, how many carried no reading, and a
// pattern tried on those lines, kept in the formats file and used from the
// next line on; what is wrong in the formats file is said in the window.
TEST_F(WeighingsWindowTest, TheFamilyTheLinesWithNoReadingAndAPatternForThem)
{
    // The formats file in the test's folder (XDG_CONFIG_HOME here,
    // APPDATA on Windows), the variables given back after.
    struct Restore {
        std::string name;
        bool had = std::getenv(name.c_str()) != nullptr;
        std::string value = had ? std::getenv(name.c_str()) : "";
        ~Restore() { had ? SetEnv(name, value) : UnsetEnv(name); }
    } restore[] = {{"XDG_CONFIG_HOME"}, {"APPDATA"}};
    for (const Restore& r : restore)
        SetEnv(r.name, dir.File("config"));
    const std::string formatsFile = UserFormats::DefaultPath();
    ASSERT_EQ(formatsFile.rfind(dir.File("config"), 0), 0u) << formatsFile;
    TWeighingsForm* w = open();
    ASSERT_NE(w, nullptr);
    pty.Send("ST,OK,+0001.234 kg\r\n");
    ASSERT_TRUE(WaitUntil([&] { return w->Recognised->text().contains("two-letter header"); }))
        << w->Recognised->text().toStdString();
    EXPECT_EQ(w->Mode->text(), "OK") << "the comparator's result";
    EXPECT_EQ(w->Unread->text(), "Lines with no reading: 0");

    pty.Send("WT:+0012.345kg S\r\nWT:+0012.345kg S\r\nWT:+0003.100kg M\r\n");
    ASSERT_TRUE(WaitUntil([&] { return w->Unread->text() == "Lines with no reading: 3"; }))
        << w->Unread->text().toStdString();

    const std::string good = R"(WT:(?<weight>[-+]\d+\.\d+)(?<unit>kg) (?:(?<stable>S)|M))";
    bool shown = false;
    user.AnswerDialogs([&](QDialog& d) {
        auto* p = dynamic_cast<TPatternForm*>(&d);
        if (!p)
            return 0;
        shown = true;
        EXPECT_EQ(p->Lines->rowCount(), 2) << "each line once, the newest first";
        EXPECT_EQ(p->Lines->item(0, 0)->text(), "WT:+0003.100kg M");
        EXPECT_EQ(p->Lines->item(0, 1)->text(), "no reading");
        p->Pattern->setText(R"(WT:(?<weight>[-+]\d+(\.\d+)+)(?<unit>kg).*)");
        EXPECT_TRUE(p->Verdict->text().startsWith("The pattern cannot be used: a repeated group"))
            << p->Verdict->text().toStdString();
        EXPECT_FALSE(p->Keep->isEnabled());
        p->Pattern->setText(QString::fromStdString(good));
        EXPECT_EQ(p->Verdict->text(), "The pattern reads 2 of 2 lines.");
        EXPECT_EQ(p->Lines->item(0, 1)->text(), "+3.100 kg, unstable");
        EXPECT_EQ(p->Lines->item(1, 1)->text(), "+12.345 kg, stable");
        EXPECT_TRUE(p->Keep->isEnabled());
        p->Keep->click();
        return p->result();
    });
    w->Pattern->click();
    ASSERT_TRUE(shown);
    EXPECT_EQ(ReadAll(formatsFile), good + "\n");

    pty.Send("WT:+0007.500kg S\r\n");
    ASSERT_TRUE(WaitUntil([&] { return rows(w) == 2; }));
    EXPECT_EQ(cell(w, 1, 1), "+7.500");
    EXPECT_EQ(form->WeighingList1.Items().back().reading.family, Family::Pattern);
    ASSERT_TRUE(WaitUntil([&] { return w->Recognised->text().contains("your pattern, line 1"); }))
        << w->Recognised->text().toStdString();
    EXPECT_FALSE(w->FormatsProblems->isVisible());

    form->WeighingList1.UseFormats(
        std::make_shared<UserFormats>(UserFormats::FromText("# mine\n(?<weight>\\d+\n")));
    w->ShowFormats();
    EXPECT_TRUE(w->FormatsProblems->isVisible());
    EXPECT_TRUE(w->FormatsProblems->text().startsWith("formats, line 2: ")) << w->FormatsProblems->text().toStdString();
}
