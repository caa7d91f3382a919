// The Windows side of keyboard.h: keys typed with SendInput, each character
// as the Unicode character it is (the receiving program gets it whatever the
// user's keyboard layout), Tab and Enter as their virtual keys; the global
// key a hot key of the program's UI thread (RegisterHotKey), its WM_HOTKEY
// taken from the event loop.
#include "desktop/keyboard.h"
#include "desktop/keyboard_systems.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

namespace veltris {

namespace {

INPUT keyInput(char c, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    if (c == '\t' || c == '\n') {
        in.ki.wVk = c == '\t' ? VK_TAB : VK_RETURN;
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    } else {
        in.ki.wScan = static_cast<WORD>(static_cast<unsigned char>(c));
        in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    }
    return in;
}

class SendInputKeyboard : public Keyboard {
public:
    std::string Unavailable() const override { return {}; }
    std::string Type(std::string_view keys) override
    {
        // Keys the user still holds (Ctrl and Shift of the hot key just
        // pressed) would make commands of the characters: typed once they
        // are let go, or not at all.
        for (int waited = 0;; waited += 20) {
            bool held = false;
            for (int vk : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN})
                held = held || (::GetAsyncKeyState(vk) & 0x8000) != 0;
            if (!held)
                break;
            if (waited >= kHeldWaitMs)
                return "Not typed: a Shift, Ctrl, Alt or Windows key was held down.";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (char c : keys) {
            INPUT pair[2] = {keyInput(c, false), keyInput(c, true)};
            // Another program's input (a secure desktop, a window of higher
            // integrity) refuses ours: what was sent stays, the rest is not sent.
            if (::SendInput(2, pair, sizeof(INPUT)) != 2)
                return "Windows refused the keys (the active window belongs to a program of higher rights).";
            std::this_thread::sleep_for(std::chrono::milliseconds(kKeyPaceMs));
        }
        return {};
    }
};

// The modifiers of a combination as Windows names them, and its virtual key;
// Windows has function keys up to F24.
bool keyOf(const std::string& combination, UINT& modifiers, UINT& vk)
{
    const std::optional<KeyCombination> k = GlobalKeyCombination(combination);
    if (!k)
        return false;
    modifiers = MOD_NOREPEAT | (k->control ? MOD_CONTROL : 0) | (k->shift ? MOD_SHIFT : 0) |
                (k->alt ? MOD_ALT : 0) | (k->logo ? MOD_WIN : 0);
    const auto offset = static_cast<UINT>(k->offset);
    switch (k->key) {
    case KeyCombination::Key::Function:
        if (offset >= 24)
            return false;
        vk = VK_F1 + offset;
        break;
    case KeyCombination::Key::Letter: vk = 'A' + offset; break;
    case KeyCombination::Key::Digit: vk = '0' + offset; break;
    case KeyCombination::Key::Insert: vk = VK_INSERT; break;
    case KeyCombination::Key::Pause: vk = VK_PAUSE; break;
    case KeyCombination::Key::ScrollLock: vk = VK_SCROLL; break;
    }
    return true;
}

class HotKey : public GlobalKey, public QAbstractNativeEventFilter {
public:
    ~HotKey() override { Release(); }

    std::string Grab(const std::string& combination, std::function<void()> pressed) override
    {
        Release();
        UINT modifiers = 0, vk = 0;
        if (!keyOf(combination, modifiers, vk))
            return "'" + combination + "' is no key combination a program may take (a function key, or a key with "
                                       "Ctrl, Alt or the Windows key).";
        if (!::RegisterHotKey(nullptr, kId, modifiers, vk))
            return "Another program holds " + combination + ".";
        registered_ = true;
        pressed_ = std::move(pressed);
        QCoreApplication::instance()->installNativeEventFilter(this);
        return {};
    }

    void Release() override
    {
        if (!registered_)
            return;
        ::UnregisterHotKey(nullptr, kId);
        registered_ = false;
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
        pressed_ = nullptr;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_HOTKEY || msg->wParam != kId || !pressed_)
            return false;
        pressed_();
        return true;
    }

private:
    static constexpr int kId = 0x5754; // the program's one hot key
    bool registered_ = false;
    std::function<void()> pressed_;
};

} // namespace

// Only on the Windows desktop itself (not on Qt's offscreen platform of the
// tests, for example).
static bool onDesktop() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("windows"); }

std::unique_ptr<Keyboard> SystemKeyboard()
{
    if (!onDesktop())
        return NoKeyboard("There is no desktop here to type into.");
    return std::make_unique<SendInputKeyboard>();
}
std::unique_ptr<GlobalKey> SystemGlobalKey()
{
    if (!onDesktop())
        return NoGlobalKey("There is no desktop here to take a key from.");
    return std::make_unique<HotKey>();
}

} // namespace veltris
