// Keys typed into the window that has the focus, through the window
// system's own way for it (desktop/keyboard.h): a text field of this test,
// on a real X server under openbox (XTEST) and as a Wayland client of sway
// (the virtual keyboard). One run per desktop (--wm=openbox, --wm=sway).
#include "desktop/keyboard.h"
#include "pty_support.h"
#include "test_support.h"
#include "x_session.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would rename others' names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace veltris;
using namespace testing_support;

namespace {

std::string gSkipReason;
std::string gWindowManager = "openbox";

// A field of text with the focus, as a spreadsheet's cell or a form's is.
struct Field {
    QPlainTextEdit edit;
    Field()
    {
        edit.setWindowTitle(QStringLiteral("Field"));
        edit.resize(400, 200);
        edit.show();
        edit.activateWindow();
    }
    bool ready()
    {
        for (int i = 0; i < 20; ++i) {
            if (WaitUntil([&] { return QApplication::activeWindow() == &edit && edit.hasFocus(); }, 500))
                return true;
            // As the user clicks into it: through the window manager on X11
            // (openbox gives a new window no focus of itself here).
            if (QGuiApplication::platformName() == QLatin1String("xcb"))
                std::system(("wmctrl -i -a " + std::to_string(edit.winId())).c_str());
            edit.activateWindow();
        }
        return false;
    }
    std::string text() const { return edit.toPlainText().toStdString(); }
};

// Each of the key codes the keyboard map gives `sym`.
std::vector<KeyCode> codesOf(Display* d, KeySym sym)
{
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(d, &low, &high);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
    std::vector<KeyCode> codes;
    for (int c = low; c <= high; ++c)
        for (int i = 0; i < per; ++i)
            if (map[(c - low) * per + i] == sym) {
                codes.push_back(static_cast<KeyCode>(c));
                break;
            }
    XFree(map);
    return codes;
}

} // namespace

TEST(Keyboard, TypesIntoTheFieldWithTheFocus)
{
    if (!gSkipReason.empty())
        GTEST_SKIP() << gSkipReason;
    Field field;
    ASSERT_TRUE(field.ready());
    KeyTypist typist(SystemKeyboard());
    ASSERT_EQ(typist.Board().Unavailable(), "");
    const std::string keys = "12,345\tkg\n-1.20 net; 2026-03-04 09:15:02/x\nS-010\n";
    typist.Type(keys);
    // The field reads the keys while they come, as a program at the other
    // end does.
    EXPECT_TRUE(WaitUntil([&] { return field.text() == keys; }, 5000)) << field.text();
    typist.Flush();
    EXPECT_EQ(typist.LastProblem(), "");
}

// A character the user's keyboard map lacks goes through a key code the map
// leaves free, given it for the moment; the map is the user's again after.
TEST(Keyboard, ACharacterMissingFromTheMapIsTypedAndTheMapKept)
{
    if (!gSkipReason.empty())
        GTEST_SKIP() << gSkipReason;
    if (gWindowManager == "sway")
        GTEST_SKIP() << "the virtual keyboard brings a map of its own";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const std::vector<KeyCode> commas = codesOf(d, XK_comma);
    ASSERT_FALSE(commas.empty());
    int per = 0;
    KeySym* held = XGetKeyboardMapping(d, commas[0], 1, &per);
    std::vector<KeySym> none(static_cast<size_t>(per), NoSymbol);
    for (KeyCode c : commas)
        XChangeKeyboardMapping(d, c, per, none.data(), 1);
    XSync(d, False);
    ASSERT_TRUE(codesOf(d, XK_comma).empty());
    const std::vector<KeyCode> freeBefore = codesOf(d, NoSymbol);

    Field field;
    ASSERT_TRUE(field.ready());
    KeyTypist typist(SystemKeyboard());
    typist.Type("1,5\n");
    EXPECT_TRUE(WaitUntil([&] { return field.text() == "1,5\n"; }, 5000)) << field.text();
    typist.Flush();
    EXPECT_EQ(typist.LastProblem(), "");
    EXPECT_TRUE(codesOf(d, XK_comma).empty()) << "the borrowed key code is free again";
    EXPECT_EQ(codesOf(d, NoSymbol), freeBefore);

    for (KeyCode c : commas)
        XChangeKeyboardMapping(d, c, per, held, 1);
    XFree(held);
    XCloseDisplay(d);
}

