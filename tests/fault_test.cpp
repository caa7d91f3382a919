// Faults a user meets: bad bytes on the line, a device that goes away, files
// that cannot be written, huge files, quitting at awkward moments. Each checks
// what the user sees and that nothing is lost.
#include "platform/dialogs.h"
#include "platform/file_dialog.h"
#include "ui/glowny.h"
#include "program_fixture.h"
#include "pty_support.h"
#include "link/serial_form.h"
#include "device_tree.h"
#include "test_support.h"
#include "ui/transcript_files.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <random>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace veltris;
using namespace testing_support;

namespace {

// A main window with its channel open on the test's scale, and an empty
// transcript.
class FaultTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        CreateMainWindow();
        form->Memo1->Clear();
    }
};

// The message boxes on the screen now.
int visibleBoxes()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(w) && w->isVisible();
    return n;
}

// Writes random bytes to the line until stopped; keeps what it sent.
class RandomFeeder {
public:
    explicit RandomFeeder(int master) : thread_([this, master] {
        std::mt19937 rng(1234);
        const char special[] = {'\0', '\r', '\n', 26};
        while (!stop_) {
            std::string chunk;
            size_t n = 1 + rng() % 300;
            for (size_t i = 0; i < n; ++i) {
                unsigned r = rng() % 8;
                chunk += r < 2 ? special[rng() % 4] : r < 4 ? static_cast<char>(0x80 + rng() % 128)
                                                            : static_cast<char>(rng() % 256);
            }
            size_t done = 0;
            while (done < chunk.size() && !stop_) {
                ssize_t w = write(master, chunk.data() + done, chunk.size() - done);
                if (w > 0)
                    done += static_cast<size_t>(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    return;
                else
                    usleep(500);
            }
            sent_ += chunk.substr(0, done);
        }
    }) {}
    ~RandomFeeder() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    const std::string& Sent() const { return sent_; }

private:
    std::atomic<bool> stop_{false};
    std::string sent_;
    std::thread thread_;
};

} // namespace

TEST_F(FaultTest, RandomBytesForSecondsAllLandInOrderButNul)
{
    RandomFeeder feeder(pty.Master());
    Pump(3000);
    feeder.Stop();
    std::string expected;
    for (char c : feeder.Sent())
        if (c != '\0')
            expected += c;
    ASSERT_GT(expected.size(), 10000u);
    EXPECT_TRUE(WaitUntil([&] { return form->Memo1->Size() == expected.size(); }, 5000));
    EXPECT_TRUE(form->Memo1->Text() == expected) << "every byte but NUL, in order";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FaultTest, TheLineClosedWhileBytesArrive)
{
    form->Memo1->Clear();
    {
        RandomFeeder feeder(pty.Master());
        Pump(300);
        feeder.Stop();
    }
    pty.HangUp();
    // The device's name goes with it (another program may get the same
    // pseudo-terminal number next).
    setenv("VELTRIS_COM1", (dir.Path() + "/gone").c_str(), 1);
    ASSERT_TRUE(WaitUntil([&] { return form->LostDeviceBox() != nullptr; }));
    EXPECT_FALSE(form->ComPort1.IsOpen());
    const uint64_t kept = form->Memo1->Size();
    EXPECT_GT(kept, 0u) << "what arrived before stays";
    const double before = CpuMs();
    Pump(1500);
    const double used = CpuMs() - before;
    EXPECT_LT(used, 300.0) << "the program is idle, not spinning";
    EXPECT_EQ(visibleBoxes(), 1) << "reported once";
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form->Memo1->Size(), kept);

    // The user plugs the device in again and reopens the channel.
    Pty again;
    setenv("VELTRIS_COM1", again.DevicePath().c_str(), 1);
    EXPECT_EQ(form->Button5->text(), "Open channe&l") << "the lost channel is offered for opening";
    form->Button5->click(); // one press reopens
    EXPECT_TRUE(form->ComPort1.IsOpen());
    again.Send("back");
    EXPECT_TRUE(WaitUntil([&] { return form->Memo1->Size() == kept + 4; }));
}

TEST_F(FaultTest, QuitWhileBytesArriveWritesTheSettingsWhole)
{
    RandomFeeder feeder(pty.Master());
    Pump(200);
    form->ComPort1.SetBaudRate(TBaudRate::br57600);
    form->Koniec1->trigger();
    feeder.Stop();
    EXPECT_TRUE(TApplication::Instance().Terminated());
    EXPECT_FALSE(form->ComPort1.IsOpen());
    EXPECT_EQ(ReadAll(dir.File("setuprs232.txt")), "1\r\n12\r\n1\r\n4\r\n1\r\n");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FaultTest, QuitFromInsideTheWatchdogsBox)
{
    // The box is open (its nested loop runs) when the user quits.
    onBox = [&] { form->Koniec1->trigger(); };
    form->Button3Click(form->Button3);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }, 4500));
    Pump(100);
    EXPECT_TRUE(TApplication::Instance().Terminated());
    EXPECT_EQ(ReadAll(dir.File("setuprs232.txt")), "1\r\n7\r\n1\r\n4\r\n1\r\n");
    EXPECT_FALSE(form->ComPort1.IsOpen());
}

