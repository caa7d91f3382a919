// The readings in the scale's lines, the lines in the received bytes, and
// the weighings made of the readings: tables of real lines of each family.
#include "scale/reading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace veltris;

namespace {
// Short names keep the tables below to one row per line. U is also the default mode of reading(),
// so a row that names no mode expects the parser to report Unsaid, not to guess gross.
constexpr auto G = WeightMode::Gross;
constexpr auto N = WeightMode::Net;
constexpr auto T = WeightMode::Tare;
constexpr auto U = WeightMode::Unsaid;

// Both sides of a comparison go through here, so a failed case prints readable text. The weight is
// compared as text, digit for digit: "12.5" where "12.50" was expected is a failure. The family
// appears only on request, because expectations built by reading() alone don't set it.
std::string describe(const std::optional<Reading>& r, bool withFamily = false)
{
    // Must come first: the code below dereferences the optional.
    if (!r)
        return "no reading";
    // ModeName and CheckName give C strings, and the * looks at their first character: an empty
    // name adds neither a word nor a space. A reading without mode and check thus ends at "stable"
    // or "unstable".
    return r->weight + " " + r->unit + (r->stable ? " stable" : " unstable") + (*ModeName(r->mode) ? " " : "") +
           ModeName(r->mode) + (*CheckName(r->check) ? " " : "") + CheckName(r->check) +
           (withFamily ? std::string(" (") + FamilyName(r->family) + ")" : "");
}

// Builds an expected reading. The defaults are the common case, a stable weight with nothing said
// about mode or comparator; in() adds the family where a table checks it.
Reading reading(std::string weight, std::string unit, bool stable = true, WeightMode mode = U, Check check = Check::Unsaid)
{
    // Filled by position, so the order here has to follow the order of Reading's members. The
    // family isn't given and keeps its initial value.
    return Reading{std::move(weight), std::move(unit), stable, mode, check};
}

// Takes the reading by value and hands back the changed copy, so it can wrap a reading() call
// inside a table row.
Reading in(Family family, Reading r)
{
    r.family = family;
    return r;
}

// A status-byte frame: STX, the status bytes, weight and tare digits, and
// (the CR and) its checksum when asked.
std::string frame(unsigned a, unsigned b, const char* weight, const char* tare = "000000", bool checksum = false)
{
    // Starting from a std::string makes each + append a character. The third status byte is fixed
    // at 0x20. With six digits each of weight and tare the frame is 1 + 3 + 6 + 6 = 16 bytes; the
    // CR and checksum make it 18.
    std::string f = std::string("\x02") + static_cast<char>(a) + static_cast<char>(b) + static_cast<char>(0x20) + weight + tare;
    // The right side is worked out before anything is appended, so the checksum covers the frame
    // from STX to the last tare digit and not the CR.
    if (checksum)
        f += std::string("\r") + static_cast<char>(FrameChecksum(f));
    return f;
}
} // namespace

