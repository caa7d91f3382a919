// Typing the weighings into the active window, with a keyboard that records
// what it is given: off by default and kept in the settings file, each new
// weighing typed in the layout chosen, nothing while one of the program's
// own windows is active, the global key's current weight, and the check box
// disabled with the reason where the desktop lets nothing be typed.
#include "scale/weighings.h"
#include "pty_support.h"
#include "test_support.h"
#include "ui/typing_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace veltris;
using namespace testing_support;

namespace {

// What the recording keyboard was given, one entry for each call of Type. The lock covers both
// sides, so typing may run on another thread than the test; all() hands out a copy that can be
// compared after the lock is gone.
struct Typed {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return texts;
    }
};

class RecordingKeyboard : public Keyboard {
public:
    // The typist owns the keyboard, so the record is kept by reference in the fixture, where the
    // test can still read it.
    RecordingKeyboard(Typed& typed, std::string unavailable = {}) : typed_(typed), unavailable_(std::move(unavailable)) {}
    std::string Unavailable() const override { return unavailable_; }
    std::string Type(std::string_view keys) override
    {
        std::lock_guard lock(typed_.mutex);
        // The view is copied into a string of its own, as the characters behind it need not
        // outlive the call.
        typed_.texts.emplace_back(keys);
        return {};
    }

private:
    Typed& typed_;
    std::string unavailable_;
};

// Stands in for the desktop's key grab: the callback and the combination land in the fixture, so a
// test presses the key by calling pressed().
class RecordingKey : public GlobalKey {
public:
    explicit RecordingKey(std::function<void()>& pressed, std::string& grabbed) : pressed_(pressed), grabbed_(grabbed) {}
    std::string Grab(const std::string& combination, std::function<void()> pressed) override
    {
        grabbed_ = combination;
        pressed_ = std::move(pressed);
        return {};
    }
    void Release() override
    {
        // Both are emptied, so an empty grabbed means that no key is held.
        grabbed_.clear();
        pressed_ = nullptr;
    }

private:
    std::function<void()>& pressed_;
    std::string& grabbed_;
};

class TypingTest : public ::testing::Test {
protected:
    // Reads settingsPath anew at each call: a test prepares the file or changes the path first,
    // and a second call acts as the program's next run.
    std::unique_ptr<WeighingTypist> typist(std::string unavailable = {})
    {
        return std::make_unique<WeighingTypist>(list, ProgramSettings::Read(settingsPath),
                                                std::make_unique<RecordingKeyboard>(typed, std::move(unavailable)),
                                                std::make_unique<RecordingKey>(pressed, grabbed));
    }
    // Takes raw device text, line ends included, and may hold several readings. Tests that then
    // look at typed call Flush on the typist first.
    void receive(const std::string& lines)
    {
        list.Received(lines, {}, 1);
        list.Settle();
    }
    void noOwnWindowActive()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->hide();
        // Hiding takes effect through events, so the event loop runs briefly before the active
        // window is checked.
        QTest::qWait(20);
        ASSERT_EQ(QApplication::activeWindow(), nullptr);
    }

    WorkFolder dir;
    // Built from dir, so it has to be declared after it.
    std::string settingsPath = dir.File("config/veltris/settings");
    WeighingList list;
    Typed typed;
    std::function<void()> pressed;
    std::string grabbed;
};

} // namespace

TEST_F(TypingTest, OffByDefaultAndKeptInTheSettings)
{
    auto t = typist();
    // Held by pointer so that the test can destroy the panel before the typist it refers to.
    auto owned = std::make_unique<TTypingPanel>(*t, nullptr);
    TTypingPanel& panel = *owned;
    EXPECT_FALSE(t->On());
    EXPECT_FALSE(panel.TypeInto->isChecked());
    EXPECT_TRUE(panel.TypeInto->isEnabled());
    EXPECT_EQ(panel.Layout->currentText(), "{weight}{enter}");
    receive("S +   12.345 kg\r\n");
    t->Flush();
    EXPECT_TRUE(typed.all().empty()) << "nothing typed while off";

    // A click goes the way of the user's; setChecked would not emit clicked.
    panel.TypeInto->click();
    EXPECT_TRUE(t->On());
    EXPECT_NE(panel.Where->text().indexOf("click into the cell that should get the next weight"), -1)
        << panel.Where->text().toStdString();
    panel.Layout->setEditText("{weight}{tab}{unit}{enter}");
    // Setting the text by code does not emit editingFinished, nor does setCurrentIndex emit
    // activated, so both signals are sent by hand.
    emit panel.Layout->lineEdit()->editingFinished();
    panel.Decimal->setCurrentIndex(2);
    emit panel.Decimal->activated(2);
    // Each setting is on disk without a separate save, the keys in alphabetical order and the
    // unset key as an empty value.
    EXPECT_EQ(ReadAll(settingsPath),
              "type=on\r\ntype.decimal=comma\r\ntype.key=\r\ntype.layout={weight}{tab}{unit}{enter}\r\n");

    // A layout that is none is not taken, and says why.
    panel.Layout->setEditText("{weight}{tabb}");
    emit panel.Layout->lineEdit()->editingFinished();
    EXPECT_EQ(t->Template(), "{weight}{tab}{unit}{enter}");
    EXPECT_EQ(panel.Status->text().left(25), "{tabb} is not a field; th");

    // The next run starts as this one was left.
    owned.reset();
    // Panel and typist are both gone before the file is read again, so what the new typist knows
    // can only come from there.
    t.reset();
    auto again = typist();
    EXPECT_TRUE(again->On());
    EXPECT_EQ(again->Template(), "{weight}{tab}{unit}{enter}");
    EXPECT_EQ(again->DecimalSeparator(), ',');
}

