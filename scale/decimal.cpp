/*
 * Keeps a weight as a whole number of units and a count of decimals, so that sums and comparisons
 * are done on integers. Text is parsed into that pair; two values are combined by first bringing
 * both to the larger count of decimals through At. Digits are dropped only by the rounding
 * functions, and floating point appears only in Value.
 */
#include "scale/decimal.h"

#include <algorithm>

namespace veltris {

Wide PowerOfTen(int n)
{
    Wide p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

std::optional<Decimal> Decimal::Parse(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    Decimal d;
    int digits = 0;
    bool point = false;
    for (char c : text) {
        if ((c == '.' || c == ',') && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        // Leading zeros do not use up the digit limit: "+00012.50" counts four digits.
        if (d.units != 0 || c != '0')
            ++digits;
        if (point)
            ++d.decimals;
        // Checked before the digit is added, so units stays below 10^30, well inside 128 bits.
        if (digits > kMostDigits || d.decimals > kMostDecimals)
            return std::nullopt;
        d.units = d.units * 10 + (c - '0');
    }
    // Refuses empty text, a lone sign and a lone point, while "5." and ".5" pass.
    const size_t digitCount = text.size() - (point ? 1 : 0);
    if (digitCount == 0)
        return std::nullopt;
    if (negative)
        d.units = -d.units;
    return d;
}

Decimal Decimal::At(int wanted) const
{
    if (wanted <= decimals)
        return *this;
    return Decimal{units * PowerOfTen(wanted - decimals), wanted};
}

double Decimal::Value() const
{
    return static_cast<double>(static_cast<long double>(units) / static_cast<long double>(PowerOfTen(decimals)));
}

std::string DecimalText(Wide units, int decimals)
{
    const bool negative = units < 0;
    // The lowest Wide has no positive counterpart, so one is added before negating and given back
    // in unsigned arithmetic.
    unsigned __int128 u = negative ? static_cast<unsigned __int128>(-(units + 1)) + 1
                                   : static_cast<unsigned __int128>(units);
    std::string digits;
    do {
        digits += static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0);
    // Pads until a digit stands before the point: 5 with three decimals becomes "5000", reversed
    // "0005", then "0.005".
    while (static_cast<int>(digits.size()) <= decimals)
        digits += '0';
    std::reverse(digits.begin(), digits.end());
    if (decimals > 0)
        digits.insert(digits.end() - decimals, '.');
    return negative ? "-" + digits : digits;
}

std::string Decimal::Text() const { return DecimalText(units, decimals); }

int Compare(const Decimal& a, const Decimal& b)
{
    const int d = std::max(a.decimals, b.decimals);
    const Wide x = a.At(d).units, y = b.At(d).units;
    return x < y ? -1 : x > y ? 1 : 0;
}

Decimal operator+(const Decimal& a, const Decimal& b)
{
    const int d = std::max(a.decimals, b.decimals);
    return Decimal{a.At(d).units + b.At(d).units, d};
}

Decimal operator-(const Decimal& a, const Decimal& b)
{
    const int d = std::max(a.decimals, b.decimals);
    return Decimal{a.At(d).units - b.At(d).units, d};
}

// Half the denominator is added to the magnitude and the sign put back last, so both signs round
// alike: -25 / 10 gives (25 + 5) / 10 = 3, then -3.
Wide DivideRounded(Wide numerator, Wide denominator)
{
    const bool negative = numerator < 0;
    const Wide n = negative ? -numerator : numerator;
    const Wide q = (n + denominator / 2) / denominator;
    return negative ? -q : q;
}

// Going to more decimals multiplies and stays exact; going to fewer rounds: 1255 from two decimals
// to one is 126.
Wide RoundTo(Wide units, int from, int to)
{
    return from <= to ? units * PowerOfTen(to - from) : DivideRounded(units, PowerOfTen(from - to));
}

} // namespace veltris
