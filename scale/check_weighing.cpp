/*
 * Judges a weight text against the limits kept for its unit. CheckWeighing finds the unit's limits
 * and parses the weight; CheckLimits then compares whole numbers, so no rounding can shift a
 * weight across a limit. Verdict None comes from the lookup or the parse, not from the comparison.
 * Lower and Upper work out the same limits in floating point and take no part in a verdict.
 */
#include "scale/check_weighing.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace veltris {

const char* VerdictName(Verdict check)
{
    switch (check) {
    case Verdict::Under: return "under";
    case Verdict::Ok: return "OK";
    case Verdict::Over: return "over";
    case Verdict::None: break;
    }
    return "";
}

Verdict VerdictFromName(std::string_view name)
{
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "under")
        return Verdict::Under;
    if (lower == "ok")
        return Verdict::Ok;
    if (lower == "over")
        return Verdict::Over;
    return Verdict::None;
}

std::optional<CheckLimits> CheckLimits::Parse(std::string_view target, std::string_view below, std::string_view above,
                                              bool percent)
{
    // A limit of zero is accepted, and the target may be negative; only the limits' signs are
    // checked.
    const auto t = Decimal::Parse(target), b = Decimal::Parse(below), a = Decimal::Parse(above);
    if (!t || !b || !a || b->units < 0 || a->units < 0)
        return std::nullopt;
    return CheckLimits{*t, *b, *a, percent};
}

Verdict CheckLimits::Judge(const Decimal& weight) const
{
    // Everything at one number of decimals d: W, T, B, A are the values
    // times 10^d. Absolute: under when W < T - B, over when W > T + A.
    // Percent: the limits are T -/+ |T| * B / 100, so both sides are taken
    // times 100 * 10^d to stay in whole numbers.
    const int d = std::max({weight.decimals, target.decimals, below.decimals, above.decimals});
    // At only adds decimals, so d has to be the largest of the four for the values to share one
    // scale.
    const Wide w = weight.At(d).units, t = target.At(d).units, b = below.At(d).units, a = above.At(d).units;
    if (!percent) {
        if (w < t - b)
            return Verdict::Under;
        if (w > t + a)
            return Verdict::Over;
        return Verdict::Ok;
    }
    // Target 100.0 with 1.5 percent below gives d = 1, t = 1000, b = 15 and scale = 1000. The
    // lower side is 1000000 - 15000 = 985000: 98.5 gives exactly that and is OK, 98.4 gives 984000
    // and is under.
    const Wide scale = 100 * PowerOfTen(d);
    const Wide magnitude = t < 0 ? -t : t;
    if (w * scale < t * scale - magnitude * b)
        return Verdict::Under;
    if (w * scale > t * scale + magnitude * a)
        return Verdict::Over;
    return Verdict::Ok;
}

double CheckLimits::Lower() const
{
    const double t = target.Value();
    // The magnitude keeps the lower limit below a negative target: -50 with 10 percent gives -55.
    return percent ? t - std::abs(t) * below.Value() / 100 : t - below.Value();
}

double CheckLimits::Upper() const
{
    const double t = target.Value();
    return percent ? t + std::abs(t) * above.Value() / 100 : t + above.Value();
}

const CheckLimits* CheckWeighing::For(const std::string& unit) const
{
    if (!enabled)
        return nullptr;
    const auto it = limits.find(unit);
    return it == limits.end() ? nullptr : &it->second;
}

Verdict CheckWeighing::Judge(std::string_view weight, const std::string& unit) const
{
    const CheckLimits* l = For(unit);
    const auto w = Decimal::Parse(weight);
    // Disabled checking, a unit without limits and a weight that does not parse all end as None.
    return l && w ? l->Judge(*w) : Verdict::None;
}

} // namespace veltris