// The Ctrl and Shift of the global key still held when it types: the text
// waits until they are let go; Caps Lock on: the unit still comes out in
// small letters, and a sample ID's capitals as capitals.
TEST(Keyboard, HeldAndLockedKeysChangeNothingTyped)
{
    if (!gSkipReason.empty())
        GTEST_SKIP() << gSkipReason;
    if (gWindowManager == "sway")
        GTEST_SKIP() << "the virtual keyboard has modifiers of its own";
    Field field;
    ASSERT_TRUE(field.ready());
    KeyTypist typist(SystemKeyboard());
    std::system("xdotool keydown ctrl keydown shift");
    typist.Type("12.5\tkg\n");
    QTest::qWait(400);
    EXPECT_EQ(field.text(), "") << "nothing while the keys are held";
    std::system("xdotool keyup shift keyup ctrl");
    EXPECT_TRUE(WaitUntil([&] { return field.text() == "12.5\tkg\n"; }, 5000)) << field.text();
    typist.Flush();

    std::system("xdotool key Caps_Lock");
    typist.Type("kg S-1\n");
    EXPECT_TRUE(WaitUntil([&] { return field.text() == "12.5\tkg\nkg S-1\n"; }, 5000)) << field.text();
    typist.Flush();
    std::system("xdotool key Caps_Lock");
}

// The key for the current weight reaches the program while another window
// has the focus; where the desktop gives no program such a key, the reason.
TEST(Keyboard, TheGlobalKeyReachesTheProgram)
{
    if (!gSkipReason.empty())
        GTEST_SKIP() << gSkipReason;
    auto key = SystemGlobalKey();
    int presses = 0;
    if (gWindowManager == "sway") {
        EXPECT_EQ(key->Grab("Ctrl+Shift+F9", [&] { ++presses; }),
                  "Wayland gives no program a key of its own while another window has the focus.");
        return;
    }
    EXPECT_NE(key->Grab("K", [&] { ++presses; }), "") << "a bare letter would be taken from every program";
    ASSERT_EQ(key->Grab("Ctrl+Shift+F9", [&] { ++presses; }), "");
    // Another program holding it already: said so.
    auto second = SystemGlobalKey();
    EXPECT_EQ(second->Grab("Ctrl+Shift+F9", [] {}), "Another program holds Ctrl+Shift+F9.");
    std::system("xdotool key ctrl+shift+F9");
    EXPECT_TRUE(WaitUntil([&] { return presses == 1; }, 3000));
    std::system("xdotool key ctrl+F9 shift+F9");
    QTest::qWait(300);
    EXPECT_EQ(presses, 1) << "another combination of the same key is not it";
    key->Release();
    EXPECT_EQ(second->Grab("Ctrl+Shift+F9", [] {}), "") << "released";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    for (int i = 1; i < argc; ++i)
        if (std::string a = argv[i]; a.rfind("--wm=", 0) == 0)
            gWindowManager = a.substr(5);
    IsolateFromThisMachine();
    XSession session;
    gSkipReason = session.Start("1024x768x24", gWindowManager);
    if (!gSkipReason.empty())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (gSkipReason.empty() && !WaitUntil([] { return XSession::WindowManagerRunning(); }, 10000))
        gSkipReason = gWindowManager + " did not start";
    if (!gSkipReason.empty())
        std::fprintf(stderr, "keyboard tests skipped under %s: %s\n", gWindowManager.c_str(), gSkipReason.c_str());
    return RUN_ALL_TESTS();
}
