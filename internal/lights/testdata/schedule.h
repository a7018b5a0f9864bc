#pragma once
// A transition-control write body as Home sends it, for the bulb's tests: a
// schedule from 200 to 400 mired over an hour (factor 0), driving the
// colour temperature at ct and adjusted by the brightness at bri, in Base64.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "pellow/tlv8/tlv8.h"
#include "platform/json.h"

namespace brivanta::lights::testing {

inline std::string Schedule(std::uint64_t bri, std::uint64_t ct) {
  namespace tlv8 = pellow::tlv8;
  auto f32 = [](std::uint8_t t, float v) {
    const auto b = std::bit_cast<std::uint32_t>(v);
    return tlv8::Item{t, {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8),
                          static_cast<std::uint8_t>(b >> 16), static_cast<std::uint8_t>(b >> 24)}};
  };
  auto point = [&](float m, std::uint64_t ms) {
    return tlv8::Item{1, tlv8::Encode({f32(1, 0), f32(2, m), tlv8::Uint(3, ms), tlv8::Uint(4, 0)})};
  };
  const auto curve = tlv8::Encode({point(200, 0), tlv8::Item{0, {}}, point(400, 3'600'000), tlv8::Uint(2, bri),
                                   tlv8::Item{3, tlv8::Encode({tlv8::Uint(1, 0), tlv8::Uint(2, 100)})}});
  const auto params =
      tlv8::Encode({tlv8::Bytes(1, std::vector<std::uint8_t>{1}), tlv8::Bytes(2, std::vector<std::uint8_t>(8, 0))});
  const auto config = tlv8::Encode({tlv8::Uint(1, ct), tlv8::Item{2, params}, tlv8::Byte(3, 1), tlv8::Item{5, curve},
                                    tlv8::Uint(6, 60'000), tlv8::Uint(8, 600'000)});
  return platform::json::Base64(tlv8::Encode({tlv8::Item{2, tlv8::Encode({tlv8::Item{1, config}})}}));
}

}  // namespace brivanta::lights::testing
