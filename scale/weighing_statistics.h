// Statistics of weighings, one set per unit (weights in different units
// are never added): n, sum, mean, sample standard deviation, minimum,
// maximum, range and relative standard deviation.
//
// Worked over the exact decimals the scale sent. The sum, minimum, maximum
// and range are exact; the mean is exact before it is rounded for showing.
// The spread is taken about the first weight, subtracted exactly, so that a
// batch of large weights that differ in their last digits (100000.0001 g,
// 100000.0003 g, ...) keeps all of its spread: n*S2 - S1^2 of those
// differences is a whole number worked out exactly, and only its square
// root is taken in floating point. Where even that would not fit (weights
// of thirty digits, millions of them), Welford's running form over the same
// differences is used.
#pragma once

#include "scale/decimal.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltris {

struct UnitStatistics {
    std::string unit;
    size_t n = 0;
    // As text, at the weights' own decimals (the mean and the standard
    // deviation with one more); the standard deviation and RSD are "" for
    // fewer than two weighings, the RSD also for a mean of zero.
    std::string sum, mean, deviation, minimum, maximum, range, rsd;
    double meanValue = 0, deviationValue = 0;
};

class StatisticsBuilder {
public:
    // A weight as the scale sent it; one that is no number is passed over.
    void Add(std::string_view weight, const std::string& unit);
    // One set per unit, in the order the units first came.
    std::vector<UnitStatistics> Result() const;

private:
    struct Values {
        std::string unit;
        std::vector<Decimal> weights;
    };
    std::vector<Values> units_;
};

UnitStatistics StatisticsOf(const std::vector<Decimal>& weights, const std::string& unit);

// "n 10 · sum 1234.5 g · mean 123.45 g · s 0.12 g · min … · max … · range … · RSD 0.10 %",
// one such part per unit, parted by "  |  ".
std::string StatisticsLine(const std::vector<UnitStatistics>& statistics);

} // namespace veltris
