#include "platform/dialogs.h"
#include "platform/errors.h"
#include "ui/glowny.h"
#include "program_fixture.h"
#include "pty_support.h"
#include "link/serial_form.h"
#include "platform/application.h"
#include "platform/file_dialog.h"
#include "test_support.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace veltris;
using namespace testing_support;

namespace {

// A main window in a scratch folder with a settings file, COM1 on a
// pseudo-terminal, and every box answered and recorded.
class MainWindowTest : public ProgramTest {
protected:
    void create(const std::string& settings = kSettings) { CreateMainWindow(settings); }
    std::string caption() const { return form->Button5->text().toStdString(); }
};

} // namespace

TEST_F(MainWindowTest, StartsWithTheDesignedWindow)
{
    create();
    EXPECT_EQ(form->windowTitle(), "Veltris");
    EXPECT_EQ(form->Memo1->Text(), "\r\n");
    EXPECT_TRUE(form->Memo1->isReadOnly());
    EXPECT_EQ(caption(), "C&lose Channel");
    EXPECT_FALSE(form->Button1->isVisibleTo(form.get()));
    EXPECT_FALSE(form->Button2->isVisibleTo(form.get()));
    EXPECT_FALSE(form->Button3->isVisibleTo(form.get()));
    EXPECT_TRUE(form->Button4->isVisibleTo(form.get()));
    EXPECT_EQ(form->Button4->text(), "&Clear Window");
    EXPECT_EQ(form->Otwrz1->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(form->Zapisz1->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(form->Koniec1->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(form->Oproducencie1->shortcut(), QKeySequence("F2"));
    EXPECT_EQ(form->Help1->shortcut(), QKeySequence("F1"));
    EXPECT_EQ(form->RS2321->menu(), nullptr) << "RS-232 runs its command directly";
    EXPECT_EQ(form->Timer1.Interval(), 0u) << "the watchdog is disarmed at creation";
    EXPECT_TRUE(form->ComPort1.IsOpen());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, MissingSettingsFileIsReportedAndTheChannelStaysClosed)
{
    create("");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "File not found.");
    EXPECT_EQ(boxes[0].caption, "Veltris");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
    EXPECT_EQ(boxes[0].buttons, MsgButtons::Ok);
    EXPECT_FALSE(form->ComPort1.IsOpen());
    EXPECT_EQ(form->ComPort1.Settings(), LinkSettings{});
    EXPECT_EQ(form->Timer1.Interval(), 0u);
}

TEST_F(MainWindowTest, ABadLineSkipsTheOpen)
{
    create("2\r\n9\r\nx\r\n4\r\n1\r\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "'x' is not a valid integer value.");
    EXPECT_FALSE(form->ComPort1.IsOpen());
    EXPECT_EQ(form->ComPort1.Port(), TPortType::COM2);
    EXPECT_EQ(form->ComPort1.BaudRate(), TBaudRate::br19200);
}

TEST_F(MainWindowTest, CommandsSendTheirFourBytesOnlyOnAnOpenChannel)
{
    create();
    struct Case { std::function<void()> click; std::string bytes; } cases[] = {
        {[&] { form->Button1Click(form->Button1); }, "ST\r\n"},
        {[&] { form->Button2Click(form->Button2); }, "SZ\r\n"},
        {[&] { form->Button3Click(form->Button3); }, "SI\r\n"},
    };
    for (auto& c : cases) {
        c.click();
        EXPECT_EQ(pty.Receive(4), c.bytes);
    }
    form->ComPort1.CloseChannel();
    form->Timer1.SetInterval(0);
    for (auto& c : cases)
        c.click();
    EXPECT_EQ(pty.Drain(100), "");
    EXPECT_EQ(form->Timer1.Interval(), 0u) << "Read on a closed channel leaves the watchdog";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, ReadArmsTheWatchdogAndAnyReceiveDisarmsIt)
{
    create();
    form->Button1Click(form->Button1);
    form->Button2Click(form->Button2);
    EXPECT_EQ(form->Timer1.Interval(), 0u) << "Tare and Zero never arm it";
    form->Button3Click(form->Button3);
    EXPECT_EQ(form->Timer1.Interval(), 3000u);
    EXPECT_TRUE(form->Timer1.IsRunning());
    Pump(Scaled(300));
    form->Button3Click(form->Button3);
    EXPECT_LE(form->Timer1.RemainingTime(), 2750) << "a second Read keeps the first deadline";
    pty.Send("?");
    ASSERT_TRUE(WaitUntil([&] { return form->Timer1.Interval() == 0; }));
    EXPECT_FALSE(form->Timer1.IsRunning());
    form->Button3Click(form->Button3);
    EXPECT_GT(form->Timer1.RemainingTime(), 2900) << "Read after an answer arms afresh";
}

TEST_F(MainWindowTest, WatchdogExpiryShowsTheBoxThenTheSettingsDialogOnce)
{
    create();
    form->Button3Click(form->Button3);
    ASSERT_TRUE(WaitUntil([&] { return events.size() >= 2; }, 4500));
    Pump(200);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "box:Communication failure with scale!");
    EXPECT_EQ(events[1], "dialog");
    EXPECT_EQ(boxes[0].caption, "RS-232");
    EXPECT_EQ(boxes[0].buttons, MsgButtons::OkCancel);
    EXPECT_EQ(boxes[0].icon, MsgIcon::None);
    EXPECT_EQ(form->Timer1.Interval(), 0u);
    // The settings dialog follows after Cancel too.
    user.AnswerBoxes([&](const MessageRequest&) { events.push_back("cancel"); return int(mrCancel); });
    form->Timer1Timer(nullptr);
    EXPECT_EQ(events.back(), "dialog");
}

TEST_F(MainWindowTest, ChannelButtonCaptions)
{
    create("");
    EXPECT_FALSE(form->ComPort1.IsOpen());
    EXPECT_EQ(caption(), "C&lose Channel");
    form->Button5Click(form->Button5);
    EXPECT_EQ(caption(), "Open channe&l") << "after a failed start the first press only changes the caption";
    form->Button5Click(form->Button5);
    EXPECT_TRUE(form->ComPort1.IsOpen());
    EXPECT_EQ(caption(), "C&lose channel");
    form->Button5Click(form->Button5);
    EXPECT_FALSE(form->ComPort1.IsOpen());
    EXPECT_EQ(caption(), "Open channe&l");

    // An open that fails keeps the caption and reports the error.
#ifdef _WIN32
    SetEnv("VELTRIS_COM1", "COM199");
#else
    SetEnv("VELTRIS_COM1", "/dev/veltris-no-such-device");
#endif
    boxes.clear();
    RunHandler([&] { form->Button5Click(form->Button5); });
    EXPECT_EQ(caption(), "Open channe&l");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to open com port (win error code: 2)");
}

TEST_F(MainWindowTest, ReceivedBytesLandInTheTranscriptExactly)
{
    create();
    const std::string sent = std::string("12.5 kg\r\nA\rB\nC\x01\x1a\x7f\x80\xff", 19) + std::string("x\0y", 3);
    pty.Send(sent);
    std::string expected = "\r\n" + sent;
    expected.erase(expected.find('\0'), 1);
    EXPECT_TRUE(WaitUntil([&] { return form->Memo1->Text() == expected; }))
        << QByteArray::fromStdString(form->Memo1->Text()).toHex().toStdString();

    form->Button4Click(form->Button4);
    EXPECT_EQ(form->Memo1->Text(), "");
    EXPECT_TRUE(form->ComPort1.IsOpen());
    pty.Send("next");
    EXPECT_TRUE(WaitUntil([&] { return form->Memo1->Text() == "next"; }));
    form->Button4Click(form->Button4);
    form->Button4Click(form->Button4);
    EXPECT_EQ(form->Memo1->Text(), "");
}

TEST_F(MainWindowTest, QuitClosesTheChannelWritesTheSettingsAndEnds)
{
    SetEnv("VELTRIS_COM3", dir.File("no-such-device")); // not a port the machine has
    create("3\r\n13\r\n3\r\n3\r\n3\r\n");
    EXPECT_EQ(form->ComPort1.Port(), TPortType::COM3);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Unable to open com port (win error code: 2)"});
    boxes.clear(); // COM3 has no device here: the open at start failed
    UnsetEnv("VELTRIS_COM3");
    form->ComPort1.SetPort(TPortType::COM1);
    form->ComPort1.OpenChannel();
    form->ComPort1.SetStopBits(TStopBits::sbTwoStopBits);
    RunHandler([&] { form->Koniec1Click(form->Koniec1); });
    EXPECT_TRUE(boxes.empty()) << testing::PrintToString(Texts());
    EXPECT_FALSE(form->ComPort1.IsOpen());
    EXPECT_EQ(ReadAll(dir.File("setuprs232.txt")), "1\r\n13\r\n3\r\n3\r\n3\r\n");
    EXPECT_TRUE(TApplication::Instance().Terminated());
}

TEST_F(MainWindowTest, AFailedSettingsWriteIsReportedAndTheProgramGoesOn)
{
    create();
    namespace fs = std::filesystem;
    fs::permissions(dir.File("setuprs232.txt"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    form->show();
    EXPECT_FALSE(form->close()) << "the window stays open";
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "File access denied.");
    EXPECT_EQ(boxes[1].text, "The line settings could not be saved. Quit without saving them?")
        << "answered with the default, No";
    EXPECT_FALSE(form->ComPort1.IsOpen()) << "the channel was closed first";
    EXPECT_FALSE(TApplication::Instance().Terminated());
    EXPECT_EQ(ReadAll(dir.File("setuprs232.txt")), "1\r\n7\r\n1\r\n4\r\n1\r\n");
    fs::permissions(dir.File("setuprs232.txt"), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(form->close()) << "Quit again works once the file can be written";
    EXPECT_TRUE(TApplication::Instance().Terminated());
}

// A pulled cable needs a real hang-up of the device: under Wine the ports are
// null-modem pairs, which cannot be hung up. These run on Linux.
#ifndef _WIN32
// The scale's cable pulled and plugged back: a device at a fixed path (as a
// by-id name is) goes away and a new one appears there.
class UnplugTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        link = dir.File("scale");
        ASSERT_EQ(symlink(pty.DevicePath().c_str(), link.c_str()), 0);
        SetEnv("VELTRIS_COM1", link);
    }
    void pull()
    {
        unlink(link.c_str());
        pty.HangUp();
    }
    // A device appears at the same path again.
    void plugBack()
    {
        fresh = std::make_unique<Pty>();
        ASSERT_EQ(symlink(fresh->DevicePath().c_str(), link.c_str()), 0);
    }
    std::string link;
    std::unique_ptr<Pty> fresh;
};

TEST_F(UnplugTest, TheLossIsNamedOnceAndTheChannelReopensWhenTheDeviceReturns)
{
    create();
    pty.Send("1.00 kg\r\n");
    ASSERT_TRUE(WaitUntil([&] { return form->Memo1->Text() == "\r\n1.00 kg\r\n"; }));
    pty.Send("2.00 kg\r\n");
    ASSERT_TRUE(WaitUntil([&] { return form->Memo1->Text() == "\r\n1.00 kg\r\n2.00 kg\r\n"; }));
    pull();
    ASSERT_TRUE(WaitUntil([&] { return form->LostDeviceBox() != nullptr; }));
    QMessageBox* box = form->LostDeviceBox();
    EXPECT_EQ(box->windowTitle(), "Veltris");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text().remove(QChar(0x200B)).toStdString(),
              "The connection to COM1 (" + link +
                  ") was lost: the device was unplugged or stopped answering. The channel is "
                  "closed and opens again when the device returns.");
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal()) << "it holds nothing up";
    EXPECT_TRUE(boxes.empty()) << "no other report";
    EXPECT_EQ(form->Memo1->Text(), "\r\n1.00 kg\r\n2.00 kg\r\n") << "every byte before the loss is kept";

    // The device comes back while the box is open: the channel reopens and
    // the box, out of date now, closes itself.
    plugBack();
    ASSERT_TRUE(WaitUntil([&] { return form->ComPort1.IsOpen(); }, 3000));
    EXPECT_EQ(form->LostDeviceBox(), nullptr);
    EXPECT_EQ(caption(), "C&lose channel");
    EXPECT_FALSE(form->WaitingForDevice());
    fresh->Send("3.00 kg\r\n");
    EXPECT_TRUE(WaitUntil([&] { return form->Memo1->Text() == "\r\n1.00 kg\r\n2.00 kg\r\n3.00 kg\r\n"; }))
        << "nothing else is written to the transcript";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(UnplugTest, WhileWaitingTheProgramIsIdleAndTheUserCanTakeOver)
{
    create();
    pull();
    ASSERT_TRUE(WaitUntil([&] { return form->WaitingForDevice(); }));
    EXPECT_EQ(caption(), "Open channe&l") << "one press reopens";
    EXPECT_FALSE(form->ComPort1.IsOpen());
    const double before = CpuMs();
    Pump(1500);
    EXPECT_LT(CpuMs() - before, 150.0) << "no busy loop while the device is away";
    EXPECT_NE(form->LostDeviceBox(), nullptr);

    // A press of the channel button ends the watch: the open fails (nothing
    // there) and nothing reopens behind the user's back afterwards.
    form->Button5->click();
    EXPECT_FALSE(form->WaitingForDevice());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("Unable to open com port (win error code: 2)", 0), 0u) << boxes[0].text;
    plugBack();
    Pump(Scaled(1500)); // past the next look the watch would have taken
    EXPECT_FALSE(form->ComPort1.IsOpen());
    form->Button5->click();
    EXPECT_TRUE(form->ComPort1.IsOpen());
    EXPECT_EQ(caption(), "C&lose channel");
}