// Compares value, unit, stability and mode, not the family. The expected weights show how a value
// is normalised: padding zeros go, while a sign and the decimals stay, so "+00012.50" becomes
// "+12.50" and "+00000.00" becomes "+0.00". A decimal comma becomes a point, and units come out in
// one spelling: "OZ" as "oz", "LBS" as "lb".
TEST(Reading, EachFamilysLines)
{
    struct Case {
        const char* line;
        // nullopt means the line must give no reading at all. An overload, an unknown unit or a
        // missing unit must not come out as a weight of zero or as a partly filled reading.
        std::optional<Reading> expected;
    } cases[] = {
        // A two-letter header, the mode, the padded value.
        {"ST,GS,+00012.50  g", reading("+12.50", "g", true, G)},
        {"US,GS,+00012.48  g", reading("+12.48", "g", false, G)},
        {"ST,NT,-00001.20 kg", reading("-1.20", "kg", true, N)},
        {"ST,TR,+00000.80 kg", reading("+0.80", "kg", true, T)},
        {"ST,GS,+00000.00 kg", reading("+0.00", "kg", true, G)},
        {"ST, GS, +0012.5 lb", reading("+12.5", "lb", true, G)},
        {"ST GS +00012.50kg", reading("+12.50", "kg", true, G)},
        {"OL,GS,+99999.99 kg", std::nullopt},
        {"OL,GS,      OL  kg", std::nullopt},
        {"ST,GS,+00012.50", std::nullopt},
        // A command set's answers.
        {"S S     12.50 g", reading("12.50", "g")},
        {"S D     12.52 g", reading("12.52", "g", false)},
        {"S S    -0.031 kg", reading("-0.031", "kg")},
        {"S S      0.000 kg", reading("0.000", "kg")},
        {"S I", std::nullopt},
        {"S +", std::nullopt},
        {"S -", std::nullopt},
        {"ES", std::nullopt},
        {"S S", std::nullopt},
        // A value and unit, "?" for unstable.
        {"    12.50 g", reading("12.50", "g")},
        {"    12.50 g  ?", reading("12.50", "g", false)},
        {"  + 12.50 ? g", reading("+12.50", "g", false)},
        {"     1.2345 ct", reading("1.2345", "ct")},
        {"   12,50 kg", reading("12.50", "kg")},
        // N, G or T before the value, the sign apart.
        {"N     +     12.50 g", reading("+12.50", "g", true, N)},
        {"G     +     13.10 g", reading("+13.10", "g", true, G)},
        {"T     +      0.60 g", reading("+0.60", "g", true, T)},
        {"N     -      3.25 lb", reading("-3.25", "lb", true, N)},
        {"N     +     12.51 g ?", reading("+12.51", "g", false, N)},
        {"Net 12.5 kg", std::nullopt},
        // A print-key scale: a bare signed value.
        {"+12.50 kg", reading("+12.50", "kg")},
        {"-0003.5\tOZ", reading("-3.5", "oz")},
        {"12 LBS", reading("12", "lb")},
        // The simulator's own.
        {"S +   12.345 kg", reading("+12.345", "kg")},
        {"U -    0.017 kg", reading("-0.017", "kg", false)},
        // Lines that say no weight plainly.
        {"", std::nullopt},
        {"    ", std::nullopt},
        {"12.50", std::nullopt},
        {"12.50 kgs", std::nullopt},
        {"12.50 pcs", std::nullopt},
        {"12. kg", std::nullopt},
        {"12.5.0 kg", std::nullopt},
        {"1 2 kg", std::nullopt},
        {"-- kg", std::nullopt},
        {"Total 12.50 kg", std::nullopt},
        {"12.50 kg 3", std::nullopt},
        {"Err 4", std::nullopt},
        {"S +   12.345 kg\x01", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(ParseReading(c.line)), describe(c.expected)) << '"' << c.line << '"';
}

// Each family's documented lines: the reading and the family it is read as.
TEST(Reading, EveryFamilyByItsLines)
{
    // NONE and the default Unsaid are different results: "US,--,..." has a comparator field that
    // reports no verdict and expects NONE, while "US,+00001.25  g" has no such field and expects
    // Unsaid.
    constexpr auto OK = Check::Ok, HI = Check::High, LO = Check::Low, NONE = Check::None;
    // Status bytes: the first's bits 0-2 the decimal point (0x20 is the
    // always-set bit 5, 0x80 a parity bit); the second's bit 0 net, 1 minus,
    // 2 over, 3 motion, 4 kg.
    constexpr unsigned kg = 0x30, lb = 0x20;
    // In the status rows the decimals are the first byte's low three bits minus 2. "001234" with 4
    // has two decimals, 12.34; "012345" with 7 has five, 0.12345. Below 2 the number gains zeros
    // instead: "000125" is 125 with 2, 1250 with 1 and 12500 with 0.
    struct Case {
        // A std::string and not a const char*, because frame() returns a temporary: a pointer into
        // it would dangle once the table is built.
        std::string line;
        std::optional<Reading> expected;
    } cases[] = {
        // header: with gross/net, without, with a comparator, the unit
        // glued to an 8-character value, a comma before the unit and an
        // address.
        {"ST,+00001.27  g", in(Family::Header, reading("+1.27", "g"))},
        {"US,+00001.25  g", in(Family::Header, reading("+1.25", "g", false))},
        {"OL,+9999999E+19", std::nullopt},
        {"ST,OK,+0001.234 kg", in(Family::Header, reading("+1.234", "kg", true, U, OK))},
        {"ST,HI,+0009.100 kg", in(Family::Header, reading("+9.100", "kg", true, U, HI))},
        {"ST,LO,+0000.300 kg", in(Family::Header, reading("+0.300", "kg", true, U, LO))},
        {"US,--,+0001.230 kg", in(Family::Header, reading("+1.230", "kg", false, U, NONE))},
        {"ST,GS,+0123.50kg", in(Family::Header, reading("+123.50", "kg", true, G))},
        {"ST,NT,-0003.25kg", in(Family::Header, reading("-3.25", "kg", true, N))},
        {"OL,GS,+    .  kg", std::nullopt},
        {"ST,GS,    12.5,kg", in(Family::Header, reading("12.5", "kg", true, G))},
        {"01ST,NT,    -0.75,kg", in(Family::Header, reading("-0.75", "kg", true, N))},
        {"01US,GS,     0.0,kg", in(Family::Header, reading("0.0", "kg", false, G))},
        {"ST,GS,    12,kg", in(Family::Header, reading("12", "kg", true, G))},
        {"ST,XX,+0001.234 kg", std::nullopt},
        // answer: the 16-byte answer to a read, stable.
        {"+    1.234 kg ", in(Family::Answer, reading("+1.234", "kg"))},
        {"-   12.500 lb ", in(Family::Answer, reading("-12.500", "lb"))},
        {"     0.000 kg ", in(Family::Answer, reading("0.000", "kg"))},
        {"+   186.65  g ", in(Family::Answer, reading("+186.65", "g"))},
        {"+   --.--- kg ", std::nullopt},
        // suffix: ? and G/N/T after the unit, a time, TOTAL.
        {"   0.365 kg   ?G", in(Family::Suffix, reading("0.365", "kg", false, G))},
        {"   0.365 kg    G", in(Family::Suffix, reading("0.365", "kg", true, G))},
        {"  -1.020 kg    N", in(Family::Suffix, reading("-1.020", "kg", true, N))},
        {"   0.100 kg    T", in(Family::Suffix, reading("0.100", "kg", true, T))},
        {"   0.3746 kg 12:30:05", in(Family::Suffix, reading("0.3746", "kg"))},
        {"  12.50 kg TOTAL", std::nullopt},
        {"  12.50 kg    X", std::nullopt},
        {"  12.50 kg ? ?G", std::nullopt},
        // echo: a command echoed with its mark; acknowledgements.
        {"SI ?       18.5 kg ", in(Family::Echo, reading("18.5", "kg", false))},
        {"SI         18.5 kg ", in(Family::Echo, reading("18.5", "kg"))},
        {"S       -  0.250 kg", in(Family::Echo, reading("-0.250", "kg"))},
        {"SU ?      41.2 lb", in(Family::Echo, reading("41.2", "lb", false))},
        {"SUI       41.2 lb", in(Family::Echo, reading("41.2", "lb"))},
        {"SI ^", std::nullopt},
        {"SI v     -1.0 kg", std::nullopt},
        {"S A", std::nullopt},
        {"Z D", std::nullopt},
        {"T I", std::nullopt},
        {"ES", std::nullopt},
        // lf: status, range, G/N/T, motion, reserved, value, unit.
        {" 1G       1.234kg", in(Family::Lf, reading("1.234", "kg", true, G))},
        {" 1GM      1.230kg", in(Family::Lf, reading("1.230", "kg", false, G))},
        {"Z1G       0.000kg", in(Family::Lf, reading("0.000", "kg", true, G))},
        {" 2n      -0.0125lb", in(Family::Lf, reading("-0.0125", "lb", true, N))},
        {" 1T       0.500kg", in(Family::Lf, reading("0.500", "kg", true, T))},
        {"O1G  ----------kg", std::nullopt},
        {"U1G  ----------kg", std::nullopt},
        {"E1G  ----------kg", std::nullopt},
        {" 1G  ----------kg", std::nullopt},
        // case: GR/NT in capitals when stable, small while moving.
        {"   12.34 kg GR", in(Family::Case, reading("12.34", "kg", true, G))},
        {"   12.30 kg gr", in(Family::Case, reading("12.30", "kg", false, G))},
        {"   -2.00 lb NT", in(Family::Case, reading("-2.00", "lb", true, N))},
        {"   -2.05 lb nt", in(Family::Case, reading("-2.05", "lb", false, N))},
        {"   12.30 kg Gr", std::nullopt},
        // bare, the unit glued to the value, CR alone (cut by the line
        // assembler).
        {"   186.65g ", in(Family::Bare, reading("186.65", "g"))},
        {"   -0.05g ", in(Family::Bare, reading("-0.05", "g"))},
        {"   186.65g ?", in(Family::Mark, reading("186.65", "g", false))},
        // prefix: a 6-character ID code before a 16-character value.
        {"N     +   123.56 g  ", in(Family::Prefix, reading("+123.56", "g", true, N))},
        {"G     +   130.00 g  ", in(Family::Prefix, reading("+130.00", "g", true, G))},
        {"PT    +     6.44 g  ", in(Family::Prefix, reading("+6.44", "g", true, T))},
        {"Stat  +   123.56 g  ", std::nullopt},
        {"Stat     Overload", std::nullopt},
        // status: STX, three status bytes, six digits each of weight and
        // tare, with or without the checksum; the decimal point by the
        // first byte's bits 0-2.
        {frame(0x20 | 4, kg, "001234"), in(Family::Status, reading("12.34", "kg", true, G))},
        {frame(0x20 | 4, kg, "001234", "000000", true), in(Family::Status, reading("12.34", "kg", true, G))},
        {frame(0x20 | 4, kg | 0x08, "001230"), in(Family::Status, reading("12.30", "kg", false, G))},
        {frame(0x20 | 5, kg | 0x01 | 0x02, "000250"), in(Family::Status, reading("-0.250", "kg", true, N))},
        {frame(0x20 | 3, lb, "012345"), in(Family::Status, reading("1234.5", "lb", true, G))},
        {frame(0x20 | 2, lb, "000125"), in(Family::Status, reading("125", "lb", true, G))},
        {frame(0x20 | 1, lb, "000125"), in(Family::Status, reading("1250", "lb", true, G))},
        {frame(0x20 | 0, lb, "000125"), in(Family::Status, reading("12500", "lb", true, G))},
        {frame(0x20 | 7, kg, "012345"), in(Family::Status, reading("0.12345", "kg", true, G))},
        {frame(0x20 | 6, kg, "003746"), in(Family::Status, reading("0.3746", "kg", true, G))},
        {frame(0x20 | 4, kg, "000000"), in(Family::Status, reading("0.00", "kg", true, G))},
        {frame(0x20 | 4, kg, "  1234"), in(Family::Status, reading("12.34", "kg", true, G))},
        {frame(0x80 | 0x20 | 4, 0x80 | kg, "001234"), in(Family::Status, reading("12.34", "kg", true, G))},
        {frame(0x20 | 4, kg | 0x04, "999999"), std::nullopt},
        {frame(0x20 | 4, kg, "00 234"), std::nullopt},
        {frame(0x20 | 4, kg, "0012.4"), std::nullopt},
        {frame(0x20 | 4, kg, "001234").substr(0, 15), std::nullopt},
        {frame(0x20 | 4, kg, "001234", "000000", true).substr(0, 17) + "\x7f", std::nullopt},
    };
    // With the family in the text, a line with the right numbers but read by another family's rule
    // fails too. "186.65g" must be Bare, yet the same value followed by "?" must be Mark.
    for (const Case& c : cases)
        EXPECT_EQ(describe(ParseReading(c.line), true), describe(c.expected, true)) << '"' << c.line << '"';
}

// Neither the sign nor the number of decimals matters, so "-0.000" is zero. One digit other than 0
// is enough to make it false, as in "-10", although that ends in 0.
TEST(Reading, ZeroIsEveryDigitZero)
{
    // The first element spells out std::pair so that the list's type can be deduced; the other
    // braces are then converted to it.
    for (auto [weight, zero] : {std::pair{"+0.00", true}, {"-0.000", true}, {"0", true}, {"+0.01", false},
                                {"-10", false}})
        EXPECT_EQ(reading(weight, "g").Zero(), zero) << weight;
}

namespace {
using namespace std::chrono;
// A fixed instant, 50 years of 365 days after the clock's epoch, so the expected times don't
// depend on when the test runs. A line whose time was left at the epoch would not match any small
// offset from it.
const WallClock::time_point T0 = WallClock::time_point{} + hours(24 * 365 * 50);

// One receive event: the bytes delivered together, and the marks saying from which byte on which
// arrival time holds. Positions count from the start of this event's bytes, not from the start of
// the stream.
struct Event {
    std::string bytes;
    std::vector<std::pair<size_t, int>> marks; // where, and the time in ms after T0
};

// The lines of the events fed one after the other, each with its time in ms.
std::vector<std::pair<std::string, long>> linesOf(const std::vector<Event>& events)
{
    // One assembler for all the events of a case, since a line begun in one event has to be
    // finished by a later one.
    LineAssembler a;
    std::vector<std::pair<std::string, long>> out;
    for (const Event& e : events) {
        std::vector<ArrivalMark> marks;
        for (auto [at, ms] : e.marks)
            marks.push_back({at, T0 + milliseconds(ms)});
        // The callback copies each text into the result, which outlives the assembler.
        a.Feed(e.bytes, marks, [&](const ReceivedLine& l) {
            // The time goes back to milliseconds after T0. The marks are whole milliseconds, so
            // the cast loses nothing.
            out.emplace_back(std::string(l.text), static_cast<long>(duration_cast<milliseconds>(l.time - T0).count()));
        });
    }
    return out;
}
} // namespace

// A line's time is that of the last mark at or before its first byte. In "a\r\nb\r\nc\r\n" with
// marks at 0, 3 and 4, b starts at byte 3 and gets 7 ms; c starts at byte 6, after the mark at 4,
// and gets 9 ms. In "ab\r\n" the mark at byte 1 comes after the line's start, so the line keeps 3
// ms.
TEST(LineAssembler, LineEndsAndTheTimeOfTheFirstByte)
{
    using Lines = std::vector<std::pair<std::string, long>>;
    struct Case {
        const char* what;
        std::vector<Event> events;
        Lines expected;
    } cases[] = {
        {"CR LF", {{"S S  1 g\r\nS S  2 g\r\n", {{0, 5}}}}, {{"S S  1 g", 5}, {"S S  2 g", 5}}},
        {"CR alone", {{"a\rb\r", {{0, 1}}}}, {{"a", 1}, {"b", 1}}},
        {"LF alone", {{"a\nb\n", {{0, 1}}}}, {{"a", 1}, {"b", 1}}},
        {"empty lines passed over", {{"\r\n\r\n\na\r\r\n", {{0, 1}}}}, {{"a", 1}}},
        {"no line end yet: no line", {{"S S  1 g", {{0, 1}}}}, {}},
        {"a line over three events keeps its first byte's time",
         {{"S S ", {{0, 10}}}, {" 12.5", {{0, 40}}}, {"0 g\r", {{0, 70}}}, {"\n", {{0, 90}}}},
         {{"S S  12.50 g", 10}}},
        {"CR in one event, LF in the next",
         {{"a\r", {{0, 1}}}, {"\nb\r\n", {{0, 2}}}},
         {{"a", 1}, {"b", 2}}},
        {"two reads in one event: each line the time of its read",
         {{"a\r\nb\r\nc\r\n", {{0, 1}, {3, 7}, {4, 9}}}},
         {{"a", 1}, {"b", 7}, {"c", 9}}},
        {"a line that began before the read it ends in", {{"ab\r\n", {{0, 3}, {1, 8}}}}, {{"ab", 3}}},
        {"a line too long to be a reading is passed over, the next one kept",
         {{std::string(200, 'x'), {{0, 1}}}, {std::string(100, 'x') + "\r\nS S  1 g\r\n", {{0, 2}}}},
         {{"S S  1 g", 2}}},
    };
    // linesOf() starts with a new assembler each time, so an unfinished line, as in the case
    // without a line end, can't run into the next case.
    for (const Case& c : cases)
        EXPECT_EQ(linesOf(c.events), c.expected) << c.what;
}

namespace {
// A frame of 12.34 kg whose checksum is `wanted`, found by its tare digits.
std::string frameWhoseChecksumIs(unsigned char wanted)
{
    // Tries 1000 tares with 64 third status bytes each, up to 64000 frames, and returns the first
    // that fits. Weight and the first two status bytes stay the same, so the reading is still
    // 12.34 kg.
    for (int tare = 0; tare < 1000; ++tare) {
        // "%06d" of a number below 1000 gives exactly six digits, which keeps the frame at 16
        // bytes; with the closing null, seven of the eight chars are used.
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06d", tare);
        std::string f = frame(0x24, 0x30, "001234", digits);
        // Index 3 is the third status byte, after STX and the first two. It is set in the if's
        // first part, so the checksum is taken of the changed frame.
        for (char c = 0x20; c < 0x60; ++c)
            if (f[3] = c; FrameChecksum(f) == wanted)
                return f;
    }
    // Empty means that no frame fitted; the test asserts against that before it builds its cases.
    return {};
}
// Expects a frame without its CR, as frame() returns it by default, and takes the checksum over
// just those 16 bytes.
std::string withChecksum(const std::string& f) { return f + '\r' + static_cast<char>(FrameChecksum(f)); }
} // namespace

// Frames of status bytes: STX begins one, CR ends it, and the byte after
// the CR that is its checksum is the frame's, whatever byte it is.
TEST(LineAssembler, StatusFramesAndTheirChecksums)
{
    using Lines = std::vector<std::string>;
    // a is a steady 12.34 kg; b has the motion bit, 0x30 | 0x08 = 0x38, and reads 12.30 kg. Their
    // different texts show in the result which frame came out where.
    const std::string a = frame(0x24, 0x30, "001234"), b = frame(0x24, 0x38, "001230");
    // The checksums that are hardest to tell from framing: bytes that would otherwise end a line
    // or begin a frame.
    const std::string cr = frameWhoseChecksumIs('\r'), lf = frameWhoseChecksumIs('\n'), stx = frameWhoseChecksumIs(2);
    ASSERT_FALSE(cr.empty() || lf.empty() || stx.empty());
    // The first frame comes out at its CR, before a following byte can show whether checksums are
    // sent; later ones carry theirs. In the "cut anywhere" case the third read begins with a's
    // lone checksum byte, which must start no line, and ends with b's CR, so b waits for the
    // fourth read. A damaged checksum stays attached to its frame, and the parser's table expects
    // no reading from such a frame.
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        Lines expected;
    } cases[] = {
        {"frames without checksums", {a + "\r" + b + "\r" + a + "\r"}, {a, b, a}},
        {"frames with checksums: the first at its CR, the rest with their checksum",
         {withChecksum(a) + withChecksum(b) + withChecksum(a)}, {a, withChecksum(b), withChecksum(a)}},
        {"a checksum that is a CR, an LF, an STX starts no line",
         {withChecksum(a) + withChecksum(cr) + withChecksum(lf) + withChecksum(stx) + withChecksum(b)},
         {a, withChecksum(cr), withChecksum(lf), withChecksum(stx), withChecksum(b)}},
        {"the first frame's checksum an LF or CR",
         {withChecksum(lf) + withChecksum(a)}, {lf, withChecksum(a)}},
        {"without checksums, a frame whose checksum would be STX keeps the next frame whole",
         {a + "\r" + stx + "\r" + b + "\r" + a + "\r"}, {a, stx, b, a}},
        {"the first frame's would-be checksum STX: the next frame is not taken for it",
         {stx + "\r" + a + "\r" + b + "\r"}, {stx, a, b}},
        {"cut anywhere over reads",
         {withChecksum(a).substr(0, 5), withChecksum(a).substr(5, 12), withChecksum(a).substr(17) + withChecksum(b).substr(0, 17),
          withChecksum(b).substr(17)},
         {a, withChecksum(b)}},
        {"bytes before STX are a line of their own; a damaged checksum goes with its frame",
         {withChecksum(a) + "xy" + a + "\r" + static_cast<char>(FrameChecksum(a) ^ 1) + withChecksum(b)},
         {a, "xy", a + "\r" + static_cast<char>(FrameChecksum(a) ^ 1), withChecksum(b)}},
        {"text lines between frames", {"S S  1 g\r\n" + a + "\r" + "S S  2 g\r\n"}, {"S S  1 g", a, "S S  2 g"}},
    };
    for (const Case& c : cases) {
        // New for each case: what one stream showed about checksums must not decide how the next
        // one is cut.
        LineAssembler lines;
        Lines got;
        // No marks are passed, as only the texts are compared here.
        for (const std::string& read : c.reads)
            lines.Feed(read, {}, [&](const ReceivedLine& l) { got.emplace_back(l.text); });
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// A scale of status frames sends 10-20 a second: a load's frames, moving
// and then settled, with and without checksums, make one weighing.
TEST(WeighingRule, TwentyFramesASecondAreOneWeighingPerLoad)
{
    for (bool checksums : {false, true}) {
        // Makes one frame as it is sent. The first status byte 0x24 means two decimals; b is the
        // second one, 0x30 for a steady kg weight and 0x38 for one in motion. Without a checksum
        // the CR still has to be added to end the frame.
        auto f = [&](unsigned b, const char* weight) {
            const std::string s = frame(0x24, b, weight);
            return checksums ? withChecksum(s) : s + "\r";
        };
        // The stream is an empty scale, a load moving and settling at 12.34, an empty scale again,
        // then 5.20 without moving frames before it: 164 frames in all, of which just two are to
        // become weighings.
        std::string stream;
        for (int i = 0; i < 20; ++i)
            stream += f(0x30, "000000");
        for (const char* moving : {"000412", "000980", "001201", "001233"})
            stream += f(0x38, moving);
        for (int i = 0; i < 60; ++i)
            stream += f(0x30, "001234");
        for (int i = 0; i < 20; ++i)
            stream += f(0x30, "000000");
        for (int i = 0; i < 60; ++i)
            stream += f(0x30, "000520");
        // The handler is set before the first byte goes in, so that no weighing is missed.
        WeighingFeed feed;
        std::vector<std::string> made;
        feed.OnWeighing = [&](Weighing&& w) { made.push_back(w.reading.weight); };
        // The pieces are 1, 3, 5 and so on to 23, then 2, 4 and so on to 24, then 3 again. Against
        // frames of 17 or 18 bytes the cuts wander through the frame, also between CR and
        // checksum. The position has to move on by the old size before the next size is worked
        // out.
        for (size_t at = 0, cut = 1; at < stream.size(); at += cut, cut = cut % 23 + 2)
            feed.Received(std::string_view(stream).substr(at, cut), {});
        EXPECT_EQ(made, (std::vector<std::string>{"12.34", "5.20"})) << (checksums ? "with" : "without") << " checksums";
        // Every line must have been understood. This catches stray pieces, such as a checksum byte
        // taken for a line, which the list of weighings alone would not show.
        EXPECT_EQ(feed.UnreadCount(), 0u);
    }
}

TEST(WeighingRule, WhichStableReadingsAreWeighings)
{
    struct Case {
        const char* what;
        bool everyStable;
        std::vector<const char*> lines;
        std::vector<std::string> weighings;
    } cases[] = {
        {"a stable weight repeated is one weighing",
         false, {"U +    3.100 kg", "S +   12.345 kg", "S +   12.345 kg", "S +   12.345 kg"}, {"+12.345"}},
        {"the same weight again after an unstable reading is another",
         false, {"S +   12.345 kg", "U +   11.000 kg", "S +   12.345 kg"}, {"+12.345", "+12.345"}},
        {"another value between", false, {"S S  1.00 g", "S S  2.00 g", "S S  1.00 g"}, {"1.00", "2.00", "1.00"}},
        {"zero is no weighing, and taking the load off lets the same weight weigh again",
         false, {"S S  0.00 g", "S S  5.00 g", "S S  0.00 g", "S S  5.00 g"}, {"5.00", "5.00"}},
        {"a negative net weight is a weighing", false, {"ST,NT,-00001.20 kg"}, {"-1.20"}},
        {"unstable and unread lines make none; unread lines change nothing",
         false, {"S D  5.00 g", "S I", "S S  5.00 g", "S +", "S S  5.00 g"}, {"5.00"}},
        {"every stable reading, when set", true,
         {"S S  5.00 g", "S S  5.00 g", "S S  0.00 g", "S D  5.00 g", "S S  5.00 g"}, {"5.00", "5.00", "5.00"}},
    };
    for (const Case& c : cases) {
        // A new rule per case, since a weight remembered from the case before could suppress the
        // first weighing of this one.
        WeighingRule rule;
        rule.everyStable = c.everyStable;
        std::vector<std::string> made;
        // An unread line never reaches the rule, so it can't separate two equal weights: "S S
        // 5.00 g", "S +", "S S  5.00 g" is one weighing. Weighs() is asked once per reading
        // because asking changes what it remembers.
        for (const char* line : c.lines)
            if (auto r = ParseReading(line); r && rule.Weighs(*r))
                made.push_back(r->weight);
        EXPECT_EQ(made, c.weighings) << c.what;
    }
}

// A scale that sends its weight continuously: a thousand lines of one stable
// weight, cut into receive events anywhere, make one weighing.
TEST(WeighingRule, AContinuousStreamOfOneStableWeightIsOneWeighing)
{
    // Starts with zero and one unstable reading, neither of which is a weighing, so the single
    // result has to come from the first 4.75.
    std::string stream = "ST,GS,+00000.00 kg\r\nUS,GS,+00004.71 kg\r\n";
    for (int i = 0; i < 1000; ++i)
        stream += "ST,GS,+00004.75 kg\r\n";
    // Both live outside the loop: the assembler carries a line cut between pieces, and the rule
    // carries the last weight from one piece to the next.
    LineAssembler lines;
    WeighingRule rule;
    std::vector<std::string> made;
    // After the first byte the pieces run through sizes from 3 to 39 against lines of 20 bytes, so
    // some hold only part of a line and others reach over two. substr shortens the last piece to
    // what is left.
    for (size_t at = 0, cut = 1; at < stream.size(); at += cut, cut = cut % 37 + 3)
        lines.Feed(std::string_view(stream).substr(at, cut), {}, [&](const ReceivedLine& l) {
            if (auto r = ParseReading(l.text); r && rule.Weighs(*r))
                made.push_back(r->weight);
        });
    // A line lost or garbled at a cut could show up here as a second weighing or a different
    // value.
    EXPECT_EQ(made, std::vector<std::string>{"+4.75"});
}
