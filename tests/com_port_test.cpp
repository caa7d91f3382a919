#include "link/com_port.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/file_dialog.h"
#include "link/port_map.h"
#include "pty_support.h"
#include "stand_in_user.h"
#include "link/serial_device.h"
#include "link/serial_form.h"
#include "test_support.h"
#ifndef _WIN32
#include "link/termios2_linux.h"
#endif

#include <QComboBox>
#include <QTest>
#include <QGroupBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <cstdlib>
#include <stdexcept>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>
#endif

using namespace veltris;
using namespace testing_support;

namespace {

// Receive events read what waits and add it to `got`, as the main window does.
void collectInto(TComPort& port, std::string& got)
{
    // The handler keeps references to both arguments, so `got` has to be there for as long as the
    // port can still deliver an event.
    port.OnRxChar = [&port, &got](int32_t count) {
        std::string chunk;
        port.ReadReceived(chunk, count);
        got += chunk;
    };
}

#ifndef _WIN32
// The line settings the device holds, read back on the master side.
termios2::RawLine deviceLine(const Pty& pty)
{
    // The master end answers for the settings of the terminal's other end, so they can be read
    // without opening the device that the channel holds. A failed read is recorded and the test
    // goes on, because a fatal assertion cannot stand in a function that returns a value.
    termios2::RawLine line;
    EXPECT_EQ(termios2::Get(pty.Master(), line), 0);
    return line;
}
#endif

// Why a test that reads the line settings back is skipped on Windows.
[[maybe_unused]] constexpr const char* kNeedsReadBack =
    "needs the line settings read back from the device, not available under Wine";

// The terminals belong to the fixture and the ports are locals of the test bodies, so a port is
// gone before the device under it is. A new port starts on COM1, which is why most tests talk to
// `pty1` without choosing a port.
class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetEnv("VELTRIS_COM1", pty1.DevicePath());
        SetEnv("VELTRIS_COM2", pty2.DevicePath());
    }
    Pty pty1, pty2;
    StandInUser user;
};

} // namespace

