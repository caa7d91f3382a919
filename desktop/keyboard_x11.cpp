// The X11 side of keyboard.h. Keys are typed with the XTEST extension, on a
// connection of the typist's own: each character through the key the user's
// keyboard map gives it (with Shift where it is the key's second level); a
// character the map lacks through a key code the map leaves free, given that
// character for the moment and freed again once the key has been read. The
// global key is a grab on the root window, on another connection of ours,
// read from the program's event loop.
#include "desktop/keyboard_systems.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace veltris {

namespace {

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

KeySym symOf(char c)
{
    if (c == '\t')
        return XK_Tab;
    if (c == '\n')
        return XK_Return;
    // The Latin-1 key symbols are the characters' own codes.
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f ? static_cast<KeySym>(c)
                                                                                         : NoSymbol;
}

class XTestKeyboard : public Keyboard {
public:
    explicit XTestKeyboard(const std::string& displayName)
    {
        display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
        if (!display_) {
            unavailable_ = "The X server cannot be reached for typing.";
            return;
        }
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
            unavailable_ = "This X server has no XTEST extension, through which a program types into other windows.";
    }
    ~XTestKeyboard() override
    {
        if (display_)
            XCloseDisplay(display_);
    }

    std::string Unavailable() const override { return unavailable_; }

    std::string Type(std::string_view keys) override
    {
        // What each key is, found before the first goes out: a text is
        // typed whole or not at all.
        struct Stroke {
            KeyCode code;
            bool shift;
        };
        // Keys the user still holds (Ctrl and Shift of the global key just
        // pressed) would make commands of the characters: typed once they
        // are let go, or not at all.
        XkbStateRec state{};
        constexpr unsigned kHeld = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
        for (int waited = 0;; waited += 20) {
            XkbGetState(display_, XkbUseCoreKbd, &state);
            if ((state.base_mods & kHeld) == 0)
                break;
            if (waited >= kHeldWaitMs)
                return "Not typed: a Shift, Ctrl, Alt or logo key was held down.";
            pause(20);
        }
        const int group = state.group;
        // With Caps Lock on, a letter is typed with Shift to come out as it is.
        const bool capsLock = (state.locked_mods & LockMask) != 0;
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        std::vector<Stroke> strokes;
        std::vector<std::pair<KeySym, KeyCode>> borrowed;
        for (char c : keys) {
            const KeySym sym = symOf(c);
            if (sym == NoSymbol)
                return "A key that cannot be typed was asked for.";
            KeyCode code = XKeysymToKeycode(display_, sym);
            if (code && XkbKeycodeToKeysym(display_, code, group, 0) == sym) {
                strokes.push_back({code, capsLock && c >= 'a' && c <= 'z' && shift});
                continue;
            }
            if (code && shift && XkbKeycodeToKeysym(display_, code, group, 1) == sym) {
                // A capital with Caps Lock on comes out of the key as it is.
                strokes.push_back({code, !(capsLock && c >= 'A' && c <= 'Z')});
                continue;
            }
            code = 0;
            for (const auto& [s, c2] : borrowed)
                if (s == sym)
                    code = c2;
            if (!code) {
                code = freeKeyCode(borrowed);
                if (!code) {
                    restore(borrowed);
                    return "The keyboard map has no free key for a character it lacks.";
                }
                KeySym syms[] = {sym, sym};
                XChangeKeyboardMapping(display_, code, 2, syms, 1);
                borrowed.emplace_back(sym, code);
            }
            strokes.push_back({code, false});
        }
        if (!borrowed.empty()) {
            // The receiving program learns of the new map before the keys.
            XSync(display_, False);
            pause(100);
        }
        for (const Stroke& s : strokes) {
            if (s.shift)
                XTestFakeKeyEvent(display_, shift, True, CurrentTime);
            XTestFakeKeyEvent(display_, s.code, True, CurrentTime);
            XTestFakeKeyEvent(display_, s.code, False, CurrentTime);
            if (s.shift)
                XTestFakeKeyEvent(display_, shift, False, CurrentTime);
            XFlush(display_);
            pause(kKeyPaceMs);
        }
        XSync(display_, False);
        if (!borrowed.empty()) {
            // A program reads the map anew when told it changed, and reads it
            // as it is then: the borrowed keys stay until it has had time to.
            pause(750);
            restore(borrowed);
        }
        return {};
    }

private:
    // A key code the map gives no symbol, not one borrowed already.
    KeyCode freeKeyCode(const std::vector<std::pair<KeySym, KeyCode>>& borrowed)
    {
        int low = 0, high = 0, perCode = 0;
        XDisplayKeycodes(display_, &low, &high);
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &perCode);
        if (!map)
            return 0;
        KeyCode found = 0;
        for (int code = high; code >= low && !found; --code) {
            bool empty = true;
            for (int i = 0; i < perCode && empty; ++i)
                empty = map[(code - low) * perCode + i] == NoSymbol;
            bool taken = false;
            for (const auto& b : borrowed)
                taken = taken || b.second == code;
            if (empty && !taken)
                found = static_cast<KeyCode>(code);
        }
        XFree(map);
        return found;
    }

