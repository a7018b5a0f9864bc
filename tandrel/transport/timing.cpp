/*
 * Computes retransmission waits from plain arguments, in integers throughout: one function picks a
 * base interval, the other stretches it by send count and jitter.
 */
#include "tandrel/transport/timing.h"

#include <algorithm>

namespace tandrel::transport {

std::uint32_t BaseInterval(const std::optional<SessionParams>& peer, const SessionParams& node,
                           std::optional<std::chrono::steady_clock::time_point> last_rx,
                           std::chrono::steady_clock::time_point now) {
  auto pick = [&](auto field) -> std::uint32_t {
    if (peer && (*peer).*field != 0) return (*peer).*field;
    return node.*field;
  };
  const std::uint32_t idle = pick(&SessionParams::IdleInterval);
  const std::uint32_t active = pick(&SessionParams::ActiveInterval);
  const std::uint32_t threshold = pick(&SessionParams::ActiveThreshold);
  // The comparison is strict, so a peer heard exactly the threshold ago already counts as idle.
  if (last_rx && now - *last_rx < std::chrono::milliseconds(threshold)) return active;
  return idle;
}

std::chrono::milliseconds RetransTimeout(std::uint32_t base_ms, int send_count, std::uint8_t jitter) {
  std::uint64_t m = std::uint64_t{base_ms} * 1127 / 1024;
  const int n = std::clamp(send_count - 1, 0, 4);
  std::uint64_t num = 1, den = 1;
  for (int i = 0; i < n; ++i) {
    num *= 16;
    den *= 10;
  }
  // One division after all the multiplying loses less: 330 × 4096 / 1000 gives 1351, while
  // rounding down at each step would give 1350.
  m = m * num / den;
  return std::chrono::milliseconds(m * (1024 + jitter) / 1024);
}

}  // namespace tandrel::transport
