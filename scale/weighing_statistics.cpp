/*
 * Groups weights by unit and works out each group's figures in whole units of the finest decimal
 * found, turning to floating point where the integers overflow. The builder only parses and
 * stores; Result() computes afresh from what is stored, so weights can still be added after it was
 * called. StatisticsOf finds the common decimals, makes one pass for the extremes and the
 * differences, then derives sum, mean and spread from these. StatisticsLine joins the finished
 * texts and calculates nothing.
 */
#include "scale/weighing_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace veltris {

void StatisticsBuilder::Add(std::string_view weight, const std::string& unit)
{
    const auto d = Decimal::Parse(weight);
    if (!d)
        return;
    // Units are compared as exact text. The linear search over a vector keeps the order of first
    // arrival, which a map sorted by unit would lose.
    auto it = std::find_if(units_.begin(), units_.end(), [&](const Values& v) { return v.unit == unit; });
    if (it == units_.end()) {
        units_.push_back({unit, {}});
        it = units_.end() - 1;
    }
    it->weights.push_back(*d);
}

std::vector<UnitStatistics> StatisticsBuilder::Result() const
{
    std::vector<UnitStatistics> out;
    for (const Values& v : units_)
        out.push_back(StatisticsOf(v.weights, v.unit));
    return out;
}

namespace {
bool multiply(Wide a, Wide b, Wide& out) { return !__builtin_mul_overflow(a, b, &out); }
bool add(Wide a, Wide b, Wide& out) { return !__builtin_add_overflow(a, b, &out); }

std::string percentText(long double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// A floating value of `decimals` decimals as text, rounded.
std::string floatingText(long double value, int decimals)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
    return text;
}
} // namespace

UnitStatistics StatisticsOf(const std::vector<Decimal>& weights, const std::string& unit)
{
    UnitStatistics s;
    s.unit = unit;
    s.n = weights.size();
    if (weights.empty())
        return s;
    // The weights are brought to the most decimals among them, so that they compare and subtract
    // as integers: 1.5 and 1.25 give d = 2 and units 150 and 125.
    int d = 0;
    for (const Decimal& w : weights)
        d = std::max(d, w.decimals);
    const Wide first = weights.front().At(d).units;
    Wide lowest = first, highest = first;
    // The differences from the first weight, exactly; their sum and sum of
    // squares while they fit.
    Wide s1 = 0, s2 = 0;
    bool exact = true;
    for (const Decimal& w : weights) {
        const Wide x = w.At(d).units;
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
        const Wide diff = x - first;
        Wide square = 0;
        // The chain stops at the first overflow and exact then stays false, so an unfinished s1 or
        // s2 is not used below. For 150 and 125 it ends with s1 = -25 and s2 = 625.
        exact = exact && add(s1, diff, s1) && multiply(diff, diff, square) && add(s2, square, s2);
    }
    const Wide n = static_cast<Wide>(weights.size());
    s.minimum = DecimalText(lowest, d);
    s.maximum = DecimalText(highest, d);
    s.range = DecimalText(highest - lowest, d);
    Wide firstTimesN = 0, sum = 0;
    // Restores the plain sum: 150 * 2 - 25 = 275, or 2.75. This can overflow though the
    // differences fitted, so the spread below tests exact and not sumFits.
    const bool sumFits = exact && multiply(first, n, firstTimesN) && add(firstTimesN, s1, sum);
    if (sumFits) {
        s.sum = DecimalText(sum, d);
        // The mean at one decimal more: sum * 10 / n, rounded.
        Wide tenfold = 0;
        s.mean = multiply(sum, 10, tenfold) ? DecimalText(DivideRounded(tenfold, n), d + 1) : "";
    }
    const long double scale = static_cast<long double>(PowerOfTen(d));
    long double meanValue = 0, spread = 0; // spread: the sum of squared deviations, in units^2
    Wide numerator = 0, ns2 = 0, s1s1 = 0;
    // For the same two weights the numerator is 2 * 625 - 625 = 625 and spread 312.5.
    if (exact && multiply(n, s2, ns2) && multiply(s1, s1, s1s1) && ns2 - s1s1 >= 0) {
        numerator = ns2 - s1s1; // n * sum of squared deviations
        spread = static_cast<long double>(numerator) / static_cast<long double>(n);
        meanValue = (static_cast<long double>(first) + static_cast<long double>(s1) / static_cast<long double>(n)) / scale;
    } else {
        // Welford over the differences from the first weight.
        long double mean = 0, m2 = 0;
        long double k = 0;
        for (const Decimal& w : weights) {
            const long double x = static_cast<long double>(w.At(d).units - first);
            k += 1;
            const long double delta = x - mean;
            mean += delta / k;
            m2 += delta * (x - mean);
        }
        spread = m2;
        meanValue = (static_cast<long double>(first) + mean) / scale;
    }
    if (!sumFits) {
        s.sum = floatingText(meanValue * static_cast<long double>(n), d);
        s.mean = floatingText(meanValue, d + 1);
    }
    s.meanValue = static_cast<double>(meanValue);
    if (weights.size() >= 2) {
        // Dividing by n - 1 makes it the sample deviation, and scale turns units back into weight:
        // sqrt(312.5 / 1) / 100 is about 0.177.
        const long double deviation = std::sqrt(spread / static_cast<long double>(n - 1)) / scale;
        s.deviationValue = static_cast<double>(deviation);
        s.deviation = floatingText(deviation, d + 1);
        // The mean is taken without its sign, so that negative weights give a positive RSD.
        if (meanValue != 0)
            s.rsd = percentText(deviation / std::fabs(meanValue) * 100);
    }
    return s;
}

std::string StatisticsLine(const std::vector<UnitStatistics>& statistics)
{
    std::string line;
    for (const UnitStatistics& s : statistics) {
        if (!line.empty())
            line += "  |  ";
        const std::string u = " " + s.unit;
        line += "n " + std::to_string(s.n) + " \u00b7 sum " + s.sum + u + " \u00b7 mean " + s.mean + u;
        if (!s.deviation.empty())
            line += " \u00b7 s " + s.deviation + u;
        line += " \u00b7 min " + s.minimum + u + " \u00b7 max " + s.maximum + u + " \u00b7 range " + s.range + u;
        if (!s.rsd.empty())
            line += " \u00b7 RSD " + s.rsd + " %";
    }
    return line;
}

} // namespace veltris