TEST_F(UnplugTest, QuitOrAnotherPortEndsTheWatch)
{
    create();
    pull();
    ASSERT_TRUE(WaitUntil([&] { return form->WaitingForDevice(); }));
    form->ComPort1.SetPort(TPortType::COM2); // as the settings dialog does on OK
    plugBack();
    EXPECT_TRUE(WaitUntil([&] { return !form->WaitingForDevice(); })) << "its next look ends the watch";
    EXPECT_FALSE(form->ComPort1.IsOpen()) << "the watch was for COM1";
    // Back on COM1, opened by the user, lost again: Quit ends the watch.
    form->ComPort1.SetPort(TPortType::COM1);
    form->Button5->click();
    ASSERT_TRUE(form->ComPort1.IsOpen());
    unlink(link.c_str());
    fresh->HangUp();
    ASSERT_TRUE(WaitUntil([&] { return form->WaitingForDevice(); }));
    form->Koniec1Click(form->Koniec1);
    EXPECT_FALSE(form->WaitingForDevice());
    EXPECT_TRUE(TApplication::Instance().Terminated());
}
#endif

TEST_F(MainWindowTest, SettingsDialogFromTheMenu)
{
    create();
    Pty other;
    SetEnv("VELTRIS_COM2", other.DevicePath());
    user.AnswerDialogs([&](QDialog& d) {
        static_cast<TSerialFrm&>(d).ComboBox1->setCurrentIndex(1);
        return int(QDialog::Accepted);
    });
    form->RS2321->trigger();
    EXPECT_TRUE(form->ComPort1.IsOpen());
    EXPECT_EQ(form->ComPort1.Port(), TPortType::COM2);
    EXPECT_EQ(caption(), "C&lose Channel") << "a port change leaves the caption";
    other.Send("from COM2");
    EXPECT_TRUE(WaitUntil([&] { return form->Memo1->Text() == "\r\nfrom COM2"; }));
}

