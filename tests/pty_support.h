// A pseudo-terminal for tests: the test holds the master side and plays the
// scale; the program opens the device side as its serial port.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testing_support {

class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& DevicePath() const { return device_; }
    int Master() const { return master_; }
    void Send(const std::string& bytes);
    // Reads what the program wrote, waiting until `bytes` have come or the
    // time has passed.
    std::string Receive(size_t bytes, int timeoutMs = 2000);
    // Whatever is there now, after a short wait.
    std::string Drain(int waitMs = 100);
    // Closes the master side: the device hangs up.
    void HangUp();

private:
    int master_ = -1;
    std::string device_;
};

// Runs the event loop until `done` holds or the time has passed.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 3000);
// Runs the event loop for a while.
void Pump(int ms);

} // namespace testing_support
