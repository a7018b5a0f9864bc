#include "platform/net/gather.h"

#include <vector>

#include "platform/net/socket.h"

namespace platform::net {

Result<void> Gather(const Context& ctx, PacketConn& conn, std::span<const std::uint8_t> ask, const Addr& to,
                    const GatherOptions& o, const GatherFunc& answer) {
  if (auto sent = conn.WriteTo(ctx, ask, to); !sent) return Fail(sent.error());
  // The wait, the caller's end and a closed socket all stop the reads; none
  // of them is an error.
  Clock& c = o.clock != nullptr ? *o.clock : SystemClock();
  auto [listen, stop] = WithCancel(ctx);
  const Clock::Timer waited = c.AfterFunc(o.wait, stop);
  std::vector<std::uint8_t> buf(o.buffer);
  for (;;) {
    auto got = conn.ReadFrom(listen, buf);
    if (!got) {
      const bool over = listen.Done() || Is(got.error(), ErrClosed) || Is(got.error(), ErrTimeout);
      stop();
      if (over) return {};
      return Fail(got.error());
    }
    answer(std::span<const std::uint8_t>(buf.data(), got->size), got->from);
  }
}

}  // namespace platform::net
