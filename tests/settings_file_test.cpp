/*
 * Checks the five-line settings file from both sides: what the reader makes of given bytes, and
 * which bytes the writer leaves on disk. Each test works in its own temporary folder, puts files
 * there with WriteAll, runs the reader or writer on a TComPort, and compares the port's settings
 * or the file's raw bytes. Failures are compared as text through ErrorText, where an empty string
 * means that nothing was thrown. The lines stand in a fixed order: port, baud rate, stop bits,
 * data bits, parity.
 */
#include "link/com_port.h"
#include "platform/errors.h"
#include "link/settings_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace veltris;
using namespace testing_support;

namespace {

// One file content with the settings and the error text it must lead to. Both are checked, because
// a failed read may still have changed the port.
struct ReadCase {
    const char* name;
    std::string bytes;
    LinkSettings expected;
    std::string error; // empty: none
};

// Takes its values in the order of the file's lines, so a row's bytes and its expected settings
// can be read side by side.
LinkSettings make(TPortType p, TBaudRate b, TStopBits s, TDataBits d, TParityBits y)
{
    return LinkSettings{p, b, s, d, y};
}

const LinkSettings kDefaults{};

} // namespace

TEST(SettingsFile, ReaderOverItsFiles)
{
    using enum TPortType;
    using enum TBaudRate;
    using enum TStopBits;
    using enum TDataBits;
    using enum TParityBits;
    const std::string notInt = " is not a valid integer value";
    const ReadCase cases[] = {
        {"design defaults", "1\r\n7\r\n1\r\n4\r\n1\r\n", kDefaults, ""},
        {"all changed", "2\r\n9\r\n2\r\n3\r\n3\r\n", make(COM2, br19200, sbOne5StopBits, dbSeven, prEven), ""},
        {"highest codes", "4\r\n13\r\n3\r\n1\r\n5\r\n", make(COM4, br115200, sbTwoStopBits, dbFive, prSpace), ""},
        {"out of range codes keep defaults", "7\r\n14\r\n4\r\n0\r\n6\r\n", kDefaults, ""},
        {"zero and negative", "0\r\n0\r\n-1\r\n-4\r\n0\r\n", kDefaults, ""},
        {"ports 5 to 8 are never held", "5\r\n7\r\n1\r\n4\r\n1\r\n", kDefaults, ""},
        {"number forms", "   3\r\n+7\r\n0002\r\n$3\r\n$5\r\n", make(COM3, br9600, sbOne5StopBits, dbSeven, prSpace), ""},
        {"dollar D is 115200", "1\r\n$D\r\n1\r\n4\r\n1\r\n", make(COM1, br115200, sbOneStopBit, dbEight, prNone), ""},
        {"CR-only line ends", "2\r9\r2\r3\r3\r", make(COM2, br19200, sbOne5StopBits, dbSeven, prEven), ""},
        {"six lines: the rest ignored", "3\r\n8\r\n1\r\n4\r\n2\r\ngarbage\r\n", make(COM3, br14400, sbOneStopBit, dbEight, prOdd), ""},
        {"byte 26 after the last line", "3\r\n8\r\n1\r\n4\r\n2\r\n\x1a" "junk", make(COM3, br14400, sbOneStopBit, dbEight, prOdd), ""},
        {"trailing blank", "2\r\n7 \r\n1\r\n4\r\n1\r\n", make(COM2, br9600, sbOneStopBit, dbEight, prNone), "'7 '" + notInt},
        {"letter on line 3", "3\r\n10\r\nx\r\n3\r\n3\r\n", make(COM3, br38400, sbOneStopBit, dbEight, prNone), "'x'" + notInt},
        {"three lines", "4\r\n12\r\n3\r\n", make(COM4, br57600, sbTwoStopBits, dbEight, prNone), "''" + notInt},
        {"empty file", "", kDefaults, "''" + notInt},
        {"LF-only lines are one line", "2\n9\n2\n3\n3\n", kDefaults, "'2\n9\n2\n3\n3\n'" + notInt},
        {"byte 26 after the third digit", "2\r\n9\r\n3\x1a\r\n3\r\n3\r\n", make(COM2, br19200, sbTwoStopBits, dbEight, prNone), "''" + notInt},
        {"tab is no blank", "\t2\r\n", kDefaults, "'\t2'" + notInt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteAll(dir.File("setuprs232.txt"), c.bytes);
        // A fresh port for each row, so that settings kept at their defaults are not left over
        // from the row before.
        TComPort port;
        EXPECT_EQ(ErrorText([&] { ReadSettingsFile(port, dir.File("setuprs232.txt")); }), c.error) << c.name;
        EXPECT_EQ(port.Settings(), c.expected) << c.name;
    }
}

TEST(SettingsFile, ReaderFileErrors)
{
    TempDir dir;
    TComPort port;
    EXPECT_EQ(ErrorText([&] { ReadSettingsFile(port, dir.File("setuprs232.txt")); }), "File not found");
    EXPECT_EQ(ErrorText([&] { ReadSettingsFile(port, dir.File("gone/setuprs232.txt")); }), "Invalid filename");
    // A folder now stands under the file's name, so the name is found but cannot be opened as a
    // file.
    std::filesystem::create_directory(dir.File("setuprs232.txt"));
    EXPECT_EQ(ErrorText([&] { ReadSettingsFile(port, dir.File("setuprs232.txt")); }), "File access denied");
    EXPECT_EQ(port.Settings(), kDefaults);
}

TEST(SettingsFile, WriterBytes)
{
    TempDir dir;
    TComPort port;
    WriteSettingsFile(port, dir.File("a.txt"));
    // Spelled in hex to pin the exact bytes: the digits 1, 7, 1, 4, 1, each followed by CR LF, the
    // last one included.
    EXPECT_EQ(ReadAll(dir.File("a.txt")), std::string("\x31\x0D\x0A\x37\x0D\x0A\x31\x0D\x0A\x34\x0D\x0A\x31\x0D\x0A"));

    port.SetPort(TPortType::COM3);
    port.SetBaudRate(TBaudRate::br115200);
    port.SetStopBits(TStopBits::sbTwoStopBits);
    port.SetDataBits(TDataBits::dbSeven);
    port.SetParityBits(TParityBits::prEven);
    // The old content is longer than the new, so any of it left behind would show in the
    // comparison.
    WriteAll(dir.File("b.txt"), "1\r\n7\r\n1\r\n4\r\n1\r\nsixth\r\nseventh\r\n");
    WriteSettingsFile(port, dir.File("b.txt"));
    EXPECT_EQ(ReadAll(dir.File("b.txt")), "3\r\n13\r\n3\r\n3\r\n3\r\n");
    // Four one-digit lines of 3 bytes and one two-digit line of 4 make 16.
    EXPECT_EQ(ReadAll(dir.File("b.txt")).size(), 16u);

    TComPort again;
    ReadSettingsFile(again, dir.File("b.txt"));
    EXPECT_EQ(again.Settings(), port.Settings());
}

TEST(SettingsFile, WriterFailuresKeepTheOldFile)
{
    TempDir dir;
    const std::string old = "2\r\n9\r\n2\r\n3\r\n3\r\n";
    auto path = dir.File("setuprs232.txt");
    WriteAll(path, old);
    TComPort port;
    std::filesystem::permissions(path, std::filesystem::perms(0444)); // read-only (the attribute on Windows)
    EXPECT_EQ(ErrorText([&] { WriteSettingsFile(port, path); }), "File access denied");
    EXPECT_EQ(ReadAll(path), old);
    // Writable again, so that the next failure can only come from the lock.
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    {
        // The lock lasts to the end of this block; the write after it needs the file free.
        LockHolder other(path, true);
        EXPECT_EQ(ErrorText([&] { WriteSettingsFile(port, path); }), "I/O error 32");
    }
    EXPECT_EQ(ReadAll(path), old);
    // After the failures the file is released: a later write in the same run works.
    WriteSettingsFile(port, path);
    // The port was never changed, so the old settings give way to the defaults.
    EXPECT_EQ(ReadAll(path), "1\r\n7\r\n1\r\n4\r\n1\r\n");
}

TEST(SettingsFile, MissingFileThenWrittenThenReadAgain)
{
    TempDir dir;
    auto path = dir.File("setuprs232.txt");
    TComPort first;
    EXPECT_EQ(ErrorText([&] { ReadSettingsFile(first, path); }), "File not found");
    // One value off its default, so that the last check cannot pass on a port that was never read
    // into.
    first.SetBaudRate(TBaudRate::br2400);
    WriteSettingsFile(first, path);
    TComPort next;
    EXPECT_EQ(ErrorText([&] { ReadSettingsFile(next, path); }), "");
    EXPECT_EQ(next.BaudRate(), TBaudRate::br2400);
}