TEST(DevicePath, EnvironmentOrSerialDevice)
{
#ifdef _WIN32
    // The port the map gives (one Windows has, or its own COM3), or the one
    // the environment gives: a bare name through the device namespace, a
    // device path as it is.
    UnsetEnv("VELTRIS_COM3");
    const std::string mapped = ResolvePort(TPortType::COM3).path;
    EXPECT_EQ(mapped.rfind("\\\\.\\COM", 0), 0u) << mapped;
    const struct { const char* value; std::string path; } cases[] = {
        {nullptr, mapped},
        {"COM11", "\\\\.\\COM11"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
    };
    for (const auto& c : cases) {
        if (c.value)
            SetEnv("VELTRIS_COM3", c.value);
        else
            UnsetEnv("VELTRIS_COM3");
        EXPECT_EQ(DevicePathFor(TPortType::COM3), c.path) << (c.value ? c.value : "unset");
    }
#else
    UnsetEnv("VELTRIS_COM3");
    EXPECT_EQ(DevicePathFor(TPortType::COM3), DeviceRoot() + "/dev/ttyS2") << "in the device root";
    SetEnv("VELTRIS_COM3", "/dev/ttyUSB0");
    EXPECT_EQ(DevicePathFor(TPortType::COM3), "/dev/ttyUSB0");
#endif
    UnsetEnv("VELTRIS_COM3");
}

#ifdef _WIN32
TEST(LineConfig, DataBitsParityAndStopBits)
{
    struct Case { TDataBits data; TParityBits parity; TStopBits stop; BYTE size, parityMode, stopBits; } cases[] = {
        {TDataBits::dbFive, TParityBits::prNone, TStopBits::sbOneStopBit, 5, NOPARITY, ONESTOPBIT},
        {TDataBits::dbSix, TParityBits::prOdd, TStopBits::sbOneStopBit, 6, ODDPARITY, ONESTOPBIT},
        {TDataBits::dbSeven, TParityBits::prEven, TStopBits::sbTwoStopBits, 7, EVENPARITY, TWOSTOPBITS},
        {TDataBits::dbEight, TParityBits::prMark, TStopBits::sbOneStopBit, 8, MARKPARITY, ONESTOPBIT},
        {TDataBits::dbEight, TParityBits::prSpace, TStopBits::sbOneStopBit, 8, SPACEPARITY, ONESTOPBIT},
        {TDataBits::dbFive, TParityBits::prNone, TStopBits::sbOne5StopBits, 5, NOPARITY, ONE5STOPBITS},
        // Two stop bits after five data bits are 1.5 long on the wire.
        {TDataBits::dbFive, TParityBits::prNone, TStopBits::sbTwoStopBits, 5, NOPARITY, ONE5STOPBITS},
    };
    for (const auto& c : cases) {
        LinkSettings s;
        s.DataBits = c.data;
        s.Parity = c.parity;
        s.StopBits = c.stop;
        s.BaudRate = TBaudRate::br14400;
        DCB dcb{};
        BuildLineConfig(s, kFixedParameters, dcb);
        EXPECT_EQ(dcb.BaudRate, 14400u);
        EXPECT_EQ(dcb.ByteSize, c.size);
        EXPECT_EQ(dcb.Parity, c.parityMode);
        EXPECT_EQ(dcb.StopBits, c.stopBits);
        EXPECT_TRUE(dcb.fBinary);
        EXPECT_FALSE(dcb.fParity) << "parity is not checked";
        EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fDsrSensitivity || dcb.fOutX || dcb.fInX);
        EXPECT_FALSE(dcb.fNull || dcb.fErrorChar || dcb.fAbortOnError) << "bytes pass as they came";
        EXPECT_EQ(dcb.fDtrControl, DWORD(DTR_CONTROL_DISABLE));
        EXPECT_EQ(dcb.fRtsControl, DWORD(RTS_CONTROL_DISABLE));
    }
    LinkSettings s;
    s.StopBits = TStopBits::sbOne5StopBits; // with 8 data bits
    DCB dcb{};
    EXPECT_EQ(ErrorText([&] { BuildLineConfig(s, kFixedParameters, dcb); }),
              "SetCommState function failed (win error code: 87)");
}
#else
TEST(LineConfig, DataBitsParityAndStopBits)
{
    struct Case { TDataBits data; TParityBits parity; TStopBits stop; tcflag_t expected; } cases[] = {
        {TDataBits::dbFive, TParityBits::prNone, TStopBits::sbOneStopBit, CS5},
        {TDataBits::dbSix, TParityBits::prOdd, TStopBits::sbOneStopBit, CS6 | PARENB | PARODD},
        {TDataBits::dbSeven, TParityBits::prEven, TStopBits::sbTwoStopBits, CS7 | PARENB | CSTOPB},
        {TDataBits::dbEight, TParityBits::prMark, TStopBits::sbOneStopBit, CS8 | PARENB | CMSPAR | PARODD},
        {TDataBits::dbEight, TParityBits::prSpace, TStopBits::sbOneStopBit, CS8 | PARENB | CMSPAR},
        {TDataBits::dbFive, TParityBits::prNone, TStopBits::sbOne5StopBits, CS5 | CSTOPB},
    };
    const tcflag_t shape = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const auto& c : cases) {
        LinkSettings s;
        s.DataBits = c.data;
        s.Parity = c.parity;
        s.StopBits = c.stop;
        auto line = BuildLineConfig(s, kFixedParameters);
        EXPECT_EQ(line.cflag & shape, c.expected);
        EXPECT_TRUE(line.cflag & CREAD);
        EXPECT_TRUE(line.cflag & CLOCAL) << "modem-control lines are ignored";
        EXPECT_FALSE(line.cflag & CRTSCTS);
        EXPECT_EQ(line.iflag & (IXON | IXOFF | INPCK | ICRNL | ISTRIP), 0u) << "raw, unchecked input";
        EXPECT_EQ(line.lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(line.oflag & OPOST, 0u);
    }
    LinkSettings s;
    s.StopBits = TStopBits::sbOne5StopBits; // with 8 data bits
    EXPECT_EQ(ErrorText([&] { BuildLineConfig(s, kFixedParameters); }),
              "SetCommState function failed (win error code: 87)");
}
#endif

TEST_F(ComPortTest, EverySpeedAndStopBitsReachTheDevice)
{
    // A setter called on an open channel applies its value before it returns, so the device is
    // read back straight after each call, with no events handled in between.
    TComPort port;
    port.OpenChannel();
    for (int code = 1; code <= 13; ++code) {
        auto rate = *FromSettingsCode<TBaudRate>(code);
        EXPECT_EQ(ErrorText([&] { port.SetBaudRate(rate); }), "") << code;
#ifndef _WIN32
        // The device keeps the sending and the receiving speed as separate values, so both are
        // checked.
        EXPECT_EQ(deviceLine(pty1).ospeed, BaudRateValue(rate)) << code;
        EXPECT_EQ(deviceLine(pty1).ispeed, BaudRateValue(rate)) << code;
#endif
    }
#ifdef _WIN32
    // Every speed, 14400 and 56000 included, was taken by the driver; what
    // the line holds cannot be read back here.
    EXPECT_EQ(ErrorText([&] { port.SetStopBits(TStopBits::sbTwoStopBits); }), "");
    EXPECT_EQ(ErrorText([&] { port.SetParityBits(TParityBits::prMark); }), "");
#else
    // Two stop bits are set first and one afterwards, to show that going back clears the flag and
    // does not just leave it as it was.
    port.SetStopBits(TStopBits::sbTwoStopBits);
    EXPECT_TRUE(deviceLine(pty1).cflag & CSTOPB);
    port.SetStopBits(TStopBits::sbOneStopBit);
    EXPECT_FALSE(deviceLine(pty1).cflag & CSTOPB);
    port.SetParityBits(TParityBits::prMark);
    EXPECT_TRUE(deviceLine(pty1).cflag & CMSPAR);
#endif
    port.CloseChannel();
}

