// The rules of the weighing record, against hand-worked values: the sample
// ID after each weighing, the check-weighing judgement at and around its
// limits, the statistics of a batch (with many digits and large offsets),
// and the chart's reduction of a day of readings to pixel columns.
#include "scale/check_weighing.h"
#include "scale/decimal.h"
#include "scale/reading_series.h"
#include "scale/sample_id.h"
#include "scale/weighing_statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veltris;

TEST(SampleId, CountsOnTheLastNumberKeepingItsWidth)
{
    const struct {
        const char* id;
        const char* next;
    } cases[] = {
        {"S-009", "S-010"}, {"A7", "A8"},       {"S-999", "S-1000"}, {"9", "10"},         {"0099", "0100"},
        {"P12-b", "P13-b"}, {"2027-01-x", "2027-02-x"}, {"B-0", "B-1"}, {"Box-A", "Box-B"},
        {"AZ", "BA"},       {"Z", "AA"},        {"z", "aa"},         {"lot.Zz", "lot.AAa"}, {"---", "---"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextSampleId(c.id), c.next) << c.id;
}

TEST(CheckWeighing, ExactlyOnALimitIsOk)
{
    // 100.00 g, 0.50 g under and 1.0 g over; and 2 % under, 1.5 % over.
    const CheckLimits absolute = *CheckLimits::Parse("100.00", "0.50", "1.0", false);
    const CheckLimits percent = *CheckLimits::Parse("100", "2", "1.5", true);
    const struct {
        const CheckLimits& limits;
        const char* weight;
        Verdict check;
    } cases[] = {
        {absolute, "99.49", Verdict::Under},   {absolute, "99.5", Verdict::Ok},     {absolute, "+099.500", Verdict::Ok},
        {absolute, "100", Verdict::Ok},        {absolute, "101.000", Verdict::Ok},  {absolute, "101.001", Verdict::Over},
        {absolute, "99.4999999", Verdict::Under},
        {percent, "97.999", Verdict::Under},   {percent, "98", Verdict::Ok},        {percent, "101.5", Verdict::Ok},
        {percent, "101.50001", Verdict::Over}, {percent, "-101.5", Verdict::Under},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.limits.Judge(*Decimal::Parse(c.weight)), c.check) << c.weight;

    // A negative target (a net weight taken out): the limits lie about it as they do about a positive one.
    const CheckLimits negative = *CheckLimits::Parse("-50", "10", "10", true);
    EXPECT_EQ(negative.Judge(*Decimal::Parse("-55")), Verdict::Ok);
    EXPECT_EQ(negative.Judge(*Decimal::Parse("-55.01")), Verdict::Under);
    EXPECT_EQ(negative.Judge(*Decimal::Parse("-44.99")), Verdict::Over);
    EXPECT_DOUBLE_EQ(negative.Lower(), -55);
    EXPECT_DOUBLE_EQ(negative.Upper(), -45);

    EXPECT_FALSE(CheckLimits::Parse("100", "-1", "1", false)) << "a negative limit";
    EXPECT_FALSE(CheckLimits::Parse("1OO", "1", "1", false));
}

TEST(CheckWeighing, LimitsBelongToTheirUnit)
{
    CheckWeighing check;
    check.limits["g"] = *CheckLimits::Parse("500", "5", "5", false);
    EXPECT_EQ(check.Judge("+504.9", "g"), Verdict::Ok);
    EXPECT_EQ(check.Judge("0.5049", "kg"), Verdict::None) << "another unit is not judged";
    EXPECT_EQ(check.Judge("+506", "g"), Verdict::Over);
    check.enabled = false;
    EXPECT_EQ(check.Judge("+506", "g"), Verdict::None);
    EXPECT_STREQ(VerdictName(Verdict::Under), "under");
    EXPECT_EQ(VerdictFromName("ok"), Verdict::Ok);
}

TEST(WeighingStatistics, HandWorkedBatches)
{
    const struct {
        std::vector<const char*> weights;
        UnitStatistics expected; // unit, n, sum, mean, s, min, max, range, RSD
    } cases[] = {
        // 2, 4, 4, 4, 5, 5, 7, 9: mean 5, squares about it 32, s = sqrt(32/7) = 2.13809
        {{"2", "4", "4", "4", "5", "5", "7", "9"}, {"g", 8, "40", "5.0", "2.1", "2", "9", "7", "42.76"}},
        // Large offset, differences in the last digit: mean 100000000.00025,
        // squares about it 5e-8, s = sqrt(5e-8 / 3) = 0.000129099
        {{"100000000.0001", "100000000.0002", "100000000.0003", "100000000.0004"},
         {"g", 4, "400000000.0010", "100000000.00025", "0.00013", "100000000.0001", "100000000.0004", "0.0003",
          "0.00"}},
        // Eighteen digits, mixed decimals, a sign.
        {{"+123456789012.345678", "123456789012.345679", "+00123456789012.34568"},
         {"g", 3, "370370367037.037037", "123456789012.3456790", "0.0000010", "123456789012.345678",
          "123456789012.345680", "0.000002", "0.00"}},
        // Negative weights; one weighing has no spread.
        {{"-1.5", "-2.5"}, {"kg", 2, "-4.0", "-2.00", "0.71", "-2.5", "-1.5", "1.0", "35.36"}},
        {{"12.34"}, {"kg", 1, "12.34", "12.340", "", "12.34", "12.34", "0.00", ""}},
        {{"0", "0"}, {"kg", 2, "0", "0.0", "0.0", "0", "0", "0", ""}},
    };
    for (const auto& c : cases) {
        StatisticsBuilder b;
        for (const char* w : c.weights)
            b.Add(w, c.expected.unit);
        const auto all = b.Result();
        ASSERT_EQ(all.size(), 1u);
        const UnitStatistics& s = all[0];
        const UnitStatistics& e = c.expected;
        SCOPED_TRACE(c.weights.front());
        EXPECT_EQ(s.n, e.n);
        EXPECT_EQ(s.sum, e.sum);
        EXPECT_EQ(s.mean, e.mean);
        EXPECT_EQ(s.deviation, e.deviation);
        EXPECT_EQ(s.minimum, e.minimum);
        EXPECT_EQ(s.maximum, e.maximum);
        EXPECT_EQ(s.range, e.range);
        EXPECT_EQ(s.rsd, e.rsd);
    }
}

TEST(WeighingStatistics, KeepsTheSpreadOfHugeValuesAndNeverAddsUnits)
{
    // Thirty digits, differing in the last place only: s = 1e-6 exactly.
    StatisticsBuilder b;
    for (const char* w : {"123456789012345678901234.000001", "123456789012345678901234.000002",
                          "123456789012345678901234.000003"})
        b.Add(w, "g");
    b.Add("1.5", "kg");
    b.Add("no number", "kg");
    const auto all = b.Result();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].n, 3u);
    EXPECT_NEAR(all[0].deviationValue, 1e-6, 1e-12);
    EXPECT_EQ(all[0].minimum, "123456789012345678901234.000001");
    EXPECT_EQ(all[0].range, "0.000002");
    EXPECT_EQ(all[1].unit, "kg");
    EXPECT_EQ(all[1].n, 1u);
    // Differences too large to square exactly: Welford's form over them.
    const UnitStatistics huge = StatisticsOf({*Decimal::Parse("100000000000000000000000000000"), *Decimal::Parse("0"),
                                              *Decimal::Parse("-100000000000000000000000000000")},
                                             "t");
    EXPECT_NEAR(huge.deviationValue / 1e29, 1.0, 1e-12);
    EXPECT_EQ(huge.range, "200000000000000000000000000000");
    EXPECT_EQ(StatisticsLine({all[1]}), "n 1 \u00b7 sum 1.5 kg \u00b7 mean 1.50 kg \u00b7 min 1.5 kg \u00b7 max 1.5 kg "
                                        "\u00b7 range 0.0 kg");
}

