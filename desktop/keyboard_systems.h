// The window systems' sides of keyboard.h, for the one that chooses among
// them (keyboard_posix.cpp, keyboard_win32.cpp).
#pragma once

#include "desktop/keyboard.h"

#include <optional>

namespace veltris {

std::string QtX11DisplayName();
std::unique_ptr<Keyboard> X11Keyboard();
std::unique_ptr<GlobalKey> X11GlobalKey();
std::unique_ptr<Keyboard> WaylandKeyboard();
// The desktop's remote-desktop portal on the session bus (keyboard_portal.cpp).
std::unique_ptr<Keyboard> RemoteDesktopKeyboard();
// What types on a Wayland desktop: the compositor's keyboard where it
// offers one, else the remote-desktop portal where the session bus has one,
// else none, with what the desktop lacks.
std::unique_ptr<Keyboard> WaylandDesktopKeyboard(std::unique_ptr<Keyboard> compositor);

// A combination as a global key takes it: its modifiers, and its key.
struct KeyCombination {
    bool control = false, shift = false, alt = false, logo = false;
    enum class Key { Function, Letter, Digit, Insert, Pause, ScrollLock } key = Key::Function;
    int offset = 0; // from F1, A or 0
};
// The one combination `text` names ("Ctrl+Shift+F9"), where a program may
// take it for its own: a function key (F1 to F35), Insert, Pause or Scroll
// Lock alone, or with modifiers; a letter or a digit only with a modifier,
// as alone it would be taken from every program's typing.
std::optional<KeyCombination> GlobalKeyCombination(const std::string& text);

// A keyboard that cannot type, and a key that cannot be had, for `why`.
std::unique_ptr<Keyboard> NoKeyboard(std::string why);
std::unique_ptr<GlobalKey> NoGlobalKey(std::string why);

} // namespace veltris