TEST_F(FaultTest, EveryKindOfHandlerReportsItsErrorAndTheProgramGoesOn)
{
    struct Case { const char* kind; std::function<void()> act; std::string report; } cases[] = {
        {"menu command", [&] {
             user.ChooseFiles([&](const TFileDialog&) { return std::optional<std::string>(dir.File("none.txt")); });
             form->Otwrz1->trigger();
         }, "File not found."},
        {"button", [&] {
             form->ComPort1.CloseChannel();
             form->Button5->setText("Open channe&l");
             setenv("VELTRIS_COM1", "/dev/veltris-missing", 1);
             form->Button5->click();
             setenv("VELTRIS_COM1", pty.DevicePath().c_str(), 1);
         }, "Unable to open com port (win error code: 2)"},
        {"timer", [&] {
             form->ComPort1.OpenChannel();
             user.AnswerDialogs([](QDialog& d) {
                 // 1.5 stop bits with 8 data bits: a line no device can carry.
                 ChooseInDialog(static_cast<TSerialFrm&>(d),
                                LinkSettings{TPortType::COM1, TBaudRate::br9600, TStopBits::sbOne5StopBits,
                                             TDataBits::dbEight, TParityBits::prNone});
                 return int(QDialog::Accepted);
             });
             form->Timer1.SetInterval(1);
             WaitUntil([&] { return boxes.size() >= 2; });
             user.AnswerDialogs([](QDialog&) { return int(QDialog::Rejected); });
             boxes.erase(boxes.begin()); // the watchdog's own box
         }, "SetCommState function failed (win error code: 87)"},
        {"creation", [&] {
             unlink(dir.File("setuprs232.txt").c_str());
             TForm2 another;
             RunHandler([&] { another.FormCreate(&another); });
         }, "File not found."},
        {"close", [&] {
             mkdir(dir.File("setuprs232.txt").c_str(), 0755); // a folder in the file's place
             form->show();
             form->close();
             // Then the question whether to quit without saving, answered No.
             if (boxes.size() == 2 && boxes[1].text.rfind("The line settings could not be saved.", 0) == 0)
                 boxes.pop_back();
         }, "File access denied."},
    };
    for (auto& c : cases) {
        boxes.clear();
        c.act();
        ASSERT_EQ(boxes.size(), 1u) << c.kind;
        EXPECT_EQ(boxes[0].text, c.report) << c.kind;
        EXPECT_FALSE(TApplication::Instance().Terminated()) << c.kind;
    }
    EXPECT_TRUE(form->isVisible()) << "the failed close leaves the window open";
    // A silent abort ends a handler without a report.
    boxes.clear();
    RunHandler([] { throw EAbort(); });
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FaultTest, HugeTranscriptFilesLoad)
{
    // 100 MB of weight lines, and one line of 50 MB.
    {
        std::string line = "S +  12.345 kg\r\n";
        std::string block;
        while (block.size() < (1 << 20))
            block += line;
        FILE* f = std::fopen(dir.File("big.txt").c_str(), "wb");
        for (int i = 0; i < 100; ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
        f = std::fopen(dir.File("long.txt").c_str(), "wb");
        std::string piece(1 << 20, 'x');
        for (int i = 0; i < 50; ++i)
            std::fwrite(piece.data(), 1, piece.size(), f);
        std::fclose(f);
    }
    struct Case { const char* file; uint64_t size; } cases[] = {
        {"long.txt", 50ull * (1 << 20) + 2}, {"big.txt", 0},
    };
    cases[1].size = static_cast<uint64_t>(std::filesystem::file_size(dir.File("big.txt")));
    for (const auto& c : cases) {
        form->Memo1->Clear();
        const double before = static_cast<double>(ResidentBytes());
        LoadTranscript(*form->Memo1, dir.File(c.file));
        const double after = static_cast<double>(ResidentBytes());
        EXPECT_EQ(form->Memo1->Size(), c.size) << c.file;
        const double perByte = static_cast<double>(after - before) / static_cast<double>(c.size);
        std::printf("%s: %.2f bytes of memory per byte loaded\n", c.file, perByte);
#if !defined(__SANITIZE_THREAD__) // its shadow memory is four times the program's own
        EXPECT_LT(perByte, 3.0) << c.file;
#endif
        Pump(50); // and it paints
    }
    EXPECT_EQ(form->Memo1->RowText(0).size(), form->Memo1->Columns());
}

// The main window destroyed while bytes arrive: the channel closes as it goes
// and hands nothing to the window's parts on their way out (checked under
// AddressSanitizer in CI).
TEST_F(FaultTest, TheWindowGoesWhileBytesArrive)
{
    RandomFeeder feeder(pty.Master());
    Pump(200);
    form->Timer1.SetInterval(3000); // the watchdog armed too
    form.reset();
    Pump(100);
    feeder.Stop();
}

// ------------------------------------------------------------ ports

namespace {

// The program over a fake device tree; COM1 as each test sets it.
class PortFaultTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        unsetenv("VELTRIS_COM1");
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        unsetenv("VELTRIS_COM1");
    }
    DeviceTree tree;
};

} // namespace

