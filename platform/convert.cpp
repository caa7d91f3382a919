/*
 * Parses whole numbers strictly and drops NUL bytes from received data. StrToInt skips blanks,
 * then takes a hexadecimal or a decimal path. Both test the range after each digit, so the 64-bit
 * total cannot wrap however long the text is.
 */
#include "platform/convert.h"

#include "platform/errors.h"

namespace veltris {

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

int32_t StrToInt(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && text[i] == '$') {
        ++i;
        if (i == text.size())
            throw EConvertError(text);
        uint64_t value = 0;
        for (; i < text.size(); ++i) {
            int d = hexValue(text[i]);
            if (d < 0)
                throw EConvertError(text);
            value = value * 16 + static_cast<uint64_t>(d);
            if (value > 0xFFFFFFFFull)
                throw EConvertError(text);
        }
        // Keeps the bit pattern: $FFFFFFFF gives -1.
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Empty text, blanks alone and a lone sign end here.
    if (i == text.size())
        throw EConvertError(text);
    // The negative range reaches one further, so -2147483648 is accepted. The negation below is
    // done in 64 bits because 2147483648 does not fit in int32_t.
    const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            throw EConvertError(text);
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > limit)
            throw EConvertError(text);
    }
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

// The result owns nothing: it is valid only while the memory it points into, received's or
// buffer's, stays unchanged.
std::string_view TranscriptBytes(std::string_view received, std::string& buffer)
{
    if (received.find('\0') == std::string_view::npos)
        return received;
    buffer.clear();
    buffer.reserve(received.size());
    for (char c : received)
        if (c != '\0')
            buffer += c;
    return buffer;
}

} // namespace veltris
