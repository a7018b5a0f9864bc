#include "internal/qr/reed_solomon.h"

#include <array>

namespace brivanta::qr::detail {
namespace {

// Exponents doubled to 510 entries so a product needs no modulo; log[0] is
// never used.
struct Field {
  std::array<std::uint8_t, 510> exp{};
  std::array<int, 256> log{};
};

constexpr Field MakeField() {
  Field f;
  int x = 1;
  for (int i = 0; i < 255; ++i) {
    f.exp[i] = static_cast<std::uint8_t>(x);
    f.exp[i + 255] = static_cast<std::uint8_t>(x);
    f.log[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  return f;
}

constexpr Field kField = MakeField();

std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return kField.exp[kField.log[a] + kField.log[b]];
}

// Coefficients of the generator, highest power first, leading 1 left out.
std::vector<std::uint8_t> Generator(int n) {
  std::vector<std::uint8_t> g(n, 0);
  g[n - 1] = 1;  // the polynomial 1, stored at the lowest power
  for (int i = 0; i < n; ++i) {
    // Multiply by (x − α^i); in GF(2^8) minus is plus.
    for (int j = 0; j < n; ++j) {
      g[j] = Mul(g[j], kField.exp[i]);
      if (j + 1 < n) g[j] ^= g[j + 1];
    }
  }
  return g;
}

}  // namespace

std::vector<std::uint8_t> RSRemainder(std::span<const std::uint8_t> data, int n) {
  const std::vector<std::uint8_t> g = Generator(n);
  std::vector<std::uint8_t> rem(n, 0);
  for (std::uint8_t b : data) {
    const std::uint8_t factor = b ^ rem[0];
    rem.erase(rem.begin());
    rem.push_back(0);
    for (int j = 0; j < n; ++j) rem[j] ^= Mul(g[j], factor);
  }
  return rem;
}

}  // namespace brivanta::qr::detail
