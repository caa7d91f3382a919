// The application object: title, help file, and the error report that every
// event handler's failure ends in.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace veltris {

class TApplication {
public:
    static TApplication& Instance();

    std::string Title = "Veltris";
    std::string HelpFile;

    // The error report: drops a silent abort; otherwise shows the error's text
    // (full-stop rule applied) in a box captioned with the title, with the
    // error icon and one OK button, then activates the window that was active.
    void HandleException(const std::exception& e);
    void HandleCurrentException();
};

// Wraps an event handler so that nothing it raises leaves it: a failure ends
// the handler where it happened and goes to the error report.
template <typename F> auto Guarded(F handler)
{
    return [handler = std::move(handler)](auto&&... args) {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (...) {
            TApplication::Instance().HandleCurrentException();
        }
    };
}

} // namespace veltris