TEST_F(MainWindowTest, AccessKeysAndEnterOnAFocusedButton)
{
    create();
    form->show();
    Pump(20);
    pty.Send("12.5 kg\r\n");
    ASSERT_TRUE(WaitUntil([&] { return form->Memo1->Text() == "\r\n12.5 kg\r\n"; }));
    // With the focus on Clear Window, the plain letter l presses the channel button.
    form->Button4->setFocus();
    QTest::keyClick(form->Button4, Qt::Key_L);
    EXPECT_EQ(caption(), "Open channe&l");
    EXPECT_FALSE(form->ComPort1.IsOpen());
    // With the focus on the channel button, c clears the transcript.
    form->Button5->setFocus();
    QTest::keyClick(form->Button5, Qt::Key_C);
    EXPECT_EQ(form->Memo1->Text(), "");
    // Letters of hidden buttons and letters of no button do nothing.
    form->Button5->setFocus();
    for (Qt::Key k : {Qt::Key_T, Qt::Key_Z, Qt::Key_D, Qt::Key_Q})
        QTest::keyClick(form->Button5, k);
    EXPECT_EQ(caption(), "Open channe&l");
    // In the transcript view a letter is no access key.
    form->Memo1->setFocus();
    QTest::keyClick(form->Memo1, Qt::Key_L);
    EXPECT_EQ(caption(), "Open channe&l");
    // Enter presses the focused button, as Space does.
    form->Button5->setFocus();
    QTest::keyClick(form->Button5, Qt::Key_Return);
    EXPECT_EQ(caption(), "C&lose channel");
    EXPECT_TRUE(form->ComPort1.IsOpen());
}

