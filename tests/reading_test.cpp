// The readings in the scale's lines, the lines in the received bytes, and
// the weighings made of the readings: tables of real lines of each family.
#include "scale/reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace veltris;

namespace {
constexpr auto G = WeightMode::Gross;
constexpr auto N = WeightMode::Net;
constexpr auto T = WeightMode::Tare;
constexpr auto U = WeightMode::Unsaid;

std::string describe(const std::optional<Reading>& r)
{
    if (!r)
        return "no reading";
    return r->weight + " " + r->unit + (r->stable ? " stable" : " unstable") + (*ModeName(r->mode) ? " " : "") +
           ModeName(r->mode);
}

Reading reading(std::string weight, std::string unit, bool stable = true, WeightMode mode = U)
{
    return Reading{std::move(weight), std::move(unit), stable, mode};
}
} // namespace

TEST(Reading, EachFamilysLines)
{
    struct Case {
        const char* line;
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

TEST(Reading, ZeroIsEveryDigitZero)
{
    for (auto [weight, zero] : {std::pair{"+0.00", true}, {"-0.000", true}, {"0", true}, {"+0.01", false},
                                {"-10", false}})
        EXPECT_EQ(reading(weight, "g").Zero(), zero) << weight;
}

namespace {
using namespace std::chrono;
const WallClock::time_point T0 = WallClock::time_point{} + hours(24 * 365 * 50);

struct Event {
    std::string bytes;
    std::vector<std::pair<size_t, int>> marks; // where, and the time in ms after T0
};

// The lines of the events fed one after the other, each with its time in ms.
std::vector<std::pair<std::string, long>> linesOf(const std::vector<Event>& events)
{
    LineAssembler a;
    std::vector<std::pair<std::string, long>> out;
    for (const Event& e : events) {
        std::vector<ArrivalMark> marks;
        for (auto [at, ms] : e.marks)
            marks.push_back({at, T0 + milliseconds(ms)});
        a.Feed(e.bytes, marks, [&](const ReceivedLine& l) {
            out.emplace_back(std::string(l.text), static_cast<long>(duration_cast<milliseconds>(l.time - T0).count()));
        });
    }
    return out;
}
} // namespace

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
    for (const Case& c : cases)
        EXPECT_EQ(linesOf(c.events), c.expected) << c.what;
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
        WeighingRule rule;
        rule.everyStable = c.everyStable;
        std::vector<std::string> made;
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
    std::string stream = "ST,GS,+00000.00 kg\r\nUS,GS,+00004.71 kg\r\n";
    for (int i = 0; i < 1000; ++i)
        stream += "ST,GS,+00004.75 kg\r\n";
    LineAssembler lines;
    WeighingRule rule;
    std::vector<std::string> made;
    for (size_t at = 0, cut = 1; at < stream.size(); at += cut, cut = cut % 37 + 3)
        lines.Feed(std::string_view(stream).substr(at, cut), {}, [&](const ReceivedLine& l) {
            if (auto r = ParseReading(l.text); r && rule.Weighs(*r))
                made.push_back(r->weight);
        });
    EXPECT_EQ(made, std::vector<std::string>{"+4.75"});
}
