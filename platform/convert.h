#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltris {

// Converts a text to a whole number: leading blanks, then an optional sign and
// decimal digits within the signed 32-bit range, or "$" and up to 32 bits of
// hexadecimal digits taken as a signed number. Nothing may follow the digits.
// Anything else raises EConvertError quoting the whole text.
int32_t StrToInt(const std::string& text);

// The bytes of `received` that the transcript keeps, and so the journal and
// a weighing's line: all but NUL, which a text control cannot hold.
// `received` itself when it has none, else the kept bytes, held in `buffer`.
std::string_view TranscriptBytes(std::string_view received, std::string& buffer);

} // namespace veltris