TEST_F(ComPortTest, SettingsOnAClosedChannelTakeEffectAtTheNextOpen)
{
#ifdef _WIN32
    GTEST_SKIP() << kNeedsReadBack;
#else
    // Nothing is open while these values are set, so they can only be stored; the settings read
    // from the device below were put there by OpenChannel().
    TComPort port;
    port.SetBaudRate(TBaudRate::br56000);
    port.SetStopBits(TStopBits::sbTwoStopBits);
    EXPECT_FALSE(port.IsOpen());
    port.OpenChannel();
    // 56000 has no constant among the classic termios speeds, so this passes only when the device
    // is given the speed as a plain number.
    EXPECT_EQ(deviceLine(pty1).ospeed, 56000u);
    EXPECT_TRUE(deviceLine(pty1).cflag & CSTOPB);
#endif
}

TEST_F(ComPortTest, ARefusedSettingStaysStoredAndRaises)
{
    // A setter stores its value before the device takes it, and a refusal does not undo that. One
    // and a half stop bits with eight data bits are refused while the channel is open, and again
    // at the next open because they are still stored. Five data bits make the same stop bits
    // valid, and the channel opens.
    TComPort port;
    port.OpenChannel();
    EXPECT_EQ(ErrorText([&] { port.SetStopBits(TStopBits::sbOne5StopBits); }),
              "SetCommState function failed (win error code: 87)");
    EXPECT_EQ(port.StopBits(), TStopBits::sbOne5StopBits);
    EXPECT_TRUE(port.IsOpen());
    port.CloseChannel();
    // The stored pair is now refused during the open itself, which must leave the channel closed
    // and not open with settings it could not apply.
    EXPECT_EQ(ErrorText([&] { port.OpenChannel(); }), "SetCommState function failed (win error code: 87)");
    EXPECT_FALSE(port.IsOpen());
    port.SetDataBits(TDataBits::dbFive);
    EXPECT_EQ(ErrorText([&] { port.OpenChannel(); }), "");
    EXPECT_TRUE(port.IsOpen());
}

