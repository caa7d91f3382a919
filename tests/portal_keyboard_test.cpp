// Typing through the desktop's remote-desktop portal (GNOME, KDE on
// Wayland), against a stand-in portal (tests/typing/portal_stand_in.cpp) on
// a session bus of each test's own: the question answered yes or no, the
// keys as key symbols pressed and released in order, the kept leave that
// spares the question the next time, a session the desktop ends, and the
// choice on Wayland between the compositor's keyboard, the portal and none.
#include "desktop/keyboard_systems.h"
#include "pty_support.h"
#include "scale/weighings.h"
#include "test_support.h"
#include "ui/typing_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <sstream>

using namespace veltris;
using namespace testing_support;

namespace {

// Compared word for word with what the keyboard and the typist report, so a change to the
// program's wording must be made here too.
const std::string kRefused = "The desktop did not allow typing into other windows.";
const std::string kEnded = "The desktop ended typing into other windows.";

// Keeps the lines that start with the prefix: rfind from position 0 can match only at the start of
// a line. The empty default keeps every line, and getline drops the line ends.
std::vector<std::string> linesOf(const std::string& text, const std::string& prefix = {})
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

// The press and release of each key symbol, as the log has them.
std::vector<std::string> keyLines(const std::vector<int>& syms)
{
    std::vector<std::string> lines;
    // The press (1) comes before the release (0) of the same key, and that ends before the next
    // key starts: {'7'} gives "key 55 1", then "key 55 0".
    for (int s : syms)
        for (int state : {1, 0})
            lines.push_back("key " + std::to_string(s) + " " + std::to_string(state));
    return lines;
}

// Collects what the keyboard answers, in order of arrival. The callback holds a pointer to this
// object, so it must outlive any keyboard it was handed to; as a member of the fixture it outlives
// the tests' local keyboards.
struct Answers {
    std::vector<std::pair<std::string, std::string>> got; // refused, keep
    Keyboard::Answer Take()
    {
        return [this](const std::string& refused, const std::string& keep) { got.emplace_back(refused, keep); };
    }
    // Counts the answers since the test began, not the new ones: after a first Wait(1), the next
    // answer is awaited with Wait(2).
    bool Wait(size_t n) { return WaitUntil([&] { return got.size() >= n; }, 5000); }
};

// A session bus of the test's own, and the stand-in portal on it.
class PortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string config = dir.File("bus.conf");
        WriteAll(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:dir=" +
                             dir.Path() +
                             "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n");
        // With --nofork the daemon stays the process started here, so TearDown can end it;
        // --print-address=1 makes it write its address to standard output, where it is read below.
        bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                    QString::fromStdString("--config-file=" + config)});
        ASSERT_TRUE(bus_.waitForStarted(5000)) << "dbus-daemon: " << bus_.errorString().toStdString();
        ASSERT_TRUE(WaitUntil([&] { return bus_.canReadLine() || bus_.waitForReadyRead(50); }, 5000));
        const std::string address = bus_.readLine().trimmed().toStdString();
        ASSERT_FALSE(address.empty());
        // Must come before the portal is started and before a keyboard is made: the child process
        // inherits this address, and that is how both sides meet on the test's own bus.
        SetEnv("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    }
    void TearDown() override
    {
        // The portal goes first, while its bus is still there, and the bus after it.
        for (QProcess* p : {&portal_, &bus_})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(3000);
            }
        // An address where nothing listens, rather than none: with the variable unset, a D-Bus
        // client may look for the session bus of whoever runs the tests.
        SetEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }

    void StartPortal(const QStringList& args = {})
    {
        portal_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        portal_.start(QStringLiteral(PORTAL_STAND_IN), QStringList{QString::fromStdString("--log=" + log)} + args);
        // The "ready" line is the first in the log. Waiting for it keeps a test from asking before
        // the portal can answer, and lets tests compare the whole log with "ready\n" to show that
        // nothing was asked yet.
        ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).find("ready\n") != std::string::npos; }, 5000))
            << "the stand-in portal did not start";
    }
    std::string Log() { return ReadAll(log); }
    std::vector<std::string> Keys() { return linesOf(Log(), "key "); }

    TempDir dir;
    // Built from dir, so it must stay declared after it.
    std::string log = dir.File("portal.log");
    Answers answers;

private:
    QProcess bus_, portal_;
};

// What the user answers the desktop, and what comes of a weighing typed then.
struct Case {
    const char* name;
    const char* answer;
    std::string refused;     // what the keyboard is told
    bool typed;              // whether the keys reach the desktop
    const char* question;    // the stand-in's line for Start
};