TEST(ReadingSeries, AColumnKeepsItsSpikeAndADayStaysBounded)
{
    ReadingSeries s;
    // Twenty readings a second for a day: 100 g, with one reading of 900 g
    // at noon and one of -50 g at 18:00.
    const int64_t start = 1'700'000'000'000;
    const int64_t day = 24 * 3600 * 1000;
    for (int64_t t = 0; t < day; t += 50) {
        double v = 100;
        if (t == day / 2)
            v = 900;
        if (t == day * 3 / 4)
            v = -50;
        s.Add(start + t, v);
    }
    EXPECT_EQ(s.Count(), static_cast<size_t>(day / 50));
    EXPECT_LT(s.MemoryBytes(), 3u << 20) << "bounded, whatever the length of the session";

    // The whole day in 800 columns: the spikes are in their columns.
    const auto columns = s.Decimate(start, start + day, 800);
    ASSERT_EQ(columns.size(), 800u);
    int spikes = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        ASSERT_TRUE(columns[c].any) << c;
        if (columns[c].max == 900) {
            EXPECT_EQ(c, 400u);
            ++spikes;
        }
        if (columns[c].min == -50) {
            EXPECT_EQ(c, 600u);
            ++spikes;
        }
    }
    EXPECT_EQ(spikes, 2);

    // The last minute comes from the readings themselves: 1200 of them in
    // 600 columns, two each.
    const auto recent = s.Decimate(start + day - 60000, start + day, 600);
    for (const auto& c : recent)
        EXPECT_TRUE(c.any && c.min == 100 && c.max == 100);
    double min = 0, max = 0;
    ASSERT_TRUE(s.Bounds(start, start + day, min, max));
    EXPECT_EQ(min, -50);
    EXPECT_EQ(max, 900);
}

TEST(ReadingSeries, FewReadingsLeaveColumnsEmptyAndTimeNeverRunsBack)
{
    ReadingSeries s;
    s.Add(1000, 1);
    s.Add(3000, 3);
    s.Add(2000, 2); // the clock was set back: taken at 3000
    const auto c = s.Decimate(1000, 5000, 4);
    EXPECT_TRUE(c[0].any);
    EXPECT_FALSE(c[1].any);
    EXPECT_TRUE(c[2].any);
    EXPECT_EQ(c[2].min, 2);
    EXPECT_EQ(c[2].max, 3);
    EXPECT_EQ(c[2].last, 2);
    EXPECT_FALSE(c[3].any);
    EXPECT_EQ(s.LastMs(), 3000);
}
