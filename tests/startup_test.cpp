#include "platform/dialogs.h"
#include "platform/file_dialog.h"
#include "ui/glowny.h"
#include "ui/info.h"
#include "app/prezentacja.h"
#include "program_fixture.h"
#include "pty_support.h"
#include "app/startup.h"
#include "test_support.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QAction>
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

// Records whether a window was ever shown.
class ShowSpy : public QObject {
public:
    bool shown = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            shown = true;
        return false;
    }
};

// The whole program started; each box records whether the splash was on
// the screen, and may stay open for a while as events go on.
class StartupTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        onBox = [this] {
            splashVisibleAtBox = Form1 && Form1->isVisible();
            if (holdBoxMs)
                Pump(holdBoxMs); // the box stays open while events go on
        };
    }
    void start(bool withSettings = true)
    {
        clock.start();
        StartWholeProgram(withSettings);
    }
    void waitForMainWindow() { ASSERT_TRUE(WaitUntil([] { return Form2->isVisible(); }, 6000)); }

    bool splashVisibleAtBox = true;
    int holdBoxMs = 0;
    QElapsedTimer clock;
};

} // namespace

TEST_F(StartupTest, SettingsAndChannelBeforeTheSplashThenTheHandover)
{
    start();
    // Everything up to the event loop is done, nothing is on the screen yet.
    ASSERT_NE(Form1, nullptr);
    ASSERT_NE(Form2, nullptr);
    ASSERT_NE(Form3, nullptr);
    EXPECT_TRUE(Form2->ComPort1.IsOpen());
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_FALSE(Form3->isVisible());
    EXPECT_EQ(TApplication::Instance().MainForm, Form1);
    EXPECT_EQ(TApplication::Instance().Title, "Veltris");
    EXPECT_EQ(TApplication::Instance().HelpFile.substr(TApplication::Instance().HelpFile.size() - 12), "/VELTRIS.HLP");
    EXPECT_TRUE(WaitUntil([] { return Form1->isVisible(); })) << "the event loop shows the splash";
    EXPECT_EQ(Form1->windowTitle(), " ");
    EXPECT_EQ(Form1->size(), QSize(483, 586));
    waitForMainWindow();
    EXPECT_GE(clock.elapsed(), Scaled(3900));
    EXPECT_LE(clock.elapsed(), Scaled(4000) + 1500);
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(Form2->isMaximized());
    EXPECT_TRUE(WaitUntil([] { return Form2->LayoutRuns() >= 1; }));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StartupTest, AMissingSettingsFileIsTheFirstThingShown)
{
    start(false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "File not found.");
    EXPECT_EQ(boxes[0].caption, "Veltris");
    EXPECT_FALSE(splashVisibleAtBox);
    EXPECT_FALSE(Form2->ComPort1.IsOpen());
    EXPECT_TRUE(WaitUntil([] { return Form1->isVisible(); }));
    waitForMainWindow();
    EXPECT_EQ(Form2->Button5->text(), "C&lose Channel");
}

TEST_F(StartupTest, TheFirstStartFromTheMenuReadsTheDefaultsItWrote)
{
#ifdef _WIN32
    GTEST_SKIP() << "Documents\\Veltris is the user's own folder, not one a test may point elsewhere: "
                    "the installed program's test under Wine starts it from the Start menu";
#else
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", dir.Path().c_str(), 1);
    // A folder that exists is left as it is: no settings file appears in it.
    ASSERT_EQ(mkdir(dir.File("Veltris").c_str(), 0777), 0);
    ASSERT_TRUE(EnterDesktopFolder());
    EXPECT_NE(access("setuprs232.txt", F_OK), 0) << "an existing folder got a settings file";
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    ASSERT_EQ(rmdir(dir.File("Veltris").c_str()), 0);

    // The folder made now holds the defaults, and the start reads them: COM1
    // opens, no box, and the scale's bytes arrive.
    ASSERT_TRUE(EnterDesktopFolder());
    setenv("HOME", savedHome.c_str(), 1);
    char* cwd = getcwd(nullptr, 0);
    EXPECT_EQ(std::string(cwd), dir.File("Veltris"));
    free(cwd);
    EXPECT_EQ(ReadAll(dir.File("Veltris/setuprs232.txt")), "1\r\n7\r\n1\r\n4\r\n1\r\n");
    start(false);
    EXPECT_TRUE(boxes.empty()) << testing::PrintToString(Texts());
    EXPECT_TRUE(Form2->ComPort1.IsOpen());
    pty.Send("12.5 kg\r\n");
    EXPECT_TRUE(WaitUntil([] { return Form2->Memo1->Text().find("12.5 kg") != std::string::npos; }));
#endif
}