// The system console (here a pseudo-terminal standing in for ttyS0, so that
// an open would succeed) is not opened by the default name: the open fails
// as access denied. Named by the user, it is opened.
TEST_F(PortFaultTest, TheConsoleIsOpenedOnlyWhenNamed)
{
    Pty console;
    tree.Console("ttyS0");
    const std::string node = tree.Uart(0, 4, console.DevicePath());
    CreateMainWindow();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Unable to open com port (win error code: 5)"});
    EXPECT_FALSE(form->ComPort1.IsOpen());
    EXPECT_EQ(ReadAll(tree.MapPath()).find("ttyS0"), std::string::npos) << "never assigned a number";

    setenv("VELTRIS_COM1", node.c_str(), 1);
    form->Button5->click(); // the first press only turns the caption
    form->Button5->click();
    ASSERT_TRUE(form->ComPort1.IsOpen());
    console.Send("named");
    EXPECT_TRUE(WaitUntil([&] { return form->Memo1->Text().find("named") != std::string::npos; }));
    EXPECT_EQ(boxes.size(), 1u);
}

// At a reused path, only the device that went away is opened again: another
// adapter given the same node is left to its owner; the same adapter, even in
// another socket, is taken back.
TEST_F(PortFaultTest, OnlyTheDeviceThatWentAwayIsReopened)
{
    const UsbIdentity mine{.serial = "A1", .port = "1-2"};
    auto first = std::make_unique<Pty>();
    tree.Plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0", mine, first->DevicePath());
    setenv("VELTRIS_COM1", tree.Dev("ttyUSB0").c_str(), 1); // the user named the node
    CreateMainWindow();
    ASSERT_TRUE(form->ComPort1.IsOpen());

    tree.Unplug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0", mine);
    first->HangUp();
    ASSERT_TRUE(WaitUntil([&] { return form->LostDeviceBox() != nullptr; }));

    const UsbIdentity stranger{.serial = "B2", .port = "1-2"};
    Pty other;
    tree.Plug("usb-Maker_Cable_B2-if00-port0", "ttyUSB0", stranger, other.DevicePath());
    Pump(Scaled(2500)); // the watch looks more than twice meanwhile
    EXPECT_FALSE(form->ComPort1.IsOpen()) << "another adapter at ttyUSB0 is not ours";
    EXPECT_TRUE(form->WaitingForDevice());
    EXPECT_NE(form->LostDeviceBox(), nullptr);
    termios line {};
    ASSERT_EQ(tcgetattr(other.Master(), &line), 0);
    EXPECT_TRUE(line.c_lflag & ECHO) << "its line settings are as its owner left them";

    tree.Unplug("usb-Maker_Cable_B2-if00-port0", "ttyUSB0", stranger);
    Pty back;
    tree.Plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0", {.serial = "A1", .port = "1-3"}, back.DevicePath());
    ASSERT_TRUE(WaitUntil([&] { return form->ComPort1.IsOpen(); }, 3000));
    EXPECT_EQ(form->LostDeviceBox(), nullptr) << "closed itself";
    back.Send("mine");
    EXPECT_TRUE(WaitUntil([&] { return form->Memo1->Text().find("mine") != std::string::npos; }));
    EXPECT_TRUE(boxes.empty());
}

// A cable that comes and goes: never more than one box, none once the channel
// is open again; no modal report piles up.
TEST_F(PortFaultTest, AFlappingCableShowsOneBoxAtATime)
{
    const std::string link = dir.File("scale");
    auto device = std::make_unique<Pty>();
    ASSERT_EQ(symlink(device->DevicePath().c_str(), link.c_str()), 0);
    setenv("VELTRIS_COM1", link.c_str(), 1);
    CreateMainWindow();
    ASSERT_TRUE(form->ComPort1.IsOpen());
    for (int loss = 1; loss <= 4; ++loss) {
        SCOPED_TRACE(loss);
        unlink(link.c_str());
        device->HangUp();
        ASSERT_TRUE(WaitUntil([&] { return form->LostDeviceBox() != nullptr; }));
        Pump(50);
        EXPECT_EQ(visibleBoxes(), 1);
        device = std::make_unique<Pty>();
        ASSERT_EQ(symlink(device->DevicePath().c_str(), link.c_str()), 0);
        ASSERT_TRUE(WaitUntil([&] { return form->ComPort1.IsOpen(); }));
        Pump(50);
        EXPECT_EQ(visibleBoxes(), 0);
    }
    EXPECT_TRUE(boxes.empty());
}
