#include "platform/dialogs.h"
#include "ui/glowny.h"
#include "ui/help_viewer.h"
#include "ui/info.h"
#include "app/prezentacja.h"
#include "program_fixture.h"
#include "pty_support.h"
#include "app/startup.h"
#include "test_support.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace veltris;
using namespace testing_support;

namespace {

// One request exactly as the engine received it. The defaulted comparison covers every member, so
// an expected call must name the right owner window and file as well as the command. The owner is
// only compared by address.
struct HelpCall {
    QWidget* owner;
    std::string file;
    uint32_t command;
    uintptr_t data;
    std::string text;
    bool operator==(const HelpCall&) const = default;
};

// Keeps the calls in order and shows nothing. Setting answer to false makes each later call report
// failure, as an engine that cannot open its file would.
struct Recording : HelpEngine {
    std::vector<HelpCall> calls;
    bool answer = true;
    bool Call(QWidget* owner, const std::string& file, uint32_t command, uintptr_t data,
              const std::string& text) override
    {
        calls.push_back({owner, file, command, data, text});
        return answer;
    }
};

// GoogleTest finds this by argument lookup when a comparison fails, so it has to stay in the
// namespace of HelpCall; otherwise the failure message would not show the fields.
void PrintTo(const HelpCall& c, std::ostream* os)
{
    *os << "{" << c.owner << ", " << c.file << ", " << c.command << ", " << c.data << ", " << c.text << "}";
}

// The whole program started, its help engine replaced by a recording one.
class HelpTest : public ProgramTest {
protected:
    // The engine is replaced after the start, so the list holds only calls made from then on, and
    // a test can expect an exact count.
    void SetUp() override
    {
        ProgramTest::SetUp();
        StartWholeProgram();
        TApplication::Instance().SetHelpEngine(engine);
        Pump(100);
    }
    // Activation may take effect later than the request, so this waits until Qt reports the window
    // as active before a key is sent. The ASSERT leaves only this helper: after a timeout the test
    // is marked failed but its body goes on.
    void activate(QWidget* w)
    {
        w->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == w; }));
    }
    // Calls the splash timer's handler directly instead of waiting for the timer, then makes sure
    // the main window is the active one.
    void handOver()
    {
        Form1->Timer1Timer(Form1);
        activate(Form2);
    }
    std::string appHelp() const { return TApplication::Instance().HelpFile; }

    // The fixture holds its own share of the engine, so the recorded calls can still be read after
    // FinishProgram().
    std::shared_ptr<Recording> engine = std::make_shared<Recording>();
};

} // namespace

// There is no handOver() here, so the splash is still the active window. Its request names the
// file with its extension, unlike the main window's "veltris".
TEST_F(HelpTest, F1InTheSplashAsksForContext10InItsFile)
{
    activate(Form1);
    QTest::keyClick(Form1->windowHandle(), Qt::Key_F1);
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_EQ(engine->calls[0], (HelpCall{Form1, "veltris.hlp", HELP_CONTEXT, 10, ""}));
}

// Focus is put in the text area first, so F1 has to work from there as well. The whole list is
// compared: the contents come first, then the jump to the topic, and any further call would fail
// the test.
TEST_F(HelpTest, F1InTheMainWindowRunsTheHelpCommand)
{
    handOver();
    Form2->Memo1->setFocus();
    QTest::keyClick(Form2->windowHandle(), Qt::Key_F1);
    const std::vector<HelpCall> expected = {
        {Form2, "veltris", HELP_CONTENTS, 0, ""},
        {Form2, "veltris", HELP_COMMAND, 0, "JumpID(\"\",\"Hlp_Veltris_\")"},
    };
    EXPECT_EQ(engine->calls, expected) << "never context 20";
}

TEST_F(HelpTest, TheJumpStopsWhenTheContentsFail)
{
    handOver();
    engine->answer = false;
    // With a failing engine the second of the two calls seen in the test above must not follow.
    Form2->Help1->trigger();
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_EQ(engine->calls[0].command, HELP_CONTENTS);
}

