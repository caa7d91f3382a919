/*
 * Builds the wording of each error class from its code or offending text when the exception is
 * constructed, and ends a message with a full stop for the report.
 */
#include "platform/errors.h"

#include <cstdio>

namespace veltris {

std::string EInOutError::TextFor(int errorCode)
{
    switch (errorCode) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    // An unlisted number stays readable in the text: 32 gives "I/O error 32".
    default: return "I/O error " + std::to_string(errorCode);
    }
}

EInOutError::EInOutError(int errorCode) : Exception(TextFor(errorCode)), errorCode_(errorCode) {}

EConvertError::EConvertError(const std::string& text)
    : Exception("'" + text + "' is not a valid integer value")
{
}

std::string EComPort::TextFor(ComErrorCode code)
{
    switch (code) {
    case ComErrorCode::OpenPort: return "Unable to open com port";
    case ComErrorCode::WriteFile: return "WriteFile function failed";
    case ComErrorCode::ReadFile: return "ReadFile function failed";
    case ComErrorCode::PurgeComm: return "PurgeComm function failed";
    case ComErrorCode::SetState: return "SetCommState function failed";
    case ComErrorCode::SetTimeouts: return "SetCommTimeouts failed";
    case ComErrorCode::SetupComm: return "SetupComm function failed";
    case ComErrorCode::ClearCommError: return "ClearCommError function failed";
    }
    // Reached by a value outside the enumerators; with no default above, compilers can warn of an
    // enumerator lacking a text.
    return "Serial port error";
}

EComPort::EComPort(ComErrorCode code, int winCode)
    : Exception(TextFor(code) + " (win error code: " + std::to_string(winCode) + ")"),
      code_(code), winCode_(winCode)
{
}

std::string ReportText(const std::string& message)
{
    // back() needs a non-empty string. Unsigned, bytes from 0x80 up count as after '.', even where
    // char is signed. EComPort's closing ")" sorts before it and gets no stop; "?" does.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

} // namespace veltris