// The program's folder deleted while it runs: the settings cannot be written
// at Quit, and the user is asked whether to quit without saving them.
TEST_F(MainWindowTest, QuitWhenTheSettingsCannotBeWrittenAsksToQuitWithoutSaving)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows does not let a program's current folder be removed while it runs";
#else
    for (int answer : {int(mrNo), int(mrYes)}) {
        TApplication::Instance().ResetTerminated();
        WorkFolder run;
        WriteAll(run.File("setuprs232.txt"), "2\r\n7\r\n1\r\n4\r\n1\r\n");
        form = std::make_unique<TForm2>();
        RunHandler([&] { form->FormCreate(form.get()); });
        // The folder deleted while the program runs.
        unlink(run.File("setuprs232.txt").c_str());
        ASSERT_EQ(rmdir(run.Path().c_str()), 0);
        boxes.clear();
        user.AnswerBoxes([&](const MessageRequest& r) {
            boxes.push_back(r);
            return r.buttons == MsgButtons::YesNo ? answer : int(mrOk);
        });
        form->Koniec1->trigger();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].caption, "Veltris");
        EXPECT_EQ(boxes[1].caption, "Veltris");
        EXPECT_EQ(boxes[1].buttons, MsgButtons::YesNo);
        EXPECT_EQ(boxes[0].text, "Invalid filename.");
        EXPECT_EQ(TApplication::Instance().Terminated(), answer == mrYes);
        EXPECT_EQ(form->isVisible(), false);
        mkdir(run.Path().c_str(), 0755); // for the folder's own clean-up
        form.reset();
    }
