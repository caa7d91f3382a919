#pragma once

#include <cstdint>
#include <string>

namespace veltris {

// Converts a text to a whole number: leading blanks, then an optional sign and
// decimal digits within the signed 32-bit range, or "$" and up to 32 bits of
// hexadecimal digits taken as a signed number. Nothing may follow the digits.
// Anything else raises EConvertError quoting the whole text.
int32_t StrToInt(const std::string& text);

} // namespace veltris
