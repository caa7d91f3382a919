// The Find scale window on the program's own channel, with the simulator
// speaking at another rate and framing than the channel's: the search finds
// them while the window goes on answering, Use makes them the channel's, and
// Stop or Escape ends the search at once with the channel as it was.
#include "link/line_listen.h"
#include "program_fixture.h"
#include "ui/find_scale_form.h"
#include "ui/glowny.h"
#include "ui/weighings_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltris;
using namespace testing_support;

namespace {
// The simulator on a pseudo-terminal of its own, ended when the object goes.
struct Simulator : ScaleSimulator {
    explicit Simulator(const std::vector<std::string>& args) : ScaleSimulator(SCALE_SIM, args) {}
};

class FindScaleWindowTest : public ProgramTest {
protected:
    TFindScaleForm* open(const Simulator& sim)
    {
        SetEnv("VELTRIS_COM1", sim.Device());
        SetEnv("VELTRIS_FIND_SCALE_PACE", "0.3");
        CreateMainWindow();
        form->show();
        form->Weighings1Click(form->Weighings1);
        form->WeighingsForm()->FindScale->click();
        return form->FindScaleForm();
    }
};
} // namespace

TEST_F(FindScaleWindowTest, FindsTheSettingsAndUsesThemOnTheChannel)
{
    Simulator sim({"--line", "2400-7E1", "--format", "header", "--interval", "150"});
    ASSERT_FALSE(sim.Device().empty());
    TFindScaleForm* w = open(sim);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->Port->currentText(), "COM1");
    ASSERT_TRUE(form->ComPort1.IsOpen());

    w->Start->click();
    EXPECT_TRUE(w->Searching());
    EXPECT_FALSE(form->ComPort1.IsOpen()) << "the search holds the port meanwhile";
    EXPECT_TRUE(w->Stop->isEnabled());
    // The window answers while the search goes on: its status follows it.
    ASSERT_TRUE(WaitUntil([&] { return w->Status->text().startsWith("Listening: COM1 at 2400"); }, 10000))
        << w->Status->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return w->Use->isEnabled(); }, 20000)) << w->Results->toPlainText().toStdString();
    const std::string result = w->Results->toPlainText().toStdString();
    EXPECT_NE(result.find("COM1 (" + sim.Device() + "): 2400 bit/s, 7 data bits, even parity, 1 stop bit \u2014 "
                          "lines like `"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("understood as weighings, sent continuously"), std::string::npos) << result;
    // Found, not yet used: the channel is open again as it was.
    EXPECT_TRUE(form->ComPort1.IsOpen());
    EXPECT_EQ(form->ComPort1.BaudRate(), TBaudRate::br9600);

    w->Use->click();
    EXPECT_TRUE(form->ComPort1.IsOpen());
    const LinkSettings s = form->ComPort1.Settings();
    EXPECT_EQ(SettingsWords(s), "2400 bit/s, 7 data bits, even parity, 1 stop bit");
    EXPECT_EQ(s.Port, TPortType::COM1);
    // The channel hears the scale's lines. (A pseudo-terminal keeps 8 data
    // bits whatever the program asks, so the parity bit comes along.)
    ASSERT_TRUE(WaitUntil([&] {
        std::string seven = form->Memo1->Text();
        for (char& c : seven)
            c = static_cast<char>(c & 0x7F);
        return seven.find("S,GS,+") != std::string::npos;
    }, 5000));
}

TEST_F(FindScaleWindowTest, StopAndEscapeEndTheSearchWithTheChannelAsItWas)
{
    Simulator sim({"--line", "110-7O1", "--interval", "200"});
    ASSERT_FALSE(sim.Device().empty());
    TFindScaleForm* w = open(sim);
    ASSERT_NE(w, nullptr);
    for (bool escape : {false, true}) {
        w->Start->click();
        ASSERT_TRUE(w->Searching());
        ASSERT_TRUE(WaitUntil([&] { return w->Status->text().startsWith("Listening:"); }, 5000))
            << w->Status->text().toStdString() << "\n" << w->Results->toPlainText().toStdString();
        const auto asked = std::chrono::steady_clock::now();
        if (escape)
            QTest::keyClick(w, Qt::Key_Escape);
        else
            w->Stop->click();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
        EXPECT_FALSE(w->Searching()) << escape;
        EXPECT_TRUE(w->isVisible()) << "Escape stops the search, not the window";
        EXPECT_TRUE(form->ComPort1.IsOpen()) << escape;
        EXPECT_EQ(form->ComPort1.Settings(), LinkSettings{}) << "9600 8N1 on COM1, as it was";
        EXPECT_FALSE(w->Use->isEnabled());
        EXPECT_TRUE(w->Start->isEnabled());
    }
    // Escape with no search closes the window.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}
