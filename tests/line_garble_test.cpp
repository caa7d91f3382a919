// The simulator's re-sampling of a line, against frames worked out by hand
// (bit 0 is the start bit; data bits follow from the lowest; then parity and
// stop bits; a receiver samples each of its bits in the middle).
#include "tools/line_garble.h"

#include <gtest/gtest.h>

using veltris::sim::Framing;
using veltris::sim::Garble;
using veltris::sim::ParseFraming;

namespace {
Framing at(const char* text)
{
    const auto f = ParseFraming(text);
    EXPECT_TRUE(f) << text;
    return f.value_or(Framing{});
}
} // namespace

TEST(LineGarble, FramingsAreReadAsTheSimulatorsOptionWritesThem)
{
    EXPECT_EQ(at("1200-7O1"), (Framing{1200, 7, 'O', 2}));
    EXPECT_EQ(at("115200-8n2"), (Framing{115200, 8, 'N', 4}));
    EXPECT_EQ(at("110-5N1.5"), (Framing{110, 5, 'N', 3}));
    for (const char* bad : {"", "1200", "1200-", "1200-9N1", "1200-8X1", "1200-8N3", "-8N1", "12a0-8N1", "10-8N1"})
        EXPECT_FALSE(ParseFraming(bad)) << bad;
}

struct Case {
    const char* what;
    std::string sent;
    const char* sender;
    const char* receiver;
    std::string received;
};

TEST(LineGarble, FramesAreReceivedAsAUartAtItsOwnSettingsTakesThem)
{
    using namespace std::string_literals;
    const Case cases[] = {
        {"the same settings", "S +12.5 kg\r\n", "9600-8N1", "9600-8N1", "S +12.5 kg\r\n"},
        // 'A' is 0x41, two ones: even parity adds 0, odd adds 1; 'C' (three
        // ones) the other way round. The parity bit takes the place of the
        // eighth data bit.
        {"7E1 read as 8N1", "AC", "1200-7E1", "1200-8N1", "\x41\xC3"s},
        {"7O1 read as 8N1", "AC", "1200-7O1", "1200-8N1", "\xC1\x43"s},
        // With no parity, the first of two stop bits is the eighth bit.
        {"7N2 read as 8N1", "AC", "1200-7N2", "1200-8N1", "\xC1\xC3"s},
        {"7S1 read as 8N1", "AC", "1200-7S1", "1200-8N1", "AC"},
        // 0xFF at 1200 read at 2400: the receiver's first data bit falls in
        // the second half of the start bit (0), the other seven in data bits.
        {"0xFF at twice the rate", "\xFF"s, "1200-8N1", "2400-8N1", "\xFE"s},
        // 'A' at 1200 read at 2400: samples at 0.75, 1.25, ... sender bits
        // see start, d0, d0, d1, d1, d2, d2, d3 and, for the stop bit, d3
        // (0): a framing error, a NUL. Once the line is back at rest (d6)
        // the fall into d7 starts a frame of d7, then stop and idle: 0xFE.
        {"'A' at twice the rate", "A", "1200-8N1", "2400-8N1", "\0\xFE"s},
        // 'A' at 2400 read at 1200: the middle of the receiver's start bit
        // falls on the edge into d0 (1): no start. The fall into d1 starts
        // one: its samples fall on d2 (start), d4, d6 and the stop bit, then
        // on the idle line: 0b11111110.
        {"'A' at half the rate", "A", "2400-8N1", "1200-8N1", "\xFE"s},
        // A 7-bit receiver takes seven data bits, the parity bit, and checks
        // the stop bit: an 8N1 frame with its eighth bit 0 fails there.
        {"8N1 read as 7E1, eighth bit 1", "\xC1"s, "9600-8N1", "9600-7E1", "A"},
        {"nothing sent", "", "9600-8N1", "1200-8N1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Garble(c.sent, at(c.sender), at(c.receiver)), c.received) << c.what;
}

// Wrong rates never give the text back, and a receiver four or eight times
// too fast sees the start bits as NULs (framing errors) and the rest as
// 0xFF or near it.
TEST(LineGarble, TextAtAnotherRateComesAsOtherBytes)
{
    const std::string line = "S +   12.345 kg\r\n";
    for (const char* receiver : {"1200-8N1", "2400-8N1", "4800-8N1", "19200-8N1", "115200-8N1"}) {
        const std::string got = Garble(line, at("9600-8N1"), at(receiver));
        EXPECT_NE(got, line) << receiver;
        EXPECT_FALSE(got.empty()) << receiver << ": every frame's start bit is a fall the receiver sees";
    }
}
