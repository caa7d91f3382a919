/*
 * Drives the main window's open and save actions, and in places LoadTranscript itself, against
 * real files in a scratch folder. The fixture answers the file chooser with `choice`; the action
 * then loads or saves, and the tests judge it by the text of Memo1, the bytes on disk and the
 * message boxes gathered in `boxes`. They look at the results as soon as trigger() returns, so
 * loading and saving must be finished by then. The later tests let bytes arrive, memory run short
 * or the caller stop while the chooser or a load is still busy.
 */
#include "platform/dialogs.h"
#include "platform/file_dialog.h"
#include "ui/glowny.h"
#include "program_fixture.h"
#include "pty_support.h"
#include "test_support.h"
#include "ui/transcript_files.h"
#include "platform/memory.h"
#include "platform/textfile.h"

#include <QAction>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using namespace veltris;
using namespace testing_support;

namespace {

// A main window (not started: its channel closed, its watchdog off) whose
// file choosers answer with `choice` and record what they offered.
class TranscriptFilesTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        form = std::make_unique<TForm2>();
        form->Timer1.SetInterval(0);
        // The answer is read from `choice` each time a chooser opens, so this one hook serves
        // every later open() and save(). The name is recorded before answering, so `offered` holds
        // what the dialog started with, not what was picked.
        user.ChooseFiles([this](const TFileDialog& d) -> std::optional<std::string> {
            offered.push_back(d.FileName);
            return choice;
        });
    }
    void open(std::optional<std::string> path)
    {
        choice = std::move(path);
        form->Otwrz1->trigger();
    }
    void save(std::optional<std::string> path)
    {
        choice = std::move(path);
        form->Zapisz1->trigger();
    }

    // nullopt stands for a cancelled dialog.
    std::optional<std::string> choice;
    std::vector<std::string> offered;
};

} // namespace

// Only the place of the dot counts. In "data/report.html" the fourth character from the end is
// 'h', so .txt is added; in "x.a b" it is the dot, so the name stays, space and all. "a.b" has no
// fourth character and gets .txt.
TEST(ExtensionRule, FourthCharacterFromTheEndDecides)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {"data/report", "data/report.txt"},   {"data/report.txt", "data/report.txt"},
        {"data/report.TXT", "data/report.TXT"}, {"data/report.csv", "data/report.csv"},
        {"data/report.html", "data/report.html.txt"}, {"data/report.md", "data/report.md.txt"},
        {"a.b", "a.b.txt"}, {".txt", ".txt"}, {"abc", "abc.txt"}, {"x.a b", "x.a b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithTextExtension(c.in), c.out) << c.in;
}

TEST_F(TranscriptFilesTest, LoadOverItsFiles)
{
    // Each line read is stored with CR LF, whether it ended in CR LF, in CR or with the file. LF
    // ends nothing: "a\nb\nc\n" is one line and gains a single CR LF after its last LF. Byte 26
    // ends the reading, so "ee" and "four" are dropped, while the "thr" before it still counts as
    // a line. An empty file has no lines and gives an empty transcript.
    struct Case { const char* name; std::string bytes; std::string transcript; } cases[] = {
        {"empty file", "", ""},
        {"no final line end", "a\r\nb", "a\r\nb\r\n"},
        {"empty second line", "a\r\n\r\n", "a\r\n\r\n"},
        {"LF-only lines are one line", "a\nb\nc\n", "a\nb\nc\n\r\n"},
        {"byte 26 in the third line", "one\r\ntwo\r\nthr\x1a" "ee\r\nfour\r\n", "one\r\ntwo\r\nthr\r\n"},
        {"CR alone ends a line", "a\rb", "a\r\nb\r\n"},
        {"8-bit bytes", "\xb0\xff\r\n", "\xb0\xff\r\n"},
    };
    for (const auto& c : cases) {
        WriteAll(dir.File("in.txt"), c.bytes);
        // Text that must be gone afterwards; without it the empty file's case would prove nothing.
        form->Memo1->SetText("old");
        open(dir.File("in.txt"));
        EXPECT_EQ(form->Memo1->Text(), c.transcript) << c.name;
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form->OpenDialog1.FileName, dir.File("in.txt"));
    EXPECT_EQ(offered.back(), dir.File("in.txt")) << "the last name is offered again";
}

