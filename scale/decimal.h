// Weights as the exact decimals the scale sends: "+00012.50" is 1250
// hundredths, never the nearest binary fraction. Compared, added and
// subtracted exactly; a value read from a line keeps its own number of
// decimals. Pure: no locale, no Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltris {

using Wide = __int128;

struct Decimal {
    // Decimals as large as this are read: a scale's value has a dozen
    // digits at most; anything longer is no weight.
    static constexpr int kMostDigits = 30;
    static constexpr int kMostDecimals = 18;

    Wide units = 0; // the value times 10^decimals
    int decimals = 0;

    // "+12.50", "-1.2", "12", "0.005", "12,5" (a decimal comma); spaces
    // before and after passed over. None for anything else.
    static std::optional<Decimal> Parse(std::string_view text);
    // The same value with `decimals` (>= this one's) decimals.
    Decimal At(int decimals) const;
    double Value() const;
    // "-12.50": as many decimals as it has, a minus only when negative.
    std::string Text() const;
};

// Compared and combined at the larger number of decimals.
int Compare(const Decimal& a, const Decimal& b);
Decimal operator+(const Decimal& a, const Decimal& b);
Decimal operator-(const Decimal& a, const Decimal& b);

// 10^n for n in 0..36.
Wide PowerOfTen(int n);
// `units` (a value times 10^from) rounded half away from zero to `to` (<= from) decimals.
Wide RoundTo(Wide units, int from, int to);
// `numerator / denominator` (denominator > 0) rounded half away from zero.
Wide DivideRounded(Wide numerator, Wide denominator);
// A value of `decimals` decimals as text.
std::string DecimalText(Wide units, int decimals);

} // namespace veltris
