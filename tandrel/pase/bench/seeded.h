#pragma once
// A deterministic random source for the handshake benchmarks: replayed
// messages stay valid when the side that drew them starts over.
#include <cstdint>
#include <span>

#include "platform/hash.h"
#include "platform/random.h"

namespace tandrel::bench {

// SHA-256 of a seed and a running counter: the same bytes after every reset.
class Seeded {
 public:
  explicit Seeded(std::uint8_t seed) : seed_(seed) {}
  platform::RandomReader Reader() {
    return [this](std::span<std::uint8_t> out) -> platform::Result<void> {
      for (std::size_t off = 0; off < out.size(); off += 32) {
        const std::uint8_t in[3] = {seed_, static_cast<std::uint8_t>(n_ >> 8), static_cast<std::uint8_t>(n_)};
        ++n_;
        const auto d = platform::Sha256Sum(in);
        for (std::size_t i = 0; i < 32 && off + i < out.size(); ++i) out[off + i] = d[i];
      }
      return {};
    };
  }
  void Reset() { n_ = 0; }

 private:
  std::uint8_t seed_;
  std::uint16_t n_ = 0;
};

}  // namespace tandrel::bench