TEST_F(StartupTest, AReportLeftOpenDoesNotHoldUpTheHandover)
{
    ShowSpy spy;
    holdBoxMs = Scaled(4600);
    start(false);
    EXPECT_TRUE(Form2->isVisible()) << "the main window came up while the report was open";
    Form1->installEventFilter(&spy);
    Pump(300);
    EXPECT_FALSE(spy.shown) << "the splash is then not shown at all";
    EXPECT_FALSE(Form1->isVisible());
}

TEST_F(StartupTest, ShortcutsAndAccessKeysOfTheMainWindow)
{
    start();
    waitForMainWindow();
    QApplication::setActiveWindow(Form2);
    Form2->Memo1->setFocus();
    ASSERT_TRUE(WaitUntil([] { return QApplication::focusWidget() == Form2->Memo1; }));

    std::vector<std::string> asked;
    user.ChooseFiles([&](const TFileDialog& d) -> std::optional<std::string> {
        asked.push_back(d.GetKind() == TFileDialog::Kind::Open ? "open" : "save");
        return std::nullopt;
    });
    QTest::keyClick(Form2->windowHandle(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(Form2->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(asked, (std::vector<std::string>{"open", "save"}));

    // Alt+T, Alt+Z and Alt+D reach no hidden button: nothing is sent.
    for (auto key : {Qt::Key_T, Qt::Key_Z, Qt::Key_D})
        QTest::keyClick(Form2->windowHandle(), key, Qt::AltModifier);
    Pump(300);
    EXPECT_EQ(pty.Drain(100), "");
    EXPECT_EQ(Form2->Timer1.Interval(), 0u);

    // Alt+L presses the channel button, Alt+C Clear Window.
    QTest::keyClick(Form2->windowHandle(), Qt::Key_L, Qt::AltModifier);
    // An access key presses its button with a short animation.
    EXPECT_TRUE(WaitUntil([] { return Form2->Button5->text() == "Open channe&l"; }));
    EXPECT_FALSE(Form2->ComPort1.IsOpen());
    QTest::keyClick(Form2->windowHandle(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([] { return Form2->Memo1->Text().empty(); }));

    // Ctrl+Q: the shutdown steps.
    QTest::keyClick(Form2->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(TApplication::Instance().Terminated());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StartupTest, LayoutRunsOnActivationFromTheAboutWindowOnly)
{
    start();
    waitForMainWindow();
    ASSERT_TRUE(WaitUntil([] { return Form2->LayoutRuns() >= 1; }));
    const int runs = Form2->LayoutRuns();
    // A modal dialog of the window coming and going is no activation.
    user.AnswerDialogs([](QDialog&) { return int(QDialog::Rejected); });
    Form2->RS2321->trigger();
    Pump(100);
    EXPECT_EQ(Form2->LayoutRuns(), runs);
    // Coming back from the about window is.
    Form2->Oproducencie1->trigger();
    ASSERT_TRUE(WaitUntil([] { return Form3->isVisible() && QApplication::activeWindow() == Form3; }));
    Form3->Button1->click();
    Form2->activateWindow();
    EXPECT_TRUE(WaitUntil([&] { return Form2->LayoutRuns() == runs + 1; }));
}

// A window system that gives the main window the focus while a modal box of
// the program is open (a Wayland compositor, which knows nothing of the box,
// focuses a newly shown window): the activation is held back until the box
// has gone, not lost.
TEST_F(StartupTest, FocusThatComesWhileABoxIsOpenActivatesOnceItHasGone)
{
    start();
    waitForMainWindow();
    ASSERT_TRUE(WaitUntil([] { return Form2->LayoutRuns() >= 1; }));
    Form2->Oproducencie1->trigger();
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == Form3; }));
    const int runs = Form2->LayoutRuns();
    QDialog box(Form3);
    box.setModal(true);
    box.show();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeModalWidget() == &box; }));
    Form2->activateWindow();
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == Form2; }));
    Pump(100);
    EXPECT_EQ(Form2->LayoutRuns(), runs) << "an activation while the box is open";
    box.hide();
    EXPECT_TRUE(WaitUntil([&] { return Form2->LayoutRuns() == runs + 1; })) << "no activation once the box has gone";
    Pump(100);
    EXPECT_EQ(Form2->LayoutRuns(), runs + 1);
}
