// Number conversion against a plain statement of the number forms.
#include "platform/convert.h"
#include "platform/errors.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Checks StrToInt against a second, independent parser on each fuzz input, and aborts when the two
// disagree on the value or on whether the text is a number at all. The parser skips leading
// spaces, then takes either $ and hex digits or an optionally signed decimal; an empty result
// means rejection.
std::optional<int32_t> expected(const std::string& text)
{
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::nullopt;
    std::string rest = text.substr(i);
    if (rest[0] == '$') {
        std::string hex = rest.substr(1);
        if (hex.empty() || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        size_t first = hex.find_first_not_of('0');
        // Leading zeros don't count; eight significant digits fit 32 bits, so stoull cannot
        // overflow.
        if (first != std::string::npos && hex.size() - first > 8)
            return std::nullopt;
        // The bits are reinterpreted as signed: $FFFFFFFF gives -1.
        return static_cast<int32_t>(static_cast<uint32_t>(std::stoull(hex, nullptr, 16)));
    }
    std::string digits = rest;
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits = digits.substr(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    size_t first = digits.find_first_not_of('0');
    // All zeros, signed or not; substr(npos) below would throw.
    if (first == std::string::npos)
        return 0;
    // Ten digits cannot overflow stoll; the exact range is checked below.
    if (digits.size() - first > 10)
        return std::nullopt;
    long long v = std::stoll(digits.substr(first));
    if (negative)
        v = -v;
    // Tested after the sign is applied, so -2147483648 passes and 2147483648 does not.
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<int32_t> got;
    try {
        got = veltris::StrToInt(text);
    } catch (const veltris::EConvertError& e) {
        // The message must quote the whole input, leading spaces included.
        if (e.Message() != "'" + text + "' is not a valid integer value")
            std::abort();
    }
    // After a throw, got is still empty and matches a rejection.
    if (got != expected(text))
        std::abort();
    return 0;
}
