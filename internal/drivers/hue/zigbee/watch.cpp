/*
 * Keeps the last reading of a Hue bridge's Zigbee network and carries out channel moves on it. Run
 * loops over Refresh, which stores each reading under mu_ and settles a pending move, then sleeps
 * for NextWait or until poke_ wakes it. Move starts a task that asks the bridge, records the
 * target on success and wakes Run either way, while the caller waits on a channel for the verdict.
 * Networks answers from the stored state alone.
 */
#include "internal/drivers/hue/zigbee/watch.h"

#include <filesystem>
#include <iterator>

#include <fmt/format.h>

#include "internal/drivers/hue/config.h"

namespace brivanta::drivers::hue::zigbee {

using namespace std::chrono;
using light::Zigbee;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kPendingPoll = seconds(15);
constexpr auto kQuietPoll = minutes(10);
constexpr auto kReadLimit = seconds(20);
constexpr auto kMoveLimit = seconds(30);
constexpr auto kMoveWait = seconds(3);
constexpr auto kGiveUp = minutes(5);

class hueBridge final : public Bridge {
 public:
  explicit hueBridge(light::Hue h) : h_(std::move(h)) {}
  Result<Zigbee> ZigbeeChannel(const platform::Context& ctx) override { return h_.ZigbeeChannel(ctx); }
  Result<void> MoveZigbee(const platform::Context& ctx, int channel) override { return h_.MoveZigbee(ctx, channel); }

 private:
  const light::Hue h_;
};

}  // namespace

Watch::Watch(std::string id, std::unique_ptr<Bridge> bridge, platform::LogFunc logf, platform::Clock* clock)
    : id_(std::move(id)),
      bridge_(std::move(bridge)),
      logf_(std::move(logf)),
      clock_(clock ? *clock : platform::SystemClock()),
      life_(platform::WithCancel(platform::Context::Background())) {}

// Cancelling before waiting keeps this short: a move under way ends through its context instead of
// running up to kMoveLimit.
Watch::~Watch() {
  life_.second();
  moves_.Wait();
}

void Watch::Refresh(const platform::Context& ctx) {
  Result<Zigbee> z;
  {
    auto [rctx, cancel] = platform::WithTimeout(ctx, kReadLimit);
    z = bridge_->ZigbeeChannel(rctx);
    cancel();
  }
  // A failed read changes nothing stored: Networks goes on showing the last reading and a pending
  // move stays pending.
  if (!z) {
    if (logf_) logf_(fmt::format("hue: reading the Zigbee channel: {}", z.error().Text()));
    return;
  }
  // Lines are gathered under the lock and logged after it, so a log function that calls Networks
  // does not lock mu_ twice.
  std::vector<std::string> lines;
  {
    std::lock_guard lk(mu_);
    if (read_ && (z->Channel != z_.Channel || z->Changing != z_.Changing)) {
      lines.push_back(fmt::format("hue: the bridge's Zigbee network is on channel {}{}", z->Channel,
                                  z->Changing ? ", changing" : ""));
    }
    z_ = *z;
    read_ = true;
    // While the bridge reports a change, the target is kept whatever the channel or the time. With
    // target 20 set six minutes ago, a reading of 15 and changing stays pending; 15 and settled
    // gives up.
    if (target_ != 0 && !z_.Changing) {
      if (z_.Channel == target_) {
        target_ = 0;
      } else if (clock_.Now() - moved_ > kGiveUp) {
        lines.push_back(fmt::format("hue: the bridge stayed on Zigbee channel {}, not {}", z_.Channel, target_));
        target_ = 0;
      }
    }
  }
  if (logf_) {
    for (const std::string& l : lines) logf_(l);
  }
}

platform::Clock::Duration Watch::NextWait() const {
  std::lock_guard lk(mu_);
  return target_ != 0 || z_.Changing ? platform::Clock::Duration(kPendingPoll)
                                     : platform::Clock::Duration(kQuietPoll);
}

void Watch::Run(const platform::Context& ctx) {
  while (!ctx.Done()) {
    Refresh(ctx);
    // The timer ends the wait through a context of its own rather than the
    // watch, so a timer firing as Run returns touches nothing the watch owns.
    // Dropping it at the end of the turn stops it when a move's wake-up or the
    // context came first.
    auto [wait, cancel] = platform::WithCancel(ctx);
    platform::Clock::Timer next = clock_.AfterFunc(NextWait(), cancel);
    (void)poke_.Recv(wait);  // a wake-up, the wait's end or the context's
    cancel();
  }
}

std::vector<helper::ManifestZigbee> Watch::Networks() const {
  std::lock_guard lk(mu_);
  if (!read_) return {};
  helper::ManifestZigbee n;
  n.ID = id_;
  n.Name = "Hue Bridge";
  n.Channel = z_.Channel;
  n.Channels.assign(std::begin(light::kZigbeeChannels), std::end(light::kZigbeeChannels));
  // A bridge can accept a move and still report the old channel as settled, so a pending target
  // counts as changing too.
  n.Changing = z_.Changing || target_ != 0;
  return {n};
}

Result<void> Watch::Move(const std::string& id, int channel) {
  if (id != id_) return Fail("no such Zigbee network");
  // Room for the verdict, so the task never waits for a Move that stopped
  // waiting for it.
  auto verdict = std::make_shared<platform::Chan<Result<void>>>(1);
  // The task may outlive the Move call, so verdict is shared between them. The captured this stays
  // valid because the destructor waits for moves_.
  const bool started = moves_.Go("hue zigbee move", [this, channel, verdict, life = life_.first] {
    Result<void> r;
    {
      auto [mctx, cancel] = platform::WithTimeout(life, kMoveLimit);
      r = bridge_->MoveZigbee(mctx, channel);
      cancel();
    }
    if (!r) {
      if (logf_) logf_(fmt::format("hue: moving to Zigbee channel {}: {}", channel, r.error().Text()));
    } else {
      // Stored before the wake-up and the verdict, so Run picks the short wait and Networks shows
      // the change once Move has the verdict. A move to the current channel also sets a target;
      // the next settled reading clears it.
      std::lock_guard lk(mu_);
      target_ = channel;
      moved_ = clock_.Now();
    }
    (void)poke_.TrySend(1);  // a wake-up already pending will do
    (void)verdict->TrySend(std::move(r));
  });
  if (!started) return Fail("hue: no task to move the Zigbee network");
  const platform::Limited wait = platform::WithLimit(clock_, platform::Context::Background(), kMoveWait);
  auto got = verdict->Recv(wait.ctx);
  if (got) return std::move(*got);
  return {};
}

std::unique_ptr<Watch> NewWatch(const std::string& bridgeDir,
                                std::shared_ptr<const light::BridgeTransport> transport,
                                platform::LogFunc logf, platform::Clock* clock) {
  auto cfg = hue::Load((std::filesystem::path(bridgeDir) / "hue.json").string());
  if (!cfg || !cfg->has_value()) return nullptr;
  const hue::Config& c = **cfg;
  // std::move(logf) is only a cast here; the function is moved when Watch is built, after
  // LogfSlog(logf) has used it, so the argument order does not matter.
  return std::make_unique<Watch>(
      "hue:" + c.Hue.BridgeID,
      std::make_unique<hueBridge>(
          c.BridgeClient(light::LogfSlog(logf), std::move(transport), light::PinFileIn(bridgeDir))),
      std::move(logf), clock);
}

}  // namespace brivanta::drivers::hue::zigbee
