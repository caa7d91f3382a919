// One fixture for the tests that build the program: a main window, or the
// whole program with its three windows. A scratch folder is the current
// folder, COM1 is a pseudo-terminal that the test plays the scale on, every
// box and dialog is answered and recorded by the stand-in user, who leaves
// when the test ends, whatever it did.
#pragma once

#include "platform/dialogs.h"
#include "link/link_settings.h"
#include "pty_support.h"
#include "stand_in_user.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltris {
class TForm2;
class TSerialFrm;
} // namespace veltris

namespace testing_support {

// COM1, 9600 bit/s, 1 stop bit, 8 data bits, no parity.
inline const std::string kSettings = "1\r\n7\r\n1\r\n4\r\n1\r\n";

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void WriteSettings(const std::string& settings = kSettings);
    // A main window with its creation handler run (settings read, channel
    // opened); no settings file when `settings` is empty.
    void CreateMainWindow(const std::string& settings = kSettings);
    // The whole program: splash, main window and about window.
    void StartWholeProgram(bool withSettings = true);
    // The texts of the boxes shown so far.
    std::vector<std::string> Texts() const;

    WorkFolder dir; // the current folder while the test runs
    Pty pty;
    StandInUser user;
    std::unique_ptr<veltris::TForm2> form;
    std::vector<veltris::MessageRequest> boxes;
    // "box:TEXT" and "dialog", in the order they were shown.
    std::vector<std::string> events;
    // Called as each box is answered (the box is open meanwhile).
    std::function<void()> onBox;
};

// Selects the given settings in the dialog's lists, as a user would.
void ChooseInDialog(veltris::TSerialFrm& dialog, const veltris::LinkSettings& settings);

} // namespace testing_support
