#include "internal/drivers/wled/color.h"

#include <gtest/gtest.h>

namespace brivanta::drivers::wled {
namespace {

// Known answers worked by hand from the conversion's steps: h the hue
// (negatives to 0, then modulo 360), s the saturation / 100 (clamped),
// sector = floor(h / 60), x = (h / 60) mod 2, c = s, m = 1 - s,
// k = s (1 - |x - 1|), and each channel round((v + m) × 255).
TEST(WLEDHSVToRGB, KnownAnswers) {
  struct Case {
    double h, s;
    RGB want;
    const char* why;
  };
  const Case cases[] = {
      {0, 100, {255, 0, 0}, "sector 0, k = 0: (1, 0, 0)"},
      {120, 100, {0, 255, 0}, "sector 2, x = 0, k = 0: (0, 1, 0)"},
      {240, 100, {0, 0, 255}, "sector 4, x = 0, k = 0: (0, 0, 1)"},
      {300, 100, {255, 0, 255}, "sector 5, x = 1, k = 1: (1, 0, 1)"},
      {30, 100, {255, 128, 0}, "sector 0, x = 0.5, k = 0.5: 0.5 × 255 = 127.5 rounds up to 128"},
      {90, 100, {128, 255, 0}, "sector 1, x = 1.5, k = 0.5: (0.5, 1, 0)"},
      {240, 25, {191, 191, 255}, "s = 0.25, m = 0.75, k = 0: 0.75 × 255 = 191.25, (0 + 0.25 + 0.75) × 255 = 255"},
      {200, 0, {255, 255, 255}, "no saturation is white at any hue: c = k = 0, m = 1"},
      {360, 100, {255, 0, 0}, "360 mod 360 = 0"},
      {720, 100, {255, 0, 0}, "720 mod 360 = 0"},
      {-30, 100, {255, 0, 0}, "a negative hue counts as 0"},
      {0, 150, {255, 0, 0}, "a saturation above 100 counts as 100"},
      {0, -20, {255, 255, 255}, "a negative saturation counts as 0"},
  };
  for (const Case& c : cases) {
    const RGB got = HSVToRGB(c.h, c.s);
    EXPECT_EQ(got, c.want) << c.h << "/" << c.s << " (" << c.why << "): got " << got.R << "," << got.G << ","
                           << got.B;
  }
}

// Known answers worked by hand: r, g, b = channel / 255, d = max - min;
// hue = 60 × ((g - b) / d mod 6) when r is the largest, 60 × ((b - r) / d + 2)
// when g is, else 60 × ((r - g) / d + 4), plus 360 when negative;
// saturation = d / max × 100; both rounded.
TEST(WLEDRGBToHS, KnownAnswers) {
  struct Case {
    RGB in;
    double h, s;
    const char* why;
  };
  const Case cases[] = {
      {{255, 0, 0}, 0, 100, "red: (0 - 0) / 1 = 0"},
      {{0, 0, 255}, 240, 100, "blue: (0 - 0) / 1 + 4 = 4, × 60"},
      {{255, 0, 255}, 300, 100, "red largest: (0 - 1) / 1 mod 6 = -1 (the sign kept), -60 + 360"},
      {{128, 128, 128}, 0, 0, "grey: d = 0"},
      {{0, 0, 0}, 0, 0, "black: max = 0"},
      {{255, 128, 0}, 30, 100, "(128/255) / 1 = 0.50196, × 60 = 30.12"},
      {{255, 255, 0}, 60, 100, "a tie of red and green goes to red: (1 - 0) / 1 = 1"},
      {{0, 255, 255}, 180, 100, "a tie of green and blue goes to green: (1 - 0) / 1 + 2 = 3"},
      {{64, 128, 255}, 220, 75,
       "blue: (64 - 128) / 191 + 4 = 3.66492, × 60 = 219.9; d / max = 191 / 255 = 0.749, × 100 = 74.9"},
      {{200, 100, 100}, 0, 50, "d / max = 100 / 200"},
      {{255, 0, 1}, 360, 100, "(0 - 1/255) / 1 × 60 = -0.235, + 360 = 359.76 rounds to 360, the most"},
  };
  for (const Case& c : cases) {
    const auto [h, s] = RGBToHS(c.in);
    EXPECT_EQ(h, c.h) << c.in.R << "," << c.in.G << "," << c.in.B << " (" << c.why << ")";
    EXPECT_EQ(s, c.s) << c.in.R << "," << c.in.G << "," << c.in.B << " (" << c.why << ")";
  }
}

}  // namespace
}  // namespace brivanta::drivers::wled