TEST_F(HelpTest, F1WithAMenuOpenAsksForContext0)
{
    handOver();
    // popup() returns at once, where exec() would block the test until the menu closed. The key
    // then goes to the menu itself, not to the main window.
    Form2->Plik1->popup(Form2->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(WaitUntil([] { return Form2->Plik1->isVisible(); }));
    QTest::keyClick(Form2->Plik1, Qt::Key_F1);
    Form2->Plik1->hide();
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_EQ(engine->calls[0], (HelpCall{Form2, "veltris", HELP_CONTEXT, 0, ""}));
}

// The request carries the splash window as its owner and the application's help file, although the
// About window has the focus. Only context 30 tells that it came from there.
TEST_F(HelpTest, TheAboutWindowAsksForContext30InTheApplicationFile)
{
    handOver();
    QTest::keyClick(Form2->windowHandle(), Qt::Key_F2);
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == Form3; }));
    EXPECT_EQ(QApplication::focusWidget(), Form3->Button1);
    QTest::keyClick(Form3->windowHandle(), Qt::Key_F1);
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_EQ(engine->calls[0], (HelpCall{Form1, appHelp(), HELP_CONTEXT, 30, ""}));
    // The main window's shortcuts do nothing here.
    QTest::keyClick(Form3->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(TApplication::Instance().Terminated());
}

TEST_F(HelpTest, TheEndOfTheProgramTellsTheEngineToQuit)
{
    FinishProgram();
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_EQ(engine->calls[0].command, HELP_QUIT);
    EXPECT_EQ(engine->calls[0].file, appHelp());
}

TEST_F(HelpTest, AboutWindowShowsOnceAndKeepsItsPlace)
{
    handOver();
    Form2->Oproducencie1->trigger();
    ASSERT_TRUE(WaitUntil([] { return Form3->isVisible(); }));
    EXPECT_EQ(Form3->windowTitle(), "About producer");
    EXPECT_FALSE(Form3->Image1->pixmap().isNull());
    EXPECT_EQ(Form3->Image1->pixmap().size(), QSize(620, 615));
    // The button lies on the picture: its right edge is at 536 + 75 = 611 of 620 and its bottom
    // edge at 560 + 25 = 585 of 615.
    EXPECT_EQ(Form3->Button1->geometry(), QRect(536, 560, 75, 25));
    EXPECT_EQ(Form3->Button1->text(), "Cancel");
    // A place and size unlike those of the first showing, so that centring or sizing the window
    // again at the next opening would be noticed.
    Form3->move(40, 50);
    Form3->resize(400, 300);
    Form3->Button1->click();
    EXPECT_FALSE(Form3->isVisible());
    Form2->Oproducencie1->trigger();
    Form2->Oproducencie1->trigger(); // again while open: the same window
    EXPECT_TRUE(Form3->isVisible());
    EXPECT_EQ(Form3->pos(), QPoint(40, 50)) << "centred the first time only";
    EXPECT_EQ(Form3->size(), QSize(400, 300));
    EXPECT_EQ(QApplication::topLevelWidgets().count(Form3), 1);
}

