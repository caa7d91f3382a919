/*
 * Checks the rounding of RoundedShare and the rectangles of ComputeMainLayout. A table pins shares
 * that depend on the precision of the product, then a sweep compares the function with long double
 * arithmetic. The layout tests use fixed sizes whose expected numbers build on those shares.
 */
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

using namespace veltris;

TEST(RoundedShare, SharesThatTellTheArithmeticApart)
{
    // 705 * 0.7 ties at 493.5 and goes to the even 494; a product just below the tie would give
    // 493. 1310 * 0.15 must land above 196.5, since a tie would give 196.
    struct Case { int32_t n; LayoutFactor f; int32_t expected; } cases[] = {
        {770, kFactor005, 38},   // 38.5 exactly: ties go to even
        {1030, kFactor015, 154}, // 154.5: even
        {705, kFactor07, 494},   // a tie at 493.5 only in 64-bit precision
        {1310, kFactor015, 197}, // above 196.5 in 64-bit precision
        {776, kFactor005, 39},
        {776, kFactor07, 543},
        {1032, kFactor005, 52},
        {1032, kFactor015, 155},
        {1032, kFactor07, 722},
        {1032, kFactor01, 103},
        {0, kFactor07, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundedShare(c.n, c.f), c.expected) << c.n;
}

TEST(RoundedShare, AgreesWithExtendedPrecisionHardwareOverASweep)
{
    if (std::numeric_limits<long double>::digits != 64)
        GTEST_SKIP() << "no 64-bit significand long double to compare with";
    // nearbyintl follows the current rounding mode, so ties go to even only under this one.
    std::fesetround(FE_TONEAREST);
    const struct { LayoutFactor f; long double value; } factors[] = {
        {kFactor005, 0.05L}, {kFactor015, 0.15L}, {kFactor07, 0.7L}, {kFactor01, 0.1L}};
    for (const auto& fac : factors) {
        // The significands are those of the nearest extended values.
        EXPECT_EQ(std::ldexp(static_cast<long double>(fac.f.significand), -fac.f.shift), fac.value);
        for (int32_t n = -200; n <= 20000; ++n) {
            // volatile makes the product a stored long double before it is rounded.
            volatile long double product = static_cast<long double>(n) * fac.value;
            auto expected = static_cast<int32_t>(std::nearbyintl(product));
            ASSERT_EQ(RoundedShare(n, fac.f), expected) << n;
        }
    }
}

TEST(MainLayout, WorkedExample)
{
    // The 5% share of 776 is 39: 39 - 4 = 35, 35 + 543 + 39 = 617 and 617 + 39 = 656.
    MainLayout l = ComputeMainLayout(1032, 776, -4);
    EXPECT_EQ(l.Memo1, (Bounds{155, 35, 722, 543}));
    EXPECT_EQ(l.Button1, (Bounds{207, 617, 155, 25}));
    EXPECT_EQ(l.Button2, (Bounds{414, 617, 155, 25}));
    EXPECT_EQ(l.Button3, (Bounds{621, 617, 155, 25}));
    EXPECT_EQ(l.Button4, (Bounds{310, 656, 155, 25}));
    EXPECT_EQ(l.Button5, (Bounds{517, 656, 155, 25}));
    EXPECT_EQ(l.Bevel1, (Bounds{0, 3, 1032, 2}));
}

TEST(MainLayout, TieExampleAndTopEdge)
{
    // Here the share is 38, from the tie at 38.5: 34 + 539 + 38 = 611.
    MainLayout l = ComputeMainLayout(1032, 770, -4);
    EXPECT_EQ(l.Memo1, (Bounds{155, 34, 722, 539}));
    EXPECT_EQ(l.Button1.Top, 611);
    EXPECT_EQ(l.Button3.Top, 611);
    EXPECT_EQ(l.Button4, (Bounds{310, 649, 155, 25}));
    EXPECT_EQ(l.Button5, (Bounds{517, 649, 155, 25}));
    // A work area that starts 30 pixels lower moves everything but the strip.
    MainLayout lower = ComputeMainLayout(1032, 770, 26);
    EXPECT_EQ(lower.Memo1.Top, 64);
    EXPECT_EQ(lower.Button5.Top, 679);
    EXPECT_EQ(lower.Bevel1.Top, 3);
}
