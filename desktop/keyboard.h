// Typing into the window that has the keyboard focus, whoever's it is, and
// a global key that reaches the program while another window has the focus:
// one interface, a side for each window system (keyboard_x11.cpp: XTEST and
// a key grab; keyboard_wayland.cpp: the compositor's virtual keyboard;
// keyboard_portal.cpp: the desktop's remote-desktop portal, where the
// desktop asks the user first; keyboard_win32.cpp: SendInput and
// RegisterHotKey), chosen once for the window system the application runs on.
//
// Keys are the printable ASCII characters, '\t' for Tab and '\n' for Enter.
// A text is typed whole, a key at a time, at a pace the receiving program
// keeps up with; texts are typed in the order given, on a thread of the
// typist's own, so that the program's windows never wait for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace veltris {

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // "" when keys can be typed into other programs' windows here, else why
    // not in one line for the user.
    virtual std::string Unavailable() const = 0;
    // Types `keys` into the window with the focus; "" or what went wrong.
    // Called on one thread at a time (the typist's).
    virtual std::string Type(std::string_view keys) = 0;

    // Called on the UI thread with "" and what to keep for the next time
    // once the desktop lets the program type; with why not when it refuses,
    // or later when it takes the leave back.
    using Answer = std::function<void(const std::string& refused, const std::string& keep)>;
    // Asks the desktop for leave to type, where it asks the user (the
    // remote-desktop portal): on the UI thread, when the user turns typing
    // on. `kept` is what an earlier leave gave to keep, with which the
    // desktop need not ask again. The other sides need no leave and answer
    // at once.
    virtual void Ask(const std::string& kept, Answer answered) { answered({}, kept); }
    // Gives the leave back when the user turns typing off (UI thread): the
    // desktop stops showing that another program controls the keyboard, and
    // a question still open is withdrawn. Asked for again, it comes from the
    // kept leave without a question where the desktop allows that.
    virtual void Stop() {}
};

// The keyboard of the window system the application runs on; one whose
// Unavailable() says why where it offers none. Made on the UI thread once
// the application exists.
std::unique_ptr<Keyboard> SystemKeyboard();

// The time between two key events: a spreadsheet busy with the cell just
// entered still takes every key in its order.
constexpr int kKeyPaceMs = 6;
// How long a text waits for keys the user holds (the modifiers of the global
// key) to be let go before it is given up.
constexpr int kHeldWaitMs = 3000;

// Types texts, in order, on a thread of its own.
class KeyTypist {
public:
    explicit KeyTypist(std::unique_ptr<Keyboard> keyboard);
    // What is still waiting is typed first.
    ~KeyTypist();
    KeyTypist(const KeyTypist&) = delete;
    KeyTypist& operator=(const KeyTypist&) = delete;

    const Keyboard& Board() const { return *keyboard_; }
    // For asking for leave to type (on the UI thread, as Ask wants).
    Keyboard& Board() { return *keyboard_; }
    // Queues `keys` to be typed whole.
    void Type(std::string keys);
    // Waits until everything queued has been typed.
    void Flush();
    // What went wrong the last time, "" when the last text went out.
    std::string LastProblem() const;

private:
    void run();

    std::unique_ptr<Keyboard> keyboard_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> waiting_;
    bool busy_ = false, stopping_ = false;
    std::string problem_;
    std::thread thread_;
};

// A key combination ("Ctrl+Shift+F9") that reaches the program whichever
// window has the focus.
class GlobalKey {
public:
    virtual ~GlobalKey() = default;
    // Takes the combination, `pressed` called on the UI thread each time it
    // is pressed; "" or why it cannot be had (the desktop gives no program
    // one, another program holds it, it is no combination).
    virtual std::string Grab(const std::string& combination, std::function<void()> pressed) = 0;
    virtual void Release() = 0;
};

std::unique_ptr<GlobalKey> SystemGlobalKey();

} // namespace veltris
