// The keys a weighing is typed as: the layouts' fields, the decimal
// separator, and what may never reach a keystroke.
#include "scale/typed_weighing.h"

#include <gtest/gtest.h>

#include <string>

using namespace veltris;

namespace {

Weighing weighingOf(const std::string& line)
{
    Weighing w;
    w.line = line;
    if (auto r = ParseReading(line))
        w.reading = *r;
    return w;
}

const TypedClock kClock{"2026-03-04", "09:15:02"};

} // namespace

TEST(TypedWeighing, LayoutsFillTheirFields)
{
    struct Case {
        std::string line, templ;
        char decimal;
        std::string keys;
    } cases[] = {
        {"S +   12.345 kg", "{weight}{enter}", '.', "12.345\n"},
        {"S +   12.345 kg", "{weight}{enter}", ',', "12,345\n"},
        {"S +   12.345 kg", "{weight}{tab}{unit}{enter}", '.', "12.345\tkg\n"},
        {"ST,NT,-0001.20  g", "{weight}{tab}{unit}{tab}{mode}{enter}", ',', "-1,20\tg\tnet\n"},
        {"S S      0.50 lb", "{date}{tab}{time}{tab}{weight}{enter}", '.', "2026-03-04\t09:15:02\t0.50\n"},
        {"+17 g", "{weight} {unit};", '.', "17 g;"},
        {"N     +     12.50 g", "{mode}: {weight}{tab}", '.', "net: 12.50\t"},
        // Every digit the scale sent is kept, trailing zeros too; the zero
        // padding was never the weight's.
        {"ST,GS,+00100.00 kg", "{weight}", ',', "100,00"},
    };
    for (const Case& c : cases) {
        const auto keys = TypedKeys(weighingOf(c.line), kClock, {c.templ, c.decimal});
        ASSERT_TRUE(keys) << c.line << " " << c.templ;
        EXPECT_EQ(*keys, c.keys) << c.line << " " << c.templ;
    }
    for (const std::string& layout : TypingLayouts())
        EXPECT_EQ(TemplateProblem(layout), "") << layout;
    EXPECT_EQ(TypingLayouts().front(), "{weight}{enter}") << "the default: one weight a row";
}

TEST(TypedWeighing, WrongTemplatesSayWhy)
{
    struct Case {
        std::string templ, problem;
    } cases[] = {
        {"", "The layout is empty."},
        {"{weight", "A field has no closing brace: {weight."},
        {"{weigth}{enter}", "{weigth} is not a field; the fields are {weight}, {unit}, {mode}, {id}, {time}, {date}, "
                            "{tab} and {enter}."},
        {"{weight}x", "'x' cannot be typed; between fields only spaces and ; , . : / - may stand."},
        {"{weight}\n", "'\n' cannot be typed; between fields only spaces and ; , . : / - may stand."},
        {"{weight}{tab}{unit}{enter}", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TemplateProblem(c.templ), c.problem) << c.templ;
        if (!c.problem.empty()) {
            EXPECT_FALSE(TypedKeys(weighingOf("S +   12.345 kg"), kClock, {c.templ, '.'})) << c.templ;
        }
    }
}

// A device line that holds anything but a reading makes no weighing, and a
// weighing whose fields are not what the reading rules make is typed not at
// all: nothing the device sent reaches a keystroke as it came.
TEST(TypedWeighing, NothingTheDeviceSentIsTypedAsItCame)
{
    const char* lines[] = {
        "S +   12.345 kg\x1b[2J",
        "S +   12.345 kg; rm -rf ~",
        "echo 12.345 kg",
        "S +   12.345 kg\r\nxterm -e sh",
        "S +   12\x08.345 kg",
    };
    for (const char* line : lines)
        EXPECT_FALSE(ParseReading(line)) << line;

    struct Case {
        std::string weight, unit;
        TypedClock clock;
    } forged[] = {
        {"12.3\x1b", "kg", kClock}, {"12.3;ls", "kg", kClock}, {"", "kg", kClock},     {"12.", "kg", kClock},
        {"1.2.3", "kg", kClock},    {"12.3", "kg\n", kClock},  {"12.3", "sh", kClock}, {"12.3", "KG", kClock},
        {"12.3", "kg", {"2026-03-04", "09:15:0\t"}}, {"12.3", "kg", {"2026-03-04; ls", "09:15:02"}},
    };
    for (const Case& c : forged) {
        Weighing w;
        w.reading.weight = c.weight;
        w.reading.unit = c.unit;
        w.reading.stable = true;
        EXPECT_FALSE(TypedKeys(w, c.clock, {"{date}{time}{weight}{unit}{enter}", '.'})) << c.weight << c.unit;
    }
    EXPECT_FALSE(TypedKeys(weighingOf("S +   12.345 kg"), kClock, {"{weight}", ';'})) << "no other separator";

    EXPECT_TRUE(TypableKeys("12,345\tkg\n"));
    EXPECT_TRUE(TypableKeys("S-009"));
    for (const char* keys : {"", "12\x1b", "12\r", "ls -l|sh", "\xe9", "12\x7f"})
        EXPECT_FALSE(TypableKeys(keys)) << keys;
}

// The sample ID as the user gave it, none for a weighing without one; an ID
// with a key no layout may type leaves the weighing untyped.
TEST(TypedWeighing, TheSampleId)
{
    struct Case {
        std::string id;
        std::optional<std::string> keys;
    } cases[] = {
        {"s-009", "s-009\t12.345\n"},
        {"S-010", "S-010\t12.345\n"},
        {"", "\t12.345\n"},
        {"a7/2", "a7/2\t12.345\n"},
        {"x|sh", std::nullopt},
        {"12\r", std::nullopt},
    };
    for (const Case& c : cases) {
        Weighing w = weighingOf("S +   12.345 kg");
        w.id = c.id;
        EXPECT_EQ(TypedKeys(w, kClock, {"{id}{tab}{weight}{enter}", '.'}), c.keys) << c.id;
    }
}
