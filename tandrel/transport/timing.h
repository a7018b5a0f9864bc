#pragma once
// The retransmission timing of reliable messages, as pure functions so a
// table can check them: the base interval towards a peer (active while it
// spoke recently, idle otherwise) and the timeout before each retransmission
// (base × 1.1 with exponential backoff and up to 25% random jitter).
//
// Thread-safety: pure functions.
#include <chrono>
#include <cstdint>
#include <optional>

#include "tandrel/transport/params.h"

namespace tandrel::transport {

// Each of the three interval fields comes from the peer's parameters when
// present and non-zero, else from the node's own. With last_rx set and less
// than ActiveThreshold ago, the base is ActiveInterval, else IdleInterval.
[[nodiscard]] std::uint32_t BaseInterval(const std::optional<SessionParams>& peer, const SessionParams& node,
                                         std::optional<std::chrono::steady_clock::time_point> last_rx,
                                         std::chrono::steady_clock::time_point now);

// The wait after a send, in whole milliseconds with every division rounding
// down: m = base × 1127 / 1024, then × 16ⁿ / 10ⁿ with n = send_count − 1
// kept within 0 to 4, then × (1024 + jitter) / 1024.
[[nodiscard]] std::chrono::milliseconds RetransTimeout(std::uint32_t base_ms, int send_count, std::uint8_t jitter);

}  // namespace tandrel::transport
