// The Wayland side of keyboard.h: the compositor's virtual keyboard
// (zwp_virtual_keyboard_manager_v1, which sway and the other wlroots
// compositors announce), on a connection of the typist's own. The keyboard
// is given a map of its own, one key for each character a layout may type,
// so that no character needs Shift and none depends on the user's layout;
// the compositor hands the map to the window with the focus before the keys.
// Where the compositor announces none (GNOME, KDE, weston), nothing can be
// typed and the reason says so.
#include "desktop/keyboard_systems.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace veltris {

namespace {

// The characters of the map, in the order of their key codes (from 9 on),
// and the names of their key symbols.
struct Key {
    char c;
    const char* sym;
};
constexpr Key kKeys[] = {
    {'0', "0"}, {'1', "1"}, {'2', "2"}, {'3', "3"}, {'4', "4"}, {'5', "5"}, {'6', "6"}, {'7', "7"}, {'8', "8"},
    {'9', "9"}, {'a', "a"}, {'b', "b"}, {'c', "c"}, {'d', "d"}, {'e', "e"}, {'f', "f"}, {'g', "g"}, {'h', "h"},
    {'i', "i"}, {'j', "j"}, {'k', "k"}, {'l', "l"}, {'m', "m"}, {'n', "n"}, {'o', "o"}, {'p', "p"}, {'q', "q"},
    {'r', "r"}, {'s', "s"}, {'t', "t"}, {'u', "u"}, {'v', "v"}, {'w', "w"}, {'x', "x"}, {'y', "y"}, {'z', "z"},
    {'A', "A"}, {'B', "B"}, {'C', "C"}, {'D', "D"}, {'E', "E"}, {'F', "F"}, {'G', "G"}, {'H', "H"}, {'I', "I"},
    {'J', "J"}, {'K', "K"}, {'L', "L"}, {'M', "M"}, {'N', "N"}, {'O', "O"}, {'P', "P"}, {'Q', "Q"}, {'R', "R"},
    {'S', "S"}, {'T', "T"}, {'U', "U"}, {'V', "V"}, {'W', "W"}, {'X', "X"}, {'Y', "Y"}, {'Z', "Z"},
    {' ', "space"}, {';', "semicolon"}, {',', "comma"}, {'.', "period"}, {':', "colon"}, {'/', "slash"},
    {'-', "minus"}, {'\t', "Tab"}, {'\n', "Return"},
};
constexpr int kFirstCode = 9; // XKB key codes start at 8; the protocol's are 8 less

std::string keymapText()
{
    std::string codes, symbols;
    int code = kFirstCode;
    for (const Key& k : kKeys) {
        const std::string name = "<K" + std::to_string(code) + ">";
        codes += "  " + name + " = " + std::to_string(code) + ";\n";
        symbols += "  key " + name + " { [ " + k.sym + " ] };\n";
        ++code;
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"veltris\" {\n  minimum = 8;\n  maximum = " +
           std::to_string(code) + ";\n" + codes +
           "};\n"
           "xkb_types \"veltris\" { include \"complete\" };\n"
           "xkb_compatibility \"veltris\" { include \"complete\" };\n"
           "xkb_symbols \"veltris\" {\n" +
           symbols + "};\n};\n";
}

class VirtualKeyboard : public Keyboard {
public:
    VirtualKeyboard()
    {
        display_ = wl_display_connect(nullptr);
        if (!display_) {
            unavailable_ = "The Wayland compositor cannot be reached for typing.";
            return;
        }
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<VirtualKeyboard*>(data);
                if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 && !self->manager_)
                    self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
                else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_)
                    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            },
            [](void*, wl_registry*, uint32_t) {},
        };
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip(display_);
        if (!manager_ || !seat_) {
            unavailable_ = "This Wayland desktop lets no program type into other windows (it offers no virtual "
                           "keyboard); Copy and the CSV file still carry the weighings.";
            return;
        }
    }
    ~VirtualKeyboard() override
    {
        if (keyboard_ && wl_display_get_error(display_) == 0)
            zwp_virtual_keyboard_v1_destroy(keyboard_);
        if (manager_)
            zwp_virtual_keyboard_manager_v1_destroy(manager_);
        if (seat_)
            wl_seat_destroy(seat_);
        if (registry_)
            wl_registry_destroy(registry_);
        if (display_)
            wl_display_disconnect(display_);
    }

    std::string Unavailable() const override { return unavailable_; }

    std::string Type(std::string_view keys) override
    {
        if (!keyboard_)
            if (std::string problem = create(); !problem.empty())
                return problem;
        std::string codes;
        for (char c : keys) {
            int code = -1;
            for (size_t i = 0; i < std::size(kKeys); ++i)
                if (kKeys[i].c == c)
                    code = kFirstCode + static_cast<int>(i) - 8;
            if (code < 0)
                return "A key that cannot be typed was asked for.";
            codes += static_cast<char>(code);
        }
        for (char code : codes) {
            const uint32_t key = static_cast<unsigned char>(code);
            zwp_virtual_keyboard_v1_key(keyboard_, now(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_key(keyboard_, now(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
            if (wl_display_flush(display_) < 0)
                return "The Wayland compositor ended the connection for typing.";
            std::this_thread::sleep_for(std::chrono::milliseconds(kKeyPaceMs));
        }
        if (wl_display_roundtrip(display_) < 0)
            return "The Wayland compositor ended the connection for typing.";
        return {};
    }

private:
    // The keyboard and its map, made when the first text is typed: until
    // then the seat's keyboard map is the user's alone.
    std::string create()
    {
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
        const std::string map = keymapText();
        const int fd = memfd_create("veltris-keymap", MFD_CLOEXEC);
        if (fd < 0 || write(fd, map.c_str(), map.size() + 1) != static_cast<ssize_t>(map.size() + 1)) {
            if (fd >= 0)
                close(fd);
            return "The keyboard map for typing cannot be made.";
        }
        zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<uint32_t>(map.size() + 1));
        close(fd);
        // A compositor that refuses this client the keyboard ends the
        // connection: nothing can be typed then.
        if (wl_display_roundtrip(display_) < 0)
            return "The Wayland compositor refused the program a virtual keyboard.";
        return {};
    }

    static uint32_t now()
    {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::string unavailable_;
};

} // namespace

std::unique_ptr<Keyboard> WaylandKeyboard() { return std::make_unique<VirtualKeyboard>(); }

} // namespace veltris