TEST(HelpEngine, ParsesTopicsAndFindsFiles)
{
    TempDir dir;
    // A topic line gives the ID, the context number and the title, and the body runs to the next
    // topic line. The second topic can therefore be found both as "Hlp_Veltris_" and as context
    // 20.
    WriteAll(dir.File("VELTRIS.HLP"), "@topic contents 0 Contents\nfirst\n@topic Hlp_Veltris_ 20 Using\nbody [x](#contents)\n");
    HelpDocument doc = ParseHelpDocument(ReadAll(dir.File("VELTRIS.HLP")));
    ASSERT_EQ(doc.topics.size(), 2u);
    EXPECT_EQ(doc.ById("Hlp_Veltris_")->title, "Using");
    EXPECT_EQ(doc.ByContext(20)->id, "Hlp_Veltris_");
    // The target is the macro's second argument. Any other macro gives no target rather than an
    // empty one.
    EXPECT_EQ(JumpTarget("JumpID(\"\",\"Hlp_Veltris_\")"), "Hlp_Veltris_");
    EXPECT_EQ(JumpTarget("Contents()"), std::nullopt);

    ViewerHelpEngine engine(dir.Path());
    EXPECT_EQ(engine.Locate("veltris"), dir.File("VELTRIS.HLP")) << "extension added, case ignored";
    EXPECT_EQ(engine.Locate("veltris.hlp"), dir.File("VELTRIS.HLP"));
    // A path to a folder that does not hold the file still leads to the file of that name in the
    // engine's own folder.
    EXPECT_EQ(engine.Locate("/opt/elsewhere/VELTRIS.HLP"), dir.File("VELTRIS.HLP"));
    EXPECT_EQ(engine.Locate("other.hlp"), std::nullopt);

    EXPECT_TRUE(engine.Call(nullptr, "veltris", HELP_CONTENTS, 0, {}));
    EXPECT_TRUE(engine.Call(nullptr, "veltris", HELP_COMMAND, 0, "JumpID(\"\",\"Hlp_Veltris_\")"));
    ASSERT_NE(engine.Viewer(), nullptr);
    EXPECT_TRUE(engine.Viewer()->isVisible());
    EXPECT_EQ(engine.Viewer()->CurrentTopic(), "Hlp_Veltris_");
    // Quitting hides the viewer but does not destroy it, as the next line still asks it whether it
    // is visible.
    EXPECT_TRUE(engine.Call(nullptr, "veltris", HELP_QUIT, 0, {}));
    EXPECT_FALSE(engine.Viewer()->isVisible());

    std::vector<std::string> messages;
    StandInUser user;
    user.AnswerBoxes([&](const MessageRequest& r) { messages.push_back(r.text); return int(mrOk); });
    // A missing file has to do both: return false, so that a caller can stop there, and tell the
    // user in exactly one box.
    EXPECT_FALSE(engine.Call(nullptr, "missing.hlp", HELP_CONTEXT, 10, {}));
    user.Leave();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Cannot find the help file missing.hlp.");
}

// Parts for one system are left out on the other; blocks nest, and a topic
// may be written once for each system under one ID.
TEST(HelpEngine, EachSystemGetsItsOwnParts)
{
    // The windows block inside the linux one must reach neither system. A parser that looked only
    // at the innermost condition would show "never" on Windows, and one that ended the outer block
    // at the first @endif would lose count of the nesting.
    const std::string text = "@topic contents 0 Contents\nall\n@if linux\nlinux only\n@if windows\nnever\n@endif\n"
                             "@endif\n@if windows\nwindows only\n@endif\nall again\n"
                             "@if linux\n@topic ports 0 Serial ports on Linux\ntty\n@endif\n"
                             "@if windows\n@topic ports 0 Serial ports on Windows\r\nCOM\r\n@endif\r\n";
    const HelpDocument linux = ParseHelpDocument(text, "linux"), windows = ParseHelpDocument(text, "windows");
    ASSERT_EQ(linux.topics.size(), 2u);
    ASSERT_EQ(windows.topics.size(), 2u);
    EXPECT_EQ(linux.topics[0].body, "all\nlinux only\nall again\n");
    EXPECT_EQ(windows.topics[0].body, "all\nwindows only\nall again\n");
    EXPECT_EQ(linux.ById("ports")->title, "Serial ports on Linux");
    EXPECT_EQ(windows.ById("ports")->title, "Serial ports on Windows");
    // The Windows topic is written with CRLF endings, and its body comes out with plain line
    // feeds.
    EXPECT_EQ(windows.ById("ports")->body, "COM\n");
    EXPECT_EQ(HelpPlatform(),
#ifdef _WIN32
              "windows"
#else
              "linux"
#endif
    );
}