TEST_F(ComPortTest, OpenErrors)
{
#ifdef _WIN32
    SetEnv("VELTRIS_COM3", "COM199");
#else
    SetEnv("VELTRIS_COM3", "/dev/veltris-no-such-device");
#endif
    TComPort missing;
    missing.SetPort(TPortType::COM3);
    EXPECT_EQ(ErrorText([&] { missing.OpenChannel(); }), "Unable to open com port (win error code: 2)");
    EXPECT_FALSE(missing.IsOpen());
    UnsetEnv("VELTRIS_COM3");

    TComPort first, second;
    first.OpenChannel();
    EXPECT_EQ(ErrorText([&] { second.OpenChannel(); }), "Unable to open com port (win error code: 5)");
    EXPECT_FALSE(second.IsOpen());
#ifdef _WIN32
    first.CloseChannel();
    EXPECT_EQ(ErrorText([&] { second.OpenChannel(); }), "") << "released when the first closed";
#else
    // Another program holding the device (root included) keeps us out too.
    first.CloseChannel();
    EXPECT_EQ(RunInChild([&] {
                  TComPort other;
                  other.OpenChannel();
                  int fd = open(pty1.DevicePath().c_str(), O_RDWR | O_NOCTTY);
                  bool held = fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0;
                  return held ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ErrorText([&] { second.OpenChannel(); }), "") << "released when the other side ended";
#endif
}

#ifndef _WIN32
// Another process keeps the device open (a monitor, a virtual-port tool, here
// the test): Close Channel lets go of the port whole, and Open channel takes
// it again.
TEST_F(ComPortTest, AChannelClosedWhileAnotherHoldsTheDeviceOpensAgain)
{
    const int other = open(pty1.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // As a user without the privilege that passes over the exclusive mark
    // (root has it, where no sandbox takes it away).
    chmod(pty1.DevicePath().c_str(), 0666);
    EXPECT_EQ(RunInChild([&] {
                  if (geteuid() == 0 && setuid(65534) != 0)
                      return 2;
                  TComPort port;
                  for (int round = 0; round < 2; ++round) {
                      if (ErrorText([&] { port.OpenChannel(); }) != "")
                          return 10 + round;
                      port.CloseChannel();
                  }
                  return 0;
              }),
              0)
        << "10: the first open failed, 11: the open after Close Channel";
    close(other);
}
#endif

TEST_F(ComPortTest, SendTextWritesTheBytesAndReadReceivedNeverWaits)
{
    TComPort port;
    // rfind() from position 0 asks whether the text begins this way; the error number after it is
    // left open.
    EXPECT_EQ(ErrorText([&] { port.SendText("S"); }).rfind("WriteFile function failed", 0), 0u);
    port.OpenChannel();
    EXPECT_EQ(port.SendText("SI\r\n"), 4);
    EXPECT_EQ(pty1.Receive(4), "SI\r\n");
    // The string starts with something in it, to show that a read that finds nothing empties it
    // and does not leave old text for the caller to take as received.
    std::string text = "x";
    EXPECT_EQ(port.ReadReceived(text, 10), 0);
    EXPECT_EQ(text, "");
    // The length is given because a plain literal would end at its NUL byte. The four bytes are
    // then taken in two reads: two by the count asked for, and the two left over by the next, so a
    // short read loses nothing.
    pty1.Send(std::string("a\0b\xff", 4));
    ASSERT_TRUE(WaitUntil([&] { return port.ReadReceived(text, 2) > 0; }));
    EXPECT_EQ(text, std::string("a\0", 2)) << "at most the count asked for";
    std::string rest;
    port.ReadReceived(rest, 100);
    EXPECT_EQ(rest, "b\xff");
    EXPECT_EQ(port.ReadReceived(text, 0), 0);
}

TEST_F(ComPortTest, ReceiveEventsCarryTheWaitingCount)
{
    TComPort port;
    std::string got;
    std::vector<int32_t> counts;
    port.OnRxChar = [&](int32_t count) {
        counts.push_back(count);
        std::string chunk;
        port.ReadReceived(chunk, count);
        got += chunk;
    };
    port.OpenChannel();
    pty1.Send("12.34 kg\r\n");
    ASSERT_TRUE(WaitUntil([&] { return got.size() == 10; }));
    EXPECT_EQ(got, "12.34 kg\r\n");
    // How ten bytes are split into events depends on timing, so the test asks for at least one
    // event and leaves the exact number open.
    EXPECT_GE(counts.size(), 1u);
    port.CloseChannel();
    EXPECT_FALSE(port.IsOpen());
}

// Takes every receive event whole: the bytes, where each read of the device
// began in them and when, and how many events came.
struct TimedReceiver {
    std::string got;
    std::vector<ArrivalMark> marks;
    int events = 0;
    // The handler holds this object's address, so a receiver must stay where it was made while its
    // port can still call it.
    explicit TimedReceiver(TComPort& port)
    {
        port.OnRxChar = [this, &port](int32_t count) {
            ++events;
            std::string chunk;
            std::vector<ArrivalMark> arrivals;
            port.ReadReceived(chunk, count, &arrivals);
            // A mark counts from the start of its own chunk. Adding what `got` holds before the
            // chunk is appended makes it count from the start of everything received: after six
            // bytes, a mark at 0 becomes 6. Appending first would shift each mark by the length of
            // its chunk.
            for (ArrivalMark m : arrivals)
                marks.push_back({got.size() + m.at, m.time});
            got += chunk;
        };
    }
};

// The time a line's bytes arrived is taken by the event thread as it reads
// them, not when the user-interface thread gets to them: a handler that runs
// late still learns when the line began, and where each later read begins.
TEST_F(ComPortTest, ReceivedBytesCarryTheTimeTheyArrived)
{
    TComPort port;
    TimedReceiver r(port);
    std::string& got = r.got;
    std::vector<ArrivalMark>& marks = r.marks;
    port.OpenChannel();
    const auto sent = WallClock::now();
    pty1.Send("S S  1");
    // A plain sleep and not Pump(), so that no receive event is handled: the handler first runs
    // after both sleeps, some 600 ms after the first bytes were sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the user-interface thread busy
    const auto later = WallClock::now();
    pty1.Send(".50 g\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(WaitUntil([&] { return got.size() == 13; }));
    EXPECT_EQ(got, "S S  1.50 g\r\n");
    ASSERT_GE(marks.size(), 2u);
    EXPECT_EQ(marks[0].at, 0u);
    EXPECT_GE(marks[0].time, sent);
    // The handler runs about 600 ms late, so a time taken there would miss this limit of 100 ms by
    // far.
    EXPECT_LT(marks[0].time, sent + std::chrono::milliseconds(100)) << "the first part's arrival, not the handler's";
    // The first part is six bytes long, so the second has to begin a read of its own at 6. Had
    // both parts been read as one, there would be no mark there and the search would find a later
    // one or none.
    auto second = std::find_if(marks.begin(), marks.end(), [](const ArrivalMark& m) { return m.at >= 6; });
    ASSERT_NE(second, marks.end());
    EXPECT_EQ(second->at, 6u);
    // The second part came while the first one's hand-off waited for the
    // user-interface thread, which the event thread does until it is taken:
    // it is read, and timed, then.
    EXPECT_GE(second->time, later);
    port.CloseChannel();
}

// With nobody watching, the lines of a scale come in a few receive events
// instead of one a frame, every byte of them, each timed when it arrived:
// the device is still read while the events wait.
TEST_F(ComPortTest, UnwatchedBytesComeInFewEventsAndAllOfThem)
{
    TComPort port;
    port.SetWatched(false);
    TimedReceiver r(port);
    const std::string& got = r.got;
    const std::vector<ArrivalMark>& marks = r.marks;
    port.OpenChannel();
    std::string sent;
    std::vector<WallClock::time_point> sentAt;
    for (int i = 0; i < 6; ++i) {
        // Each line is 16 bytes long, because `i` stays a single digit; the check of the times
        // below relies on equal lengths.
        const std::string line = "S S     " + std::to_string(i) + ".00 g\r\n";
        sentAt.push_back(WallClock::now());
        pty1.Send(line);
        sent += line;
        Pump(20); // receive events are handled meanwhile
    }
    ASSERT_TRUE(WaitUntil([&] { return got.size() == sent.size(); }));
    EXPECT_EQ(got, sent);
    EXPECT_LE(r.events, 3) << "the first line at once, the rest together";
    // A line taken only at its hand-off would be timed up to a quarter of a
    // second late.
    const size_t lineSize = sent.size() / 6;
    for (size_t i = 0; i < 6; ++i) {
        auto m = std::find_if(marks.rbegin(), marks.rend(), [&](const ArrivalMark& a) { return a.at <= i * lineSize; });
        ASSERT_NE(m, marks.rend());
        EXPECT_LT(m->time, sentAt[i] + std::chrono::milliseconds(150)) << "line " << i;
    }
    port.CloseChannel();
}

// A handler that reads less than the event offers: the rest is offered again
// by later events, in order, without new bytes arriving to wake the channel.
TEST_F(ComPortTest, BytesAHandlerLeavesAreOfferedAgain)
{
    TComPort port;
    std::string got;
    port.OnRxChar = [&](int32_t count) {
        std::string chunk;
        // At three bytes an event, the 21 bytes sent below take at least seven events, though they
        // are sent once.
        port.ReadReceived(chunk, std::min(count, 3));
        got += chunk;
    };
    port.OpenChannel();
    pty1.Send("ST,GS,+  0012.34 kg\r\n");
    EXPECT_TRUE(WaitUntil([&] { return got.size() == 21; })) << got;
    EXPECT_EQ(got, "ST,GS,+  0012.34 kg\r\n");
}

TEST_F(ComPortTest, ReceiveEventsAreHandledInsideAModalDialog)
{
    TComPort port;
    std::string got;
    collectInto(port, got);
    port.OpenChannel();
    bool sawBytesWhileOpen = false;
    // This runs while the settings dialog is open. The result is noted here, since a look at `got`
    // after the dialog has closed could not tell when the bytes were handled.
    user.AnswerDialogs([&](QDialog&) {
        pty1.Send("behind the dialog");
        sawBytesWhileOpen = WaitUntil([&] { return got == "behind the dialog"; });
        return int(QDialog::Rejected);
    });
    port.ShowSettingsDialog();
    EXPECT_TRUE(sawBytesWhileOpen);
}

TEST_F(ComPortTest, CloseWhileBytesArriveFinishesTheHandoffAndDoesNotHang)
{
    TComPort port;
    std::string got;
    collectInto(port, got);
    std::string sent;
    for (int i = 0; i < 20; ++i)
        sent += "ST,GS,+  0012.34 kg\r\n";
    // Pumping for 0, 1 or 2 ms in turn lets the close fall at different moments: before an event
    // was handled, or in the midst of them.
    for (int round = 0; round < 20; ++round) {
        got.clear();
        port.OpenChannel();
        pty1.Send(sent);
        Pump(round % 3);
        port.CloseChannel();
        EXPECT_FALSE(port.IsOpen());
        // What was received has to be the beginning of what was sent. Bytes may be missing at the
        // end, as the close may come before them, and nothing at all passes too.
        EXPECT_EQ(sent.compare(0, got.size(), got), 0) << "what arrived came in order";
    }
}

TEST_F(ComPortTest, SettingsDialogPresetsAndOkSequence)
{
#ifdef _WIN32
    // Wine's serial layer refuses every parity on a pseudo-terminal
    // (SetCommState: 87, as the terminal drops the parity bit): the sequence
    // is shown with the baud rate and no parity there.
    constexpr TParityBits kOldParity = TParityBits::prNone;
    constexpr const char* kOldParityText = "None";
    constexpr int kNewParity = 0; // None
#else
    constexpr TParityBits kOldParity = TParityBits::prOdd;
    constexpr const char* kOldParityText = "Odd";
    constexpr int kNewParity = 3; // Mark
#endif
    TComPort port;
    port.SetBaudRate(TBaudRate::br19200);
    port.SetParityBits(kOldParity);
    port.OpenChannel();
    user.AnswerDialogs([&](QDialog& d) {
        auto& form = static_cast<TSerialFrm&>(d);
        EXPECT_EQ(form.windowTitle(), "Communication Settings");
        EXPECT_EQ(form.ComboBox1->count(), 4);
        EXPECT_EQ(form.ComboBox2->currentText(), "19200");
        EXPECT_EQ(form.ComboBox5->currentText(), kOldParityText);
        EXPECT_EQ(form.ComboBox3->itemText(1), "1.5");
        EXPECT_EQ(form.findChildren<QGroupBox*>(), QList<QGroupBox*>{form.CommonGroup})
            << "the common settings alone: the flow control never changes";
        EXPECT_EQ(form.size(), QSize(395, 146));
        // Neither Enter nor Esc ends the dialog.
        form.show();
        QTest::keyClick(&form, Qt::Key_Escape);
        QTest::keyClick(&form, Qt::Key_Return);
        EXPECT_TRUE(form.isVisible());
        // Rejected is 0 as well, so this result alone would not show that Esc was ignored; the
        // dialog still being visible does.
        EXPECT_EQ(form.result(), 0);
        // The port is changed while the channel is open, so accepting has to leave the first
        // device and open the second with the other choices applied.
        form.ComboBox1->setCurrentIndex(1); // COM 2
        form.ComboBox2->setCurrentIndex(12); // 115200
        form.ComboBox5->setCurrentIndex(kNewParity);
        return int(QDialog::Accepted);
    });
    port.ShowSettingsDialog();
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Port(), TPortType::COM2);
    EXPECT_EQ(port.BaudRate(), TBaudRate::br115200);
    EXPECT_EQ(static_cast<int>(port.ParityBits()), kNewParity);
    // The channel moved to the new device, with the new line parameters.
#ifndef _WIN32
    EXPECT_EQ(deviceLine(pty2).ospeed, 115200u);
    EXPECT_TRUE(deviceLine(pty2).cflag & CMSPAR) << "a new parity is in effect when the dialog closes";
#endif
    // A byte sent shows where the open channel leads: it comes out at the second terminal, and for
    // 50 ms nothing comes out at the first.
    port.SendText("x");
    EXPECT_EQ(pty2.Receive(1), "x");
    EXPECT_EQ(pty1.Drain(50), "");

    // Cancel after changing the lists changes nothing.
    user.AnswerDialogs([&](QDialog& d) {
        // Index 0 is another speed than the one in use, so a cancel that still applied the lists
        // would be seen in the port and on the device.
        static_cast<TSerialFrm&>(d).ComboBox2->setCurrentIndex(0);
        return int(QDialog::Rejected);
    });
    port.ShowSettingsDialog();
    EXPECT_EQ(port.BaudRate(), TBaudRate::br115200);
#ifndef _WIN32
    EXPECT_EQ(deviceLine(pty2).ospeed, 115200u);
#endif
}

TEST_F(ComPortTest, SettingsDialogOnAClosedChannelOnlyStores)
{
    TComPort port;
    user.AnswerDialogs([&](QDialog& d) {
        auto& form = static_cast<TSerialFrm&>(d);
        form.ComboBox1->setCurrentIndex(1);
        form.ComboBox2->setCurrentIndex(7); // 14400
        return int(QDialog::Accepted);
    });
    port.ShowSettingsDialog();
    // Accepting the dialog does not open a channel that was closed; the choices wait for the
    // OpenChannel() below.
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Port(), TPortType::COM2);
    port.OpenChannel();
#ifdef _WIN32
    port.SendText("y");
    EXPECT_EQ(pty2.Receive(1), "y") << "opened on the port chosen";
#else
    EXPECT_EQ(deviceLine(pty2).ospeed, 14400u);
#endif
}

TEST_F(ComPortTest, SettingsDialogFailedStepEndsTheSequence)
{
    TComPort port;
    port.OpenChannel();
    // The steps run in the order speed, stop bits, data bits, and the first refusal ends them.
    // Nothing is rolled back: the speed stays applied, the refused stop bits stay stored as with
    // their setter, and the data bits keep their old value of eight.
    user.AnswerDialogs([&](QDialog& d) {
        auto& form = static_cast<TSerialFrm&>(d);
        form.ComboBox2->setCurrentIndex(3);  // 1200: applied
        form.ComboBox3->setCurrentIndex(1);  // 1.5 with 8 data bits: refused
        form.ComboBox4->setCurrentIndex(2);  // 7: never reached
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(ErrorText([&] { port.ShowSettingsDialog(); }), "SetCommState function failed (win error code: 87)");
    EXPECT_EQ(port.BaudRate(), TBaudRate::br1200);
    EXPECT_EQ(port.StopBits(), TStopBits::sbOne5StopBits);
    EXPECT_EQ(port.DataBits(), TDataBits::dbEight);
#ifndef _WIN32
    EXPECT_EQ(deviceLine(pty1).ospeed, 1200u);
#endif
}

TEST_F(ComPortTest, AHangUpIsReportedOnceAndClosesTheChannel)
{
#ifdef _WIN32
    GTEST_SKIP() << kNeedsPtyMaster;
#else
    TComPort port;
    std::vector<std::string> failures;
    std::vector<TComPort::End> ends;
    port.OnDeviceFailure = [&](TComPort::End how, const Exception& e) {
        ends.push_back(how);
        failures.push_back(e.Message());
    };
    port.OnRxChar = [&](int32_t count) {
        std::string chunk;
        port.ReadReceived(chunk, count);
    };
    port.OpenChannel();
    pty1.Send("1.00 kg\r\n");
    // Gives the line time to be received and taken, so that the hang-up meets an idle channel.
    Pump(50);
    pty1.HangUp();
    ASSERT_TRUE(WaitUntil([&] { return !failures.empty(); }));
    // Nobody called CloseChannel(): the channel closed itself on the failure.
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(failures.front().rfind("ClearCommError function failed (win error code: ", 0), 0u) << failures.front();
    EXPECT_EQ(ends, std::vector<TComPort::End>{TComPort::End::DeviceLost}) << "told as a device gone";

    // Idle afterwards: no busy loop, no second message.
    const double before = CpuMs();
    Pump(1000);
    EXPECT_LT(CpuMs() - before, 300.0);
    EXPECT_EQ(failures.size(), 1u);

    // A device that is there again opens as usual.
    Pty fresh;
    SetEnv("VELTRIS_COM1", fresh.DevicePath());
    EXPECT_EQ(ErrorText([&] { port.OpenChannel(); }), "");
    fresh.Send("back");
    // The handler can be set after the bytes were sent, because the event is handled on this
    // thread, once WaitUntil() lets it run. The text received goes into `failures`, which already
    // holds the hang-up's message, so back() has an element to return from the start.
    port.OnRxChar = [&](int32_t count) {
        std::string chunk;
        port.ReadReceived(chunk, count);
        failures.push_back(chunk);
    };
    EXPECT_TRUE(WaitUntil([&] { return failures.back() == "back"; }));
#endif
}

// A receive handler that fails for a reason of its own: the failure reaches
// the device-failure report with its own text, and the channel is closed.
TEST_F(ComPortTest, AFailureInTheReceiveHandlerKeepsItsText)
{
    TComPort port;
    std::vector<std::string> failures;
    std::vector<TComPort::End> ends;
    port.OnDeviceFailure = [&](TComPort::End how, const Exception& e) {
        ends.push_back(how);
        failures.push_back(e.Message());
    };
    // The exception is a standard one and not the program's own type, and it is thrown before
    // anything is read. The report still gets an Exception, with this text unchanged.
    port.OnRxChar = [&](int32_t) { throw std::runtime_error("the transcript is full"); };
    port.OpenChannel();
    pty1.Send("x");
    ASSERT_TRUE(WaitUntil([&] { return !failures.empty(); }));
    // The whole list is compared, so a second report that had come by now would fail the test.
    EXPECT_EQ(failures, std::vector<std::string>{"the transcript is full"});
    EXPECT_EQ(ends, std::vector<TComPort::End>{TComPort::End::DeviceFailed}) << "reported as it is";
    EXPECT_FALSE(port.IsOpen());
}

TEST(FileDialogFilter, AllFilesIsEveryName)
{
    // The filter is a list of pairs, a label and its patterns, with `|` between them and `;`
    // between patterns. In Qt `*.*` asks for a dot in the name, so it becomes `*` to show files
    // without an extension too.
    const struct { const char* filter; QStringList expected; } cases[] = {
        {"Text files|*.txt|All files|*.*", {"Text files (*.txt)", "All files (*)"}},
        {"Logs|*.log;*.txt", {"Logs (*.log *.txt)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtNameFilters(c.filter), c.expected) << c.filter;
}

TEST_F(ComPortTest, ThePortItemsNameTheirDevices)
{
    UnsetEnv("VELTRIS_COM2");
    TSerialFrm form(ResolvePorts(8));
    ASSERT_EQ(form.ComboBox1->count(), 4);
    EXPECT_EQ(form.ComboBox1->itemText(0), "COM 1") << "the items stay as they are";
#ifdef _WIN32
    // The item, the system's port and, where the system has one, its
    // friendly name.
    EXPECT_EQ(form.ComboBox1->itemData(0, Qt::ToolTipRole).toString().toStdString(), "COM 1 \u2192 " + pty1.DevicePath());
    EXPECT_EQ(form.ComboBox1->itemData(3, Qt::ToolTipRole).toString().toStdString().rfind("COM 4 \u2192 COM", 0), 0u);
    EXPECT_EQ(PortTooltip({"\\\\.\\COM7", PortSource::Map, "USB-SERIAL CH340", false, PortRefusal::None, "COM7"}, "COM 1"),
              QString::fromUtf8("COM 1 \u2192 COM7, USB-SERIAL CH340"));
    EXPECT_EQ(PortTooltip({"USB\\VID_1A86&PID_7523\\5&1&0&2", PortSource::Map, "", false, PortRefusal::Absent, ""}, "COM 2"),
              QString::fromUtf8("COM 2 \u2192 USB\\VID_1A86&PID_7523\\5&1&0&2, not plugged in"));
#else
    EXPECT_EQ(form.ComboBox1->itemData(0, Qt::ToolTipRole).toString().toStdString(), pty1.DevicePath());
    EXPECT_EQ(form.ComboBox1->itemData(3, Qt::ToolTipRole).toString().toStdString(), DeviceRoot() + "/dev/ttyS3");
    EXPECT_EQ(PortTooltip({"/dev/ttyS0", PortSource::Default, "", true, PortRefusal::Console, ""}),
              "/dev/ttyS0\nthe system console: opened only when you name it");
    // An adapter by its stable name: the name, and the device it leads to.
    TempDir dir;
    ASSERT_EQ(symlink(pty2.DevicePath().c_str(), dir.File("usb-Maker_Cable_A1-if00-port0").c_str()), 0);
    EXPECT_EQ(PortTooltip({dir.File("usb-Maker_Cable_A1-if00-port0"), PortSource::Map, "usb-Maker_Cable_A1-if00-port0", false, PortRefusal::None, ""}),
              QString::fromStdString(dir.File("usb-Maker_Cable_A1-if00-port0") + " (" + pty2.DevicePath() + ")"));
    EXPECT_EQ(PortTooltip({pty2.DevicePath(), PortSource::Map, "usb-Maker_Cable_A1-if00-port0", false, PortRefusal::None, ""}),
              QString::fromStdString(pty2.DevicePath() + "\nusb-Maker_Cable_A1-if00-port0"));
#endif
}

// The one rule of the hand-off, enforced: a receive handler that tries to
// open, close or reconfigure the channel gets a clear error, never a deadlock.
TEST_F(ComPortTest, AReceiveHandlerCannotOpenCloseOrReconfigureTheChannel)
{
    TComPort port;
    std::vector<std::string> refused;
    // Should the dialog appear after all, it is accepted at once: a refusal that did not come then
    // shows as a wrong text below and not as a dialog that waits.
    user.AnswerDialogs([](QDialog&) { return int(QDialog::Accepted); });
    port.OnRxChar = [&](int32_t count) {
        std::string chunk;
        // The bytes are taken first. Bytes left unread would be offered again, and each further
        // event would add four more entries to `refused`.
        port.ReadReceived(chunk, count);
        // ErrorText() catches each refusal inside the handler. An exception that left the handler
        // would be treated as a failed device and close the channel, and the checks below need it
        // open.
        for (const auto& step : std::vector<std::function<void()>>{
                 [&] { port.CloseChannel(); }, [&] { port.OpenChannel(); },
                 [&] { port.SetPort(TPortType::COM2); }, [&] { port.ShowSettingsDialog(); }})
            refused.push_back(ErrorText(step));
    };
    port.OpenChannel();
    pty1.Send("x");
    ASSERT_TRUE(WaitUntil([&] { return refused.size() == 4; }));
    const std::string tail = " while a receive event is being handled: the event thread waits for the handler.";
    EXPECT_EQ(refused, (std::vector<std::string>{"The channel cannot be closed" + tail, "The channel cannot be opened" + tail,
                                                  "The channel cannot be moved to another port" + tail,
                                                  "The channel cannot be reconfigured" + tail}));
    EXPECT_TRUE(port.IsOpen());
    // A port refused in this way is not stored, unlike a line setting that the device refuses.
    EXPECT_EQ(port.Port(), TPortType::COM1);
    port.OnRxChar = nullptr;
    EXPECT_EQ(ErrorText([&] { port.CloseChannel(); }), "") << "outside the handler it works";
}
