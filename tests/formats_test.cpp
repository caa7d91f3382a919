// The user's own formats: the file's lines, the readings its patterns make
// of a scale's lines, the patterns refused and the problems reported with
// their lines, and matching that stays bounded on any line.
#include "scale/formats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace veltris;

namespace {
std::string describe(const std::optional<Reading>& r)
{
    if (!r)
        return "no reading";
    return r->weight + " " + r->unit + (r->stable ? " stable" : " unstable") + (*ModeName(r->mode) ? " " : "") +
           ModeName(r->mode) + (*CheckName(r->check) ? " " : "") + CheckName(r->check) + " line " +
           std::to_string(r->patternLine);
}
} // namespace

TEST(UserFormats, PatternsReadTheirLines)
{
    const UserFormats f = UserFormats::FromText(
        "# my bench scale\r\n"
        "\r\n"
        R"(WT:(?<weight>[-+]?\d+\.\d+)(?<unit>kg|lb) (?:(?<stable>S)|M)(?: (?<net>NET))?)" "\r\n"
        "   # the counting scale\n"
        R"(Q=(?<weight>\d+) (?<unit>pcs)(?<unstable>~)?(?: (?<check>OK|HI|LO))?)" "\n");
    EXPECT_TRUE(f.Problems().empty()) << f.ProblemText();
    ASSERT_EQ(f.Size(), 2u);
    // The table keeps only a pointer into this string, so it has to outlive the cases. It begins
    // like the Q= pattern but never reaches an equals sign.
    const std::string longLine(300, 'Q');
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"WT:+0012.340kg S", "+12.340 kg stable line 3"},
        {"WT:12.3kg M", "12.3 kg unstable line 3"},
        {"  WT:-1.5lb S NET  ", "-1.5 lb stable net line 3"},
        {"WT:1.2.3kg S", "no reading"},
        {"WT:12.3kg S extra", "no reading"},
        {"xWT:12.3kg S", "no reading"},
        {"Q=0042 pcs OK", "42 pcs stable OK line 5"},
        {"Q=0042 pcs~", "42 pcs unstable line 5"},
        {"ST,GS,+00012.50  g", "no reading"},
        {longLine.c_str(), "no reading"},
    };
    // A pattern has to fit the whole line, apart from blanks around it. Leading zeros go while the
    // sign and trailing zeros stay, so +0012.340 becomes +12.340. Where a pattern has a stable
    // group, a line without it is unstable; where it has only an unstable group, a line without
    // that is stable.
    for (const Case& c : cases)
        EXPECT_EQ(describe(f.Parse(c.line)), c.expected) << c.line;

    // Tried before the built-in families.
    WeighingFeed feed;
    feed.UseFormats(std::make_shared<UserFormats>(
        UserFormats::FromText(R"(ST,GS,(?<weight>[-+]\d+\.\d+) +(?<unit>g) *)" "\n")));
    std::vector<Reading> made;
    feed.OnWeighing = [&](Weighing&& w) { made.push_back(w.reading); };
    // Three lines arrive in one hand-off: the first fits the user's pattern, the second falls
    // through to a built-in family, and the third is read by neither and is kept as unread.
    feed.Received("ST,GS,+00012.50  g\r\nS S  1.25 g\r\nnothing\r\n", {});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].family, Family::Pattern);
    EXPECT_EQ(made[0].patternLine, 1);
    EXPECT_EQ(made[1].family, Family::Command);
    EXPECT_EQ(feed.UnreadCount(), 1u);
    EXPECT_EQ(feed.UnreadLines().back(), "nothing");

    // A pattern given while the scale repeats a line it did not read reads
    // the next repeat.
    feed.Received("WT 5 g\r\nWT 5 g\r\n", {});
    EXPECT_EQ(made.size(), 2u);
    // The line is the same as the two before it, so the feed must not pass over a repeat on the
    // strength of an earlier failure once its formats have changed.
    feed.UseFormats(std::make_shared<UserFormats>(UserFormats::FromText(R"(WT (?<weight>\d+) (?<unit>g))")));
    feed.Received("WT 5 g\r\n", {});
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[2].weight, "5");
}