TEST_F(TranscriptFilesTest, SaveWritesTheTextAndCrLf)
{
    // Saving writes the text and then one CR LF, even when there is no text.
    form->Memo1->SetText("");
    save(dir.File("empty"));
    EXPECT_EQ(ReadAll(dir.File("empty.txt")), "\r\n");

    WriteAll(dir.File("in.txt"), "a\r\nb\r\n");
    open(dir.File("in.txt"));
    save(dir.File("report"));
    // The loaded text already ends in CR LF and saving adds another, so each load and save makes
    // the file one empty line longer.
    EXPECT_EQ(ReadAll(dir.File("report.txt")), "a\r\nb\r\n\r\n");
    form->Memo1->SetText("second");
    save(dir.File("report"));
    EXPECT_EQ(ReadAll(dir.File("report.txt")), "second\r\n") << "replaced without a question";
    save(dir.File("report.txt"));
    EXPECT_EQ(ReadAll(dir.File("report.txt")), "second\r\n");
    EXPECT_EQ(form->SaveDialog1.FileName, dir.File("report.txt"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TranscriptFilesTest, CancelTouchesNothing)
{
    WriteAll(dir.File("keep.txt"), "keep");
    form->Memo1->SetText("as it was");
    open(std::nullopt);
    save(std::nullopt);
    EXPECT_EQ(form->Memo1->Text(), "as it was");
    EXPECT_EQ(ReadAll(dir.File("keep.txt")), "keep");
    EXPECT_EQ(form->OpenDialog1.FileName, "");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TranscriptFilesTest, FailuresAreReportedAndLoseNothing)
{
    form->Memo1->SetText("transcript");
    namespace fs = std::filesystem;
    fs::create_directory(dir.File("folder"));
    // Saving applies the extension rule and opening does not, so each has a folder under the name
    // it will really use.
    fs::create_directory(dir.File("folder.txt"));
    WriteAll(dir.File("ro.txt"), "old");
    fs::permissions(dir.File("ro.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    WriteAll(dir.File("held.txt"), "held");
    struct Case { std::function<void()> step; std::string report; } cases[] = {
        {[&] { open(dir.File("missing.txt")); }, "File not found."},
        {[&] { open(dir.File("nofolder/x.txt")); }, "Invalid filename."},
        {[&] { open(dir.File("folder")); }, "File access denied."},
        {[&] { save(dir.File("ro.txt")); }, "File access denied."},
        {[&] { save(dir.File("nofolder/x.txt")); }, "Invalid filename."},
        {[&] { save(dir.File("folder.txt")); }, "File access denied."},
    };
    for (auto& c : cases) {
        boxes.clear();
        c.step();
        // Stops the test here, because boxes[0] below needs an element.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.report);
    }
    {
        // The block lets the lock go before held.txt is read back below.
        LockHolder other(dir.File("held.txt"), true);
        boxes.clear();
        open(dir.File("held.txt"));
        save(dir.File("held.txt"));
        EXPECT_EQ(Texts(), (std::vector<std::string>{"I/O error 32.", "I/O error 32."}));
    }
    EXPECT_EQ(form->Memo1->Text(), "transcript");
    EXPECT_EQ(ReadAll(dir.File("ro.txt")), "old");
    EXPECT_EQ(ReadAll(dir.File("held.txt")), "held");
#ifndef _WIN32
    // An unreadable file, for a user other than root.
    WriteAll(dir.File("private.txt"), "x");
    chmod(dir.File("private.txt").c_str(), 0600);
    // A failed expectation in a forked child would not reach this process, so the outcome travels
    // as the exit status: 0 for the expected error, 1 for another message, 2 for no error. The
    // exception's message has no full stop; the one in the boxes above does.
    EXPECT_EQ(RunAsNobody([&] {
                  try {
                      LoadTranscript(*form->Memo1, dir.File("private.txt"));
                  } catch (const Exception& e) {
                      return e.Message() == "File access denied" ? 0 : 1;
                  }
                  return 2;
              }),
              0);
#endif
}

TEST_F(TranscriptFilesTest, BytesArriveWhileTheDialogIsOpen)
{
    Pty pty;
    // Set before OpenChannel, so that the port opens on the pty.
    SetEnv("VELTRIS_COM1", pty.DevicePath());
    form->ComPort1.OpenChannel();
    form->Memo1->SetText("");
    // Replaces the fixture's hook, so `choice` plays no part here. The chooser stays open until
    // the bytes are shown and then cancels. No events run between trigger() and the check after
    // it, so text that came later would fail the test.
    user.ChooseFiles([&](const TFileDialog&) -> std::optional<std::string> {
        pty.Send("during");
        WaitUntil([&] { return form->Memo1->Text() == "during"; });
        return std::nullopt;
    });
    form->Zapisz1->trigger();
    EXPECT_EQ(form->Memo1->Text(), "during");
}

// A long load keeps the window painted and shows its progress; bytes that
// the scale sends meanwhile wait, and follow the loaded lines.
TEST_F(TranscriptFilesTest, ALongLoadNeitherFreezesNorInterleaves)
{
    form->Timer1.SetInterval(0); // the watchdog disarmed, as at start
    user.AnswerDialogs([](QDialog&) { return int(QDialog::Rejected); });
    Pty pty;
    SetEnv("VELTRIS_COM1", pty.DevicePath());
    form->ComPort1.OpenChannel();
    form->show();
    // Each CR is a line of its own and is stored as CR LF, so the transcript becomes twice the
    // file: 83,886,080 bytes.
    WriteAll(dir.File("crs.txt"), std::string(40u << 20, '\r')); // 40 MiB of line ends
    QElapsedTimer clock;
    qint64 last = -1, longestGap = 0;
    bool sent = false, progressShown = false;
    QTimer beat;
    beat.setInterval(10);
    // The timer can tick only when the load lets events run, so the time between two ticks is how
    // long the window was stuck. The first tick has nothing before it and only sets `last`.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        if (last >= 0)
            longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
        if (!sent) {
            pty.Send("weight\r\n"); // the first tick comes from inside the load
            sent = true;
        }
        progressShown = progressShown || form->findChild<QProgressDialog*>();
    });
    clock.start();
    beat.start();
    open(dir.File("crs.txt"));
    // Taken before the wait for the scale's bytes, which is no part of the load.
    const qint64 loadMs = clock.elapsed();
    beat.stop();
    ASSERT_TRUE(sent);
    const uint64_t loaded = 2ull * (40u << 20);
    // The 8 is the length of "weight\r\n".
    EXPECT_TRUE(WaitUntil([&] { return form->Memo1->Size() == loaded + 8; }));
    EXPECT_EQ(form->Memo1->Model().Range(loaded, loaded + 8), "weight\r\n") << "after the loaded lines";
    std::printf("load of 40 MiB of CR: %lld ms, longest stall %lld ms\n", static_cast<long long>(loadMs),
                static_cast<long long>(longestGap));
    EXPECT_LT(longestGap, 500) << "the window stays painted";
    // A quick machine may finish before any progress is due, so it is asked for only after a slow
    // load.
    if (loadMs > 600) {
        EXPECT_TRUE(progressShown) << "a long load shows its progress";
    }
}

namespace {


// The system's figures stand in for by `probe` while it lives.
struct MemoryProbe {
    explicit MemoryProbe(std::function<uint64_t()> probe) { SetAvailableMemoryProbe(std::move(probe)); }
    // Runs on an early return from a failed ASSERT too, so a probe that captures a test's locals
    // does not outlive them.
    ~MemoryProbe() { SetAvailableMemoryProbe({}); }
};

} // namespace

// A file larger than the memory still free (a sparse file, so nothing is
// really taken) is refused before a byte of it is read: the error report
// names it, and the transcript is left as it was.
TEST_F(TranscriptFilesTest, AFileLargerThanMemoryIsRefusedAtOnce)
{
    const uint64_t available = AvailableMemory();
    ASSERT_GT(available, 0u);
    // The largest value would mean no figure is known, and adding 1 GiB to it below would wrap
    // round to a small size.
    ASSERT_LT(available, UINT64_MAX) << "this system tells its free memory";
    const std::string image = dir.File("disk.img");
    MakeSparseFile(image, available + (1ull << 30));
    form->Memo1->SetText("12.5 kg\r\n");
    bool read = false;
    const std::string error = ErrorText([&] {
        // Notes that reading began and returns false, which stops the load, so a missed refusal
        // does not go on to read the whole file.
        LoadTranscript(*form->Memo1, image, [&](uint64_t, uint64_t) { return !(read = true); });
    });
    ASSERT_FALSE(read) << "refused before reading";
    // rfind from position 0 tests the beginning only; the sizes that follow depend on the machine.
    EXPECT_EQ(error.rfind("Not enough memory to load " + image + ": the file holds ", 0), 0u) << error;
    EXPECT_NE(error.find(" GiB of memory is free. The transcript is left as it was."), std::string::npos) << error;

    open(image);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, error);
    EXPECT_EQ(boxes[0].caption, "Veltris");
    EXPECT_EQ(form->Memo1->Text(), "12.5 kg\r\n");
}

// Memory that runs short part way (other programs take it, or the file's
// line ends double it) stops the load before the program runs out: the
// transcript is left as it was and the file is let go.
TEST_F(TranscriptFilesTest, MemoryRunningShortPartWayStopsTheLoad)
{
    const std::string file = dir.File("log.txt");
    MakeSparseFile(file, 48u << 20);
    int looks = 0;
    // The first look finds 1 TiB and lets the load begin; later ones find 40 MiB, less than the 48
    // MiB file. The message must give this later figure.
    MemoryProbe probe([&]() -> uint64_t { return ++looks == 1 ? 1ull << 40 : 40u << 20; });
    form->Memo1->SetText("12.5 kg\r\n");
    open(file);
    EXPECT_GE(looks, 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Not enough memory to load " + file +
                                 ": the file holds 48.0 MiB and 40.0 MiB of memory is free. The transcript is left as "
                                 "it was.");
    EXPECT_EQ(form->Memo1->Text(), "12.5 kg\r\n");
    // Opening a writer would throw if the stopped load still held the file.
    EXPECT_NO_THROW(TextFileWriter{file}) << "the file is let go";
}

// A load stopped by its caller leaves the transcript as it was and the file
// free; one that goes on to the end replaces the transcript.
TEST_F(TranscriptFilesTest, AStoppedLoadLeavesTheTranscript)
{
    const std::string file = dir.File("log.txt");
    std::string lines;
    // Large enough for the load to report more than once: 14 bytes a line, 3,145,730 in all.
    while (lines.size() < (3u << 20))
        lines += "S+ 0012.5 kg\r\n";
    WriteAll(file, lines);
    form->Memo1->SetText("12.5 kg\r\n");
    int batches = 0;
    // The first call returns true and the second false. A count of exactly 2 shows that the load
    // does not call again once told to stop.
    EXPECT_FALSE(LoadTranscript(*form->Memo1, file, [&](uint64_t, uint64_t) { return ++batches < 2; }));
    EXPECT_EQ(batches, 2);
    EXPECT_EQ(form->Memo1->Text(), "12.5 kg\r\n");
    EXPECT_NO_THROW(TextFileWriter{file}) << "the file is let go";
    // Also shows that the writer opened and dropped above, with nothing written, left the file
    // whole.
    EXPECT_TRUE(LoadTranscript(*form->Memo1, file, [](uint64_t, uint64_t) { return true; }));
    // The sizes match because every line already ends in CR LF, so loading adds nothing.
    EXPECT_EQ(form->Memo1->Size(), lines.size());
    EXPECT_TRUE(form->Memo1->AtEnd()) << "a loaded file is shown at its end";
}
