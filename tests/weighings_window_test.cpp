// The Weighings window on the program's own channel: the scale plays on a
// pseudo-terminal, the window shows the last reading and the weighings, and
// Copy, Export..., Clear and the scale's commands do what they say.
#include "scale/weighing_text.h"
#include "program_fixture.h"
#include "record/recorder.h"
#include "ui/glowny.h"
#include "ui/weighings_form.h"
#include "ui/pattern_form.h"
#include "scale/formats.h"
#include "scale/weighings.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <functional>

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
