// Errors of the program. Every failure is an exception: the file layer, number
// conversion and the serial channel raise them, and the handler binding
// (application.h) turns whatever leaves an event handler into the error report.
#pragma once

#include <exception>
#include <string>

namespace veltris {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    // The whole text, NUL bytes included (a quoted line may hold any byte).
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A file operation failed; carries the system error number (Windows numbering,
// see syserror.h) and the text that number stands for.
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode);
    int ErrorCode() const { return errorCode_; }
    static std::string TextFor(int errorCode);

private:
    int errorCode_;
};

// A text that is not a whole number.
class EConvertError : public Exception {
public:
    explicit EConvertError(const std::string& text);
};

// Codes of serial channel failures.
enum class ComErrorCode {
    OpenPort = 1,
    WriteFile = 2,
    ReadFile = 3,
    PurgeComm = 5,
    SetState = 7,
    SetTimeouts = 8,
    SetupComm = 9,
    ClearCommError = 10,
};

class EComPort : public Exception {
public:
    EComPort(ComErrorCode code, int winCode);
    ComErrorCode Code() const { return code_; }
    int WinCode() const { return winCode_; }
    static std::string TextFor(ComErrorCode code);

private:
    ComErrorCode code_;
    int winCode_;
};

// A silent abort: ends a handler without any report.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// The text the error report shows for a message: a full stop is appended when
// the last character comes after "." in character order.
std::string ReportText(const std::string& message);

} // namespace veltris
