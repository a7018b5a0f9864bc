#pragma once
// Gather asks once and listens for a while: it sends one datagram (a
// discovery broadcast or multicast search) and hands every datagram that
// comes back to the caller until the wait is over.
//
//   auto r = Gather(ctx, conn, ask, to, {.wait = 3s, .clock = clock},
//                   [&](std::span<const std::uint8_t> d, const Addr& from) { ... });
//
// Thread-safety: it reads conn from the calling task, which must be conn's
// only reader meanwhile; answer runs on that task.
// Errors: the send's error; a read error other than the wait's end, the
// context's end or a closed socket (all three end the gathering without an
// error) comes back alone, after the answers handed on before it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"

namespace platform::net {

struct GatherOptions {
  // How long answers count after the send, on clock (null is the system's).
  Clock::Duration wait{};
  Clock* clock = nullptr;
  // The longest datagram read whole; a longer one is cut to this size.
  std::size_t buffer = 4096;
};

// One datagram that came back: its bytes (valid during the call) and sender.
using GatherFunc = std::function<void(std::span<const std::uint8_t> datagram, const Addr& from)>;

// Sends ask to `to` on conn, then calls answer for each datagram read until
// o.wait has passed, ctx has ended or conn is closed.
[[nodiscard]] Result<void> Gather(const Context& ctx, PacketConn& conn, std::span<const std::uint8_t> ask,
                                  const Addr& to, const GatherOptions& o, const GatherFunc& answer);

}  // namespace platform::net