TEST_F(TypingTest, EachWeighingTypedUnlessTheProgramsWindowIsActive)
{
    auto t = typist();
    t->SetOn(true);
    // The default follows the system, so the point is fixed here to keep the expected keys the
    // same under any locale.
    t->SetDecimal(DecimalChoice::Point);
    noOwnWindowActive();
    // One weighing a weight, however often the scale repeats it; the
    // unstable and the zero readings none.
    receive("U +   12.301 kg\r\nS +   12.345 kg\r\nS +   12.345 kg\r\nS +    0.000 kg\r\nST,NT,-0001.20  g\r\n");
    t->Flush();
    // Five readings make two entries: 12.345 once for its two lines, and -0001.20 without its zero
    // padding.
    EXPECT_EQ(typed.all(), (std::vector<std::string>{"12.345\n", "-1.20\n"}));

    TTypingPanel panel(*t, nullptr);
    panel.show();
    panel.activateWindow();
    // Activation arrives later than the call; a weighing received before it would still be typed.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &panel; }));
    receive("S +    3.200 kg\r\n");
    t->Flush();
    EXPECT_EQ(typed.all().size(), 2u) << "the keys would go into the program itself";
    // The status shows the weight with its plus sign, which the typed keys leave out.
    EXPECT_EQ(panel.Status->text().toStdString(), "Not typed: +3.200 kg (a Veltris window had the keyboard).");

    noOwnWindowActive();
    receive("S +    4.500 kg\r\n");
    t->Flush();
    EXPECT_EQ(typed.all().back(), "4.500\n");
}

TEST_F(TypingTest, TheGlobalKeyTypesTheCurrentStableWeightOnce)
{
    auto t = typist();
    EXPECT_EQ(t->SetKey("Ctrl+Shift+F9"), "");
    EXPECT_EQ(grabbed, "Ctrl+Shift+F9");
    EXPECT_NE(ReadAll(settingsPath).find("type.key=Ctrl+Shift+F9\r\n"), std::string::npos) << t->SettingsProblem();
    noOwnWindowActive();
    ASSERT_TRUE(pressed);
    receive("U +   12.301 kg\r\n");
    // Only an unstable reading has come so far, so the press types nothing and the status gives
    // the reason.
    pressed();
    t->Flush();
    EXPECT_TRUE(typed.all().empty());
    EXPECT_EQ(t->Status(), "Not typed: the scale shows no stable weight.");
    receive("S +   12.345 kg\r\n");
    pressed();
    t->Flush();
    EXPECT_EQ(typed.all(), std::vector<std::string>{"12.345\n"}) << "typing itself stays off";
    // An empty combination gives the key up.
    t->SetKey({});
    EXPECT_EQ(grabbed, "");
}

TEST_F(TypingTest, WhereNothingCanBeTypedTheCheckBoxSaysWhy)
{
    WriteAll(dir.File("on"), "type=on\n");
    // Has to be set before typist(), which reads the file.
    settingsPath = dir.File("on");
    auto t = typist("This Wayland desktop lets no program type into other windows.");
    TTypingPanel panel(*t, nullptr);
    EXPECT_FALSE(t->On()) << "kept on in the settings, yet nothing can be typed here";
    EXPECT_FALSE(panel.TypeInto->isEnabled());
    EXPECT_EQ(panel.Where->text(), "This Wayland desktop lets no program type into other windows.");

    // The offscreen platform (no desktop at all) is such a place too.
    EXPECT_NE(SystemKeyboard()->Unavailable(), "");
}

// The settings file is the program's, not typing's alone: keys it does not
// know stay; a value cannot bring a line of its own.
TEST_F(TypingTest, TheSettingsFileKeepsWhatItDoesNotKnow)
{
    settingsPath = dir.File("settings");
    // Mixes line ends, spaces around = and a bad layout. What is written back has CRLF throughout
    // and no spaces, and keeps window.place but not the # line.
    WriteAll(settingsPath, "# written by hand\r\nwindow.place = 10,20\ntype=on\ntype.layout={nope}\n");
    auto t = typist();
    EXPECT_TRUE(t->On());
    EXPECT_EQ(t->Template(), "{weight}{enter}") << "a layout that is none: the default";
    // Changing a setting is what rewrites the file.
    t->SetOn(false);
    EXPECT_EQ(ReadAll(settingsPath), "type=off\r\ntype.decimal=system\r\ntype.key=\r\ntype.layout={weight}{enter}\r\n"
                                     "window.place=10,20\r\n");
    ProgramSettings s = ProgramSettings::Read(settingsPath);
    // Written as it stands, this value would add a second type line and turn typing on. The line
    // break is dropped instead and the rest joined, giving onetype=on.
    s.Set("note", "one\r\ntype=on");
    EXPECT_EQ(s.Write(), "");
    EXPECT_EQ(ProgramSettings::Read(settingsPath).Get("type"), "off");
    EXPECT_EQ(ProgramSettings::Read(settingsPath).Get("note"), "onetype=on");
}
