// Pictures of the Reolink accessory: the engine's picture cache is filled by
// Snapshot, and the HomeKit server's picture requests are answered from it.
#include <chrono>

#include "internal/drivers/reolink/accessory.h"

namespace brivanta::drivers::reolink {

platform::Result<std::vector<std::uint8_t>> Accessory::Snapshot(const platform::Context& ctx) {
  if (live_.load() > 0) return platform::Fail(platform::Error("reolink: a live view is on; no picture meanwhile"));
  std::lock_guard lk(mu_);
  auto c = dial_(ctx);
  if (!c) return platform::Fail(c.error());
  std::unique_ptr<rl::Conn> conn = std::move(*c);
  fitTimeout(*conn, ctx);
  auto pic = conn->Snapshot();
  if (pic) (void)battery(*conn);
  signOff(std::move(conn));
  if (!pic) return platform::Fail(pic.error());
  return std::move(*pic);
}

platform::Result<std::vector<std::uint8_t>> Accessory::HAPSnapshot(std::uint64_t, std::int64_t, std::int64_t) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(30));
  auto pic = Cam->Snapshot(ctx);
  cancel();
  return pic;
}

}  // namespace brivanta::drivers::reolink