// Found by GoogleTest when it prints a parameter; without it a failure would show the struct as
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Adds the parameter for TEST_P, while PortalTest itself stays usable with TEST_F.
class PortalAnswer : public PortalTest, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(PortalAnswer, TheDesktopsAnswerDecides)
{
    const Case& c = GetParam();
    StartPortal({QString::fromLatin1(c.answer)});
    auto keyboard = RemoteDesktopKeyboard();
    ASSERT_EQ(keyboard->Unavailable(), "");
    EXPECT_EQ(Log(), "ready\n") << "nothing is asked before typing is turned on";
    // No leave is kept yet; the empty one shows in the log as "token=-".
    keyboard->Ask({}, answers.Take());
    ASSERT_TRUE(answers.Wait(1));
    EXPECT_EQ(answers.got[0].first, c.refused);
    EXPECT_NE(Log().find("select types=1 persist=2 token=-\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find(c.question), std::string::npos) << Log();

    const std::string problem = keyboard->Type("12.34\tg\n");
    if (c.typed) {
        EXPECT_EQ(problem, "");
        EXPECT_EQ(answers.got[0].second, "leave-1") << "the leave to keep for the next time";
        // Eight characters make sixteen log lines. The tab goes out as 0xff09 and the newline as
        // 0xff0d; the others go out as their own character codes.
        EXPECT_EQ(Keys(), keyLines({'1', '2', '.', '3', '4', 0xff09, 'g', 0xff0d}));
        // A key the program never types: nothing of the text goes out.
        EXPECT_EQ(keyboard->Type("1\x1b"), "A key that cannot be typed was asked for.");
        // Still the 16 lines of the first text: even the "1" before the bad key was held back, so
        // a text has to be checked whole before its first key is sent.
        EXPECT_EQ(Keys().size(), 16u);
    } else {
        EXPECT_NE(problem, "");
        EXPECT_TRUE(Keys().empty());
    }
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PortalAnswer,
                         ::testing::Values(Case{"Allowed", "--answer=allow", "", true, "start asked\n"},
                                           Case{"Refused", "--answer=refuse", kRefused, false, "start refused\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortalTest, TheKeptLeaveSparesTheQuestionNextTime)
{
    StartPortal();
    auto first = RemoteDesktopKeyboard();
    first->Ask({}, answers.Take());
    ASSERT_TRUE(answers.Wait(1));
    const std::string kept = answers.got[0].second;
    ASSERT_EQ(kept, "leave-1");
    // Destroying the keyboard must close its session before reset returns, since the log is read
    // right after without waiting.
    first.reset();
    EXPECT_EQ(linesOf(Log(), "close").size(), 1u) << "the session ends with the program";

    auto second = RemoteDesktopKeyboard();
    second->Ask(kept, answers.Take());
    ASSERT_TRUE(answers.Wait(2));
    // Each start hands out a new leave, here "leave-2" in exchange for "leave-1", so the newest
    // one is what has to be kept.
    EXPECT_EQ(answers.got[1], std::make_pair(std::string(), std::string("leave-2")));
    // One search across two lines shows that the restored start follows directly on the selection
    // that carried the kept leave.
    EXPECT_NE(Log().find("select types=1 persist=2 token=leave-1\nstart restored leave-1\n"), std::string::npos) << Log();
    EXPECT_EQ(linesOf(Log(), "start asked").size(), 1u) << "asked the first time only";
    EXPECT_EQ(second->Type("7"), "");
    EXPECT_EQ(Keys(), keyLines({'7'}));

    // Typing turned off gives the leave back; on again, the kept one serves.
    second->Stop();
    ASSERT_TRUE(WaitUntil([&] { return linesOf(Log(), "close").size() == 2; }));
    EXPECT_NE(second->Type("8"), "");
    second->Ask("leave-2", answers.Take());
    ASSERT_TRUE(answers.Wait(3));
    EXPECT_EQ(answers.got[2].first, "");
    // Three starts in all, yet one question: the second and third each brought a leave.
    EXPECT_EQ(linesOf(Log(), "start asked").size(), 1u);
}

TEST_F(PortalTest, ASessionTheDesktopEndsStopsTyping)
{
    StartPortal({QStringLiteral("--end-after=2")});
    auto keyboard = RemoteDesktopKeyboard();
    keyboard->Ask({}, answers.Take());
    ASSERT_TRUE(answers.Wait(1));
    ASSERT_EQ(answers.got[0].first, "");
    EXPECT_EQ(keyboard->Type("5"), "");
    // No second Ask was made: the callback given to the first is called again when the session
    // ends, this time with the reason.
    ASSERT_TRUE(answers.Wait(2)) << "the desktop's end is told";
    EXPECT_EQ(answers.got[1].first, kEnded);
    EXPECT_NE(keyboard->Type("6"), "");
    EXPECT_EQ(Keys(), keyLines({'5'}));
}

TEST_F(PortalTest, OnWaylandTheCompositorsKeyboardThenThePortalThenNone)
{
    // Made before StartPortal on purpose: the bus is running, but no portal is on it.
    auto none = WaylandDesktopKeyboard(NoKeyboard("no virtual keyboard"));
    EXPECT_EQ(none->Unavailable(),
              "This Wayland desktop lets no program type into other windows (it offers neither a virtual keyboard "
              "nor a remote-desktop portal); Copy and the CSV file still carry the weighings.");

    StartPortal();
    auto portal = WaylandDesktopKeyboard(NoKeyboard("no virtual keyboard"));
    ASSERT_EQ(portal->Unavailable(), "");
    portal->Ask({}, answers.Take());
    ASSERT_TRUE(answers.Wait(1));
    EXPECT_EQ(portal->Type("1"), "");
    EXPECT_EQ(Keys(), keyLines({'1'}));

    // A compositor that offers its keyboard keeps it, portal or not; it
    // needs no leave.
    class Ready : public Keyboard {
        std::string Unavailable() const override { return {}; }
        std::string Type(std::string_view) override { return {}; }
    };
    auto own = std::make_unique<Ready>();
    // Taken before the move empties own. Comparing addresses later shows that the very same object
    // comes back, not a wrapper around it.
    Keyboard* const ready = own.get();
    auto chosen = WaylandDesktopKeyboard(std::move(own));
    EXPECT_EQ(chosen.get(), ready);
    chosen->Ask("kept", answers.Take());
    // Checked without waiting: Ready does not override Ask, so the base class has to answer within
    // the call, with no refusal and the given leave handed back. The count is 2 because the portal
    // answered once above.
    ASSERT_EQ(answers.got.size(), 2u);
    EXPECT_EQ(answers.got[1], std::make_pair(std::string(), std::string("kept")));
}

// The Weighings window's typing, through the portal: asked when the user
// turns it on, the leave kept in the settings, a later start not asked; a
// refusal turns typing off with the reason.
TEST_F(PortalTest, TypingTurnedOnAsksOnceAndKeepsTheLeave)
{
    StartPortal();
    const std::string settings = dir.File("config/veltris/settings");
    WeighingList list;
    auto typist = std::make_unique<WeighingTypist>(list, ProgramSettings::Read(settings), RemoteDesktopKeyboard(),
                                                   NoGlobalKey("none"));
    EXPECT_EQ(Log(), "ready\n");
    typist->SetOn(true);
    // The leave reaches the file only after the portal has answered, so the file itself is polled;
    // its lines end in CR LF.
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(settings).find("type.restore=leave-1\r\n") != std::string::npos; }, 5000))
        << ReadAll(settings) << typist->SettingsProblem();
    EXPECT_TRUE(typist->On());
    EXPECT_EQ(typist->Status(), "");
    for (QWidget* w : QApplication::topLevelWidgets())
        w->hide();
    list.Received("S +    2.500 kg\r\n", {}, 1);
    list.Settle();
    typist->Flush();
    EXPECT_EQ(typist->TypingProblem(), "");
    // Of the scale's line only the number and a line end are typed: "2.500\n" is 6 characters, so
    // 12 key lines. The sign, the padding and the unit stay out.
    EXPECT_EQ(Keys().size(), 2 * std::string("2.500\n").size());

    // Without this the new typist would be built while the old one still lives, as the assignment
    // destroys the old one last; the two would then share the settings file.
    typist.reset();
    typist = std::make_unique<WeighingTypist>(list, ProgramSettings::Read(settings), RemoteDesktopKeyboard(),
                                              NoGlobalKey("none"));
    // Nobody calls SetOn this time: the state comes from the settings, and the kept leave is used
    // without a click.
    EXPECT_TRUE(typist->On());
    ASSERT_TRUE(WaitUntil([&] { return Log().find("start restored leave-1\n") != std::string::npos; }, 5000)) << Log();
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(settings).find("type.restore=leave-2\r\n") != std::string::npos; }, 5000));
    EXPECT_EQ(linesOf(Log(), "start asked").size(), 1u);
}

