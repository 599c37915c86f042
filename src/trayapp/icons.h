// The tray's two icons, drawn in code: a shield in green (protection on) or red (off, or the
// service out of reach) with a dark bar in its middle, on a transparent 32 x 32 square. Each is an
// icon file holding one PNG image, the form the notification area takes directly.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::trayapp {

inline constexpr int kIconSize = 32;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba kActiveFill{45, 170, 90, 255};
inline constexpr Rgba kInactiveFill{200, 70, 70, 255};
inline constexpr Rgba kBar{27, 27, 27, 230};

// One run of shield pixels: columns first..last (inclusive) in every row from rowFirst to rowLast.
struct Span {
  int rowFirst, rowLast, first, last;
};

// The shield, top to bottom.
inline constexpr std::array<Span, 10> kShield = {{
    {2, 17, 4, 27},
    {18, 20, 5, 26},
    {21, 21, 6, 25},
    {22, 22, 7, 24},
    {23, 23, 9, 22},
    {24, 24, 10, 21},
    {25, 25, 12, 19},
    {26, 26, 13, 18},
    {27, 27, 14, 17},
    {28, 28, 15, 16},
}};
inline constexpr Span kBarSpan = {12, 19, 14, 17};

// The pixels, row by row from the top, 4 bytes (R, G, B, A) each.
std::vector<std::uint8_t> ShieldPixels(Rgba fill);

// A PNG file of 8-bit RGBA pixels (width * height * 4 bytes, rows from the top).
std::vector<std::uint8_t> EncodePNG(std::span<const std::uint8_t> rgba, int width, int height);

// An icon file with the PNG as its one image.
std::vector<std::uint8_t> WrapInIco(std::span<const std::uint8_t> png, int width, int height);

// The finished icons; made once, then shared.
const std::vector<std::uint8_t>& ActiveIcon();
const std::vector<std::uint8_t>& InactiveIcon();

}  // namespace corvane::trayapp
