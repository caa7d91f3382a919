// Proportional placement of the main window's controls.
#pragma once

#include <cstdint>

namespace veltris {

// The factors of the layout, each as the 64-bit significand of the nearest
// extended-precision value and the power of two that scales it:
// value = significand * 2^-shift.
struct LayoutFactor {
    uint64_t significand;
    int shift;
};
constexpr LayoutFactor kFactor005{0xCCCCCCCCCCCCCCCDull, 68};
constexpr LayoutFactor kFactor015{0x999999999999999Aull, 66};
constexpr LayoutFactor kFactor07{0xB333333333333333ull, 64};
constexpr LayoutFactor kFactor01{0xCCCCCCCCCCCCCCCDull, 67};

// n * f rounded first to 64 significant bits, then to a whole number, both to
// nearest with ties to even; in integer arithmetic, so that the result is the
// same whatever floating-point type the compiler offers.
int32_t RoundedShare(int32_t n, LayoutFactor f);

struct Bounds {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const Bounds&) const = default;
};

// The places of the controls for a window of outer width W and height H whose
// top edge is at T in screen coordinates.
struct MainLayout {
    Bounds Memo1, Button1, Button2, Button3, Button4, Button5, Bevel1;
};
MainLayout ComputeMainLayout(int32_t W, int32_t H, int32_t T, int buttonHeight = 25);

} // namespace veltris