TEST_F(PortalTest, ARefusalTurnsTypingOffWithTheReason)
{
    StartPortal({QStringLiteral("--answer=refuse")});
    const std::string settings = dir.File("config/veltris/settings");
    WeighingList list;
    WeighingTypist typist(list, ProgramSettings::Read(settings), RemoteDesktopKeyboard(), NoGlobalKey("none"));
    TTypingPanel panel(typist, nullptr);
    panel.TypeInto->click();
    // The click returns before the answer is in; the refusal arrives during the wait below, which
    // then sees typing go off.
    EXPECT_TRUE(typist.On()) << "on while the desktop asks";
    EXPECT_EQ(typist.Status(), "Waiting for the desktop to allow typing into other windows.");
    ASSERT_TRUE(WaitUntil([&] { return !typist.On(); }, 5000));
    EXPECT_EQ(typist.Status(), kRefused);
    EXPECT_FALSE(panel.TypeInto->isChecked());
    EXPECT_TRUE(panel.TypeInto->isEnabled()) << "the user may ask again";
    EXPECT_EQ(panel.Status->text().toStdString(), kRefused);
    // The refusal is saved as well, so the settings file does not go on saying that typing is on.
    EXPECT_NE(ReadAll(settings).find("type=off\r\n"), std::string::npos) << ReadAll(settings);
}