// The shipped help file, as each system shows it: the topic and contexts
// the program asks for, every link leading to a topic, the system's own
// topics, and nothing that holds only for the other system.
TEST(HelpEngine, TheShippedHelpFileOffersTheTopicAndContexts)
{
    const std::string text = ReadAll(VELTRIS_SOURCE_DIR "/assets/veltris.hlp");
    const struct {
        const char* platform;
        std::vector<const char*> topics;
        std::vector<const char*> shown, neverShown;
    } systems[] = {
        {"linux", {"ports"}, {"/dev/ttyS", "~/.config/veltris/ports", "~/.local/state/veltris/", "dialout"},
         {"%APPDATA%", "%LOCALAPPDATA%", "Device Manager", "Documents\\Veltris", "Program Files"}},
        {"windows", {"ports", "folders", "installer"},
         {"Device Manager", "%APPDATA%\\Veltris\\ports", "%LOCALAPPDATA%\\Veltris", "Documents\\Veltris",
          "Uninstall"},
         {"/dev/", "~/", "XDG_", "dialout", "Linux", "system console"}},
    };
    for (const auto& system : systems) {
        const HelpDocument doc = ParseHelpDocument(text, system.platform);
        EXPECT_NE(doc.ById("Hlp_Veltris_"), nullptr) << system.platform;
        for (int context : {10, 20, 30})
            EXPECT_NE(doc.ByContext(context), nullptr) << system.platform << " " << context;
        for (const char* id : system.topics)
            EXPECT_NE(doc.ById(id), nullptr) << system.platform << " " << id;
        std::string all;
        for (const auto& t : doc.topics) {
            all += t.title + "\n" + t.body;
            // Each link target is what stands between "](#" and the closing bracket. In
            // "[x](#contents)" the mark is found at 2 and the bracket at 13, so the target starts
            // at 5 and is 13 - 2 - 3 = 8 characters long: "contents".
            for (size_t at = t.body.find("](#"); at != std::string::npos; at = t.body.find("](#", at + 1)) {
                std::string target = t.body.substr(at + 3, t.body.find(')', at) - at - 3);
                EXPECT_NE(doc.ById(target), nullptr) << system.platform << ": " << t.id << " links to " << target;
            }
        }
        for (const char* words : system.shown)
            EXPECT_NE(all.find(words), std::string::npos) << system.platform << " shows " << words;
        for (const char* words : system.neverShown)
            EXPECT_EQ(all.find(words), std::string::npos) << system.platform << " never shows " << words;
        // A marker left in the text would mean that a condition line had been taken for part of a
        // topic.
        EXPECT_EQ(all.find("@if"), std::string::npos) << system.platform;
        EXPECT_EQ(all.find("@endif"), std::string::npos) << system.platform;
    }
}

// A help file that is there but cannot be read, or holds no topics, is
// reported as clearly as a missing one.
TEST(HelpEngine, UnreadableOrEmptyHelpFilesAreReported)
{
    TempDir dir;
    WriteAll(dir.File("empty.hlp"), "just text, no topic line\n");
#ifndef _WIN32
    WriteAll(dir.File("locked.hlp"), "@topic contents 0 Contents\n");
    chmod(dir.File("locked.hlp").c_str(), 0);
#endif
    ViewerHelpEngine engine(dir.Path());
    std::vector<std::string> messages;
    StandInUser user;
    user.AnswerBoxes([&](const MessageRequest& r) { messages.push_back(r.caption + ": " + r.text); return int(mrOk); });
    EXPECT_FALSE(engine.Call(nullptr, "empty", HELP_CONTENTS, 0, {}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Veltris Help: The help file " + dir.File("empty.hlp") + " holds no help topics.");
    // Far larger than any help file: refused at once, not read.
    WriteAll(dir.File("huge.hlp"), "@topic contents 0 Contents\n" + std::string(5 << 20, 'x'));
    // Cleared before the call, so that the count of one belongs to this file alone. The body is 5
    // << 20 = 5,242,880 bytes, which the message gives as 5 MB.
    messages.clear();
    EXPECT_FALSE(engine.Call(nullptr, "huge", HELP_CONTENTS, 0, {}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Veltris Help: The help file " + dir.File("huge.hlp") + " is too large (5 MB) to be a help file.");
#ifndef _WIN32
    // Unreadable for an ordinary user (root reads any file).
    int status = RunAsNobody([&] {
        messages.clear();
        bool shown = engine.Call(nullptr, "locked", HELP_CONTENTS, 0, {});
        return !shown && messages.size() == 1 &&
                       messages[0].rfind("Veltris Help: Cannot read the help file " + dir.File("locked.hlp") + ": ", 0) == 0
                   ? 0
                   : 1;
    });
    user.Leave();
    EXPECT_EQ(status, 0);
#endif
}

// Return is not a key that every Qt push button answers, as Space is, so it is tested on its own.
// It goes straight to the button, which must already have the focus when the window opens.
TEST_F(HelpTest, EnterOnTheAboutWindowsCancelPressesIt)
{
    handOver();
    Form2->Oproducencie1Click(Form2);
    activate(Form3);
    ASSERT_TRUE(Form3->Button1->hasFocus());
    QTest::keyClick(Form3->Button1, Qt::Key_Return);
    EXPECT_FALSE(Form3->isVisible());
}