    // The borrowed key codes given back their emptiness: the user's map as it was.
    void restore(std::vector<std::pair<KeySym, KeyCode>>& borrowed)
    {
        for (const auto& b : borrowed) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display_, b.second, 1, &none, 1);
        }
        borrowed.clear();
        XSync(display_, False);
    }

    Display* display_ = nullptr;
    std::string unavailable_;
};

// The modifiers of a combination as X names them, and its key's symbol.
bool keyOf(const std::string& combination, unsigned& modifiers, KeySym& sym)
{
    const std::optional<KeyCombination> k = GlobalKeyCombination(combination);
    if (!k)
        return false;
    modifiers = (k->control ? ControlMask : 0) | (k->shift ? ShiftMask : 0) | (k->alt ? Mod1Mask : 0) |
                (k->logo ? Mod4Mask : 0);
    const auto offset = static_cast<KeySym>(k->offset);
    switch (k->key) {
    case KeyCombination::Key::Function: sym = XK_F1 + offset; break;
    case KeyCombination::Key::Letter: sym = XK_a + offset; break;
    case KeyCombination::Key::Digit: sym = XK_0 + offset; break;
    case KeyCombination::Key::Insert: sym = XK_Insert; break;
    case KeyCombination::Key::Pause: sym = XK_Pause; break;
    case KeyCombination::Key::ScrollLock: sym = XK_Scroll_Lock; break;
    }
    return true;
}

class RootGrabKey : public GlobalKey {
public:
    explicit RootGrabKey(std::string displayName) : displayName_(std::move(displayName)) {}
    ~RootGrabKey() override { Release(); }

    std::string Grab(const std::string& combination, std::function<void()> pressed) override
    {
        Release();
        unsigned modifiers = 0;
        KeySym sym = NoSymbol;
        if (!keyOf(combination, modifiers, sym))
            return "'" + combination + "' is no key combination a program may take (a function key, or a key with "
                                       "Ctrl, Alt or the logo key).";
        display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
        if (!display_)
            return "The X server cannot be reached for the key.";
        code_ = XKeysymToKeycode(display_, sym);
        if (!code_) {
            Release();
            return "The keyboard has no key '" + combination + "'.";
        }
        modifiers_ = modifiers;
        // Caps Lock and Num Lock (Mod2) on or off, the combination is the same.
        static int refused = 0;
        refused = 0;
        XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent* e) {
            if (e->error_code == BadAccess)
                refused = 1;
            return 0;
        });
        const Window root = DefaultRootWindow(display_);
        for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XGrabKey(display_, code_, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(old);
        if (refused) {
            Release();
            return "Another program holds " + combination + ".";
        }
        pressed_ = std::move(pressed);
        notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { read(); });
        return {};
    }

    void Release() override
    {
        notifier_.reset();
        if (display_) {
            XCloseDisplay(display_); // the grabs go with the connection
            display_ = nullptr;
        }
        pressed_ = nullptr;
    }

private:
    void read()
    {
        bool press = false;
        while (display_ && XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == KeyPress && e.xkey.keycode == code_ &&
                (e.xkey.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask)) == modifiers_)
                press = true;
        }
        if (press && pressed_)
            pressed_();
    }

    std::string displayName_;
    Display* display_ = nullptr;
    KeyCode code_ = 0;
    unsigned modifiers_ = 0;
    std::function<void()> pressed_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace

std::string QtX11DisplayName()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->display())
        return XDisplayString(x11->display());
    const char* env = std::getenv("DISPLAY");
    return env ? env : "";
}

std::unique_ptr<Keyboard> X11Keyboard() { return std::make_unique<XTestKeyboard>(QtX11DisplayName()); }
std::unique_ptr<GlobalKey> X11GlobalKey() { return std::make_unique<RootGrabKey>(QtX11DisplayName()); }

} // namespace veltris
