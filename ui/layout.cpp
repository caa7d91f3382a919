/*
 * Turns a window's outer size and top edge into control rectangles, using integers alone.
 * ComputeMainLayout takes rounded shares of the width and height and adds them to positions
 * already set, so its statements depend on their order. RoundedShare forms each share as a 128-bit
 * product and passes it through roundShiftRight twice.
 */
#include "ui/layout.h"

#include <initializer_list>

namespace veltris {

namespace {
using u128 = unsigned __int128;

int bitLength(u128 v)
{
    int bits = 0;
    while (v) {
        v >>= 1;
        ++bits;
    }
    return bits;
}

// v / 2^shift rounded to nearest, ties to even.
u128 roundShiftRight(u128 v, int shift)
{
    // A product already within 64 bits comes with shift 0 and must leave here, before `shift - 1`
    // below turns negative.
    if (shift <= 0)
        return v << -shift;
    if (shift >= 128)
        return 0;
    u128 q = v >> shift;
    u128 rem = v - (q << shift);
    u128 half = u128(1) << (shift - 1);
    if (rem > half || (rem == half && (q & 1)))
        ++q;
    return q;
}
} // namespace

int32_t RoundedShare(int32_t n, LayoutFactor f)
{
    const bool negative = n < 0;
    // Widened before negating, since -INT32_MIN does not fit in 32 bits.
    u128 magnitude = negative ? u128(-(int64_t)n) : u128(n);
    u128 product = magnitude * f.significand;
    // Round to 64 significant bits: product = q * 2^excess.
    int excess = bitLength(product) - 64;
    if (excess < 0)
        excess = 0;
    // This rounding can decide the result: 10 * 0.05 has the product 2^67 + 2, which becomes
    // exactly 2^63 here, so the next step sees a tie at 0.5 and gives 0, not 1.
    u128 q = roundShiftRight(product, excess);
    // value = q * 2^(excess - shift); round that to a whole number.
    u128 whole = roundShiftRight(q, f.shift - excess);
    int64_t r = static_cast<int64_t>(whole);
    return static_cast<int32_t>(negative ? -r : r);
}

MainLayout ComputeMainLayout(int32_t W, int32_t H, int32_t T, int buttonHeight)
{
    MainLayout l;
    // The same order of steps as the window takes them; each reads what the
    // steps before it set.
    l.Memo1.Top = RoundedShare(H, kFactor005) + T;
    l.Memo1.Left = RoundedShare(W, kFactor015);
    l.Memo1.Height = RoundedShare(H, kFactor07);
    l.Memo1.Width = RoundedShare(W, kFactor07);
    // T is already in Memo1.Top. For W = 1000, H = 800, T = 0 this is 40 + 40 + 560 = 640, and
    // Button4 lands at 680.
    l.Button1.Top = RoundedShare(H, kFactor005) + l.Memo1.Top + l.Memo1.Height;
    l.Button1.Left = RoundedShare(W, kFactor005) + l.Memo1.Left;
    l.Button1.Width = RoundedShare(W, kFactor015);
    l.Button2.Top = l.Button1.Top;
    l.Button2.Left = RoundedShare(W, kFactor005) + l.Button1.Left + l.Button1.Width;
    l.Button2.Width = RoundedShare(W, kFactor015);
    l.Button3.Top = l.Button2.Top;
    l.Button3.Left = RoundedShare(W, kFactor005) + l.Button2.Left + l.Button2.Width;
    l.Button3.Width = RoundedShare(W, kFactor015);
    l.Button4.Top = RoundedShare(H, kFactor005) + l.Button1.Top;
    l.Button4.Left = RoundedShare(W, kFactor01) + l.Button1.Left;
    l.Button4.Width = RoundedShare(W, kFactor015);
    l.Button5.Top = RoundedShare(H, kFactor005) + l.Button1.Top;
    l.Button5.Left = RoundedShare(W, kFactor005) + l.Button4.Left + l.Button4.Width;
    l.Button5.Width = RoundedShare(W, kFactor015);
    l.Bevel1 = {0, 3, W, 2};
    for (Bounds* b : {&l.Button1, &l.Button2, &l.Button3, &l.Button4, &l.Button5})
        b->Height = buttonHeight;
    return l;
}

} // namespace veltris