// A broken pattern is reported with its line and passed over; the others
// are used.
TEST(UserFormats, BadPatternsAreReportedByTheirLine)
{
    struct Case {
        const char* pattern;
        const char* problemHas;
    } cases[] = {
        {R"((?<weight>\d+(?<unit>kg))", "without its )"},
        {R"((?<weight>\d+) (?<unit>kg)[[:foo:]])", "(at character"},
        {R"((?<weight>\d+) kg)", "no group named unit"},
        {R"((?<wt>\d+) (?<unit>kg))", "no group named weight"},
        {R"((?<weight>(\d+)+) (?<unit>kg))", "repeated group"},
        {R"((?<weight>(?:\d|\.)*) (?<unit>kg))", "repeated group"},
        {R"((?<weight>\d+) (?<unit>kg) \1)", "back-references"},
        {R"((?<weight>\d+) (?<unit>kg)(?R)?)", "recursion"},
        {R"((*LIMIT_MATCH=99999999)(?<weight>\d+) (?<unit>kg))", "verbs"},
        {R"((?<weight>\d+) (?<unit>kg)))", "without its ("},
        {R"((?<weight>[\d.+) (?<unit>kg))", "without its ]"},
    };
    for (const Case& c : cases) {
        const UserFormats f = UserFormats::FromText(std::string("# first\n") + c.pattern +
                                                    "\n(?<weight>\\d+) (?<unit>kg)\n");
        ASSERT_EQ(f.Problems().size(), 1u) << c.pattern;
        EXPECT_EQ(f.Problems()[0].line, 2) << c.pattern;
        EXPECT_NE(f.Problems()[0].message.find(c.problemHas), std::string::npos) << f.Problems()[0].message;
        EXPECT_EQ(f.ProblemText().rfind("formats, line 2: ", 0), 0u) << f.ProblemText();
        EXPECT_EQ(f.Size(), 1u) << "the good pattern is kept";
        EXPECT_EQ(describe(f.Parse("12 kg")), "12 kg stable line 3");
    }
    // Patterns that look like the refused ones but are not.
    for (const char* fine : {R"((?:(?<weight>\d+)) (?<unit>kg)(?:x)*)", R"((?i)(?<weight>[-+]?\d{1,6}) (?<unit>kg|lb))",
                             R"((?<weight>[\d.]+)\s+(?<unit>[a-z]+)(?<unstable>\?)?)", R"((?<weight>\d+)(?# the weight) (?<unit>kg){1})",
                             R"((?-i)(?<weight>\d+) (?<unit>\w{2}))"})
        EXPECT_TRUE(UserFormats::FromText(fine).Problems().empty()) << fine << ": " << UserFormats::FromText(fine).ProblemText();
}

// A pattern that would backtrack for long on a long line is cut off: no
// match, at once.
TEST(UserFormats, MatchingIsBounded)
{
    // Eight adjacent \w* can share out a run of letters in an enormous number of ways, and each
    // has to be tried before the missing digit makes the match fail.
    const UserFormats f = UserFormats::FromText(R"(\w*\w*\w*\w*\w*\w*\w*\w*(?<weight>\d)(?<unit>kg))");
    ASSERT_TRUE(f.Problems().empty()) << f.ProblemText();
    const std::string line(LineAssembler::kLongest - 1, 'a');
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.Parse(line + "!"));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "unbounded, it takes years";
    // The limit must not cost ordinary lines their reading: the same pattern still matches a short
    // one.
    EXPECT_EQ(describe(f.Parse("aa1kg")), "1 kg stable line 1");
}

TEST(UserFormats, TheFileBesideThePortMap)
{
#ifndef _WIN32
    // The value is copied because setenv may invalidate the pointer. The pointer itself is kept to
    // tell an unset variable from an empty one, so that each is put back as it was.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(UserFormats::DefaultPath(), "/tmp/cfg/veltris/formats");
    if (old)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
#else
    EXPECT_NE(UserFormats::DefaultPath().find("\\Veltris\\formats"), std::string::npos) << "in %APPDATA%";
#endif
    const UserFormats none = UserFormats::Load("/nonexistent/veltris/formats");
    EXPECT_TRUE(none.Empty());
    EXPECT_TRUE(none.Problems().empty()) << "no file: no patterns and nothing to say";
}
