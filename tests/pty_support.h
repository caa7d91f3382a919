// A line to a stand-in scale for tests. On Linux a pseudo-terminal: the test
// holds the master side and plays the scale; the program opens the device
// side as its serial port. On Windows a pair of COM ports joined like a
// null-modem cable, which the test runner prepares and names in
// VELTRIS_TEST_COM_PAIRS ("COM11:COM21,COM12:COM22,...", each pair "program
// side:scale side"): the test opens the scale side, the program the other.
// There, closing the scale side does not hang up the program side, and no
// modem line or line setting can be read back.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace testing_support {

// Why a test that hangs up the line or works on the master side is skipped
// on Windows.
inline constexpr const char* kNeedsPtyMaster =
    "needs a real hang-up / the master side of a pseudo-terminal, not available under Wine";

class Pty {
public:
    // Takes the next free pair on Windows; raises std::runtime_error when
    // there is none.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // The device the program opens: a path on Linux, "COM11" on Windows.
    const std::string& DevicePath() const { return device_; }
#ifndef _WIN32
    int Master() const { return master_; }
#endif
    void Send(const std::string& bytes);
    // Reads what the program wrote, waiting until `bytes` have come or the
    // time has passed.
    std::string Receive(size_t bytes, int timeoutMs = 2000);
    // Whatever is there now, after a short wait.
    std::string Drain(int waitMs = 100);
#ifndef _WIN32
    // Closes the master side: the device hangs up.
    void HangUp();
#endif

private:
#ifdef _WIN32
    void* scale_ = nullptr; // the scale side's handle
    void* event_ = nullptr; // its transfers' event
    size_t pair_ = 0;
#else
    int master_ = -1;
#endif
    std::string device_;
};

// Runs the event loop until `done` holds or the time has passed.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 3000);
// Runs the event loop for a while.
void Pump(int ms);

} // namespace testing_support