#endif
}

// Quit runs the shutdown steps once, also when the event loop then closes the
// windows: the settings file is written once.
TEST_F(MainWindowTest, QuitWritesTheSettingsOnce)
{
#ifdef _WIN32
    GTEST_SKIP() << "the writes are counted by Linux's file-change notes (inotify)";
#else
    create();
    form->show();
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    inotify_add_watch(watch, dir.Path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    QTimer::singleShot(0, form.get(), [&] { form->Koniec1->trigger(); });
    QTimer::singleShot(3000, [] { QCoreApplication::exit(1); }); // a safety net only
    EXPECT_EQ(QCoreApplication::exec(), 0);
    int writes = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            if ((ev->mask & IN_MOVED_TO) && ev->len && std::string(ev->name) == "setuprs232.txt")
                ++writes;
            p += sizeof(inotify_event) + ev->len;
        }
    close(watch);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(TApplication::Instance().Terminated());
#endif
}

// A load of a large file (a disk image chosen under "All files") stops on
// each of the user's ways to stop it, before and while its progress box is
// up, and the transcript then holds what it held before. Quit and the close
// box stop the load and then end the program as they always do.
TEST_F(MainWindowTest, ALoadStopsOnEscapeCancelQuitAndTheCloseBox)
{
    // 1 GiB of NUL bytes that takes no disk: a load that went on would take
    // many seconds and that much memory.
    const std::string image = dir.File("disk.img");
    MakeSparseFile(image, 1ull << 30);
    user.ChooseFiles([&](const TFileDialog&) -> std::optional<std::string> { return image; });
    auto box = [&]() -> QProgressDialog* { return form->findChild<QProgressDialog*>(); };
    struct Case {
        const char* name;
        bool waitForBox;
        std::function<void()> step;
        bool ends;
        bool hides = false; // Quit ends the event loop; the windows go with it
    } cases[] = {
        {"Escape before the box shows, other input held back", false,
         [&] {
             QTest::mouseClick(form->Button4, Qt::LeftButton); // Clear Window
             QTest::keyClick(form->windowHandle(), Qt::Key_C, Qt::AltModifier);
             QTest::keyClick(form->windowHandle(), Qt::Key_O, Qt::ControlModifier); // a second load
             QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
         },
         false},
        {"Escape in the box", true, [&] { QTest::keyClick(box(), Qt::Key_Escape); }, false},
        {"Cancel in the box", true, [&] { QTest::mouseClick(box()->findChild<QPushButton*>(), Qt::LeftButton); }, false},
        {"Ctrl+Q", false, [&] { QTest::keyClick(form->windowHandle(), Qt::Key_Q, Qt::ControlModifier); }, true},
        {"Ctrl+Q while the box is up", true, [&] { QTest::keyClick(box(), Qt::Key_Q, Qt::ControlModifier); }, true},
        {"the close box while the box is up", true, [&] { EXPECT_FALSE(form->close()) << "not yet"; }, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TApplication::Instance().ResetTerminated();
        create();
        form->show();
        form->Memo1->SetText("12.5 kg\r\n");
        bool done = false, boxSeen = false;
        QTimer hand; // runs only from inside the load, which keeps the window painted
        hand.setInterval(5);
        QObject::connect(&hand, &QTimer::timeout, [&] {
            boxSeen = boxSeen || box();
            if (done || (c.waitForBox && !box()))
                return;
            done = true;
            c.step();
        });
        hand.start();
        form->Otwrz1->trigger();
        hand.stop();
        EXPECT_TRUE(done);
        EXPECT_EQ(boxSeen, c.waitForBox);
        EXPECT_EQ(box(), nullptr) << "the box goes with the load";
        EXPECT_EQ(form->Memo1->Text(), "12.5 kg\r\n");
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(TApplication::Instance().Terminated(), c.ends);
        EXPECT_EQ(form->ComPort1.IsOpen(), !c.ends);
        EXPECT_EQ(form->isVisible(), !c.hides);
        form.reset();
    }
}
